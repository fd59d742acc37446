// The bridge's top-level functions through CoreLib: every operation once
// against the real core on a local vault (under a private Secret Service, for
// the remembered device), and reply delivery for a page that
// is gone, against the good fake core (which counts its finaliser runs).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bridge/api.h"
#include "bridge/bridge_errors.h"
#include "bridge/core_lib.h"
#include "bridge/state_error.h"
#include "engine_testing/ui_loop.h"
#include "fake_core.h"

namespace zenquil::bridge {
namespace {

namespace fs = std::filesystem;

// Returns an empty string on success, otherwise the error's text, or a fixed message when init has
// not settled within 30 seconds. The directory is put in the environment before init is called.
std::string initCore(const char* dir) {
  setenv("COBALT_BRIDGE_DIR", dir, 1);
  std::optional<std::string> outcome;
  CoreLib::instance().init().done([&](engine::Unit) { outcome = ""; },
                                  [&](std::exception_ptr e) { outcome = engine::describe(e).text; });
  engine::testing::pump_until([&] { return outcome.has_value(); }, std::chrono::seconds(30));
  return outcome.value_or("init did not complete");
}

// A value, or the core's error text; anything else fails the test.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::string coreError;
};

// Only a CoreError is kept as text. Any other exception fails the test and leaves both members
// empty, yet still sets done so that the wait ends.
template <class T>
Outcome<T> await(engine::Future<T> f) {
  Outcome<T> out;
  bool done = false;
  f.done(
      [&](T v) {
        out.value = std::move(v);
        done = true;
      },
      [&](std::exception_ptr e) {
        try {
          std::rethrow_exception(e);
        } catch (const CoreError& c) {
          out.coreError = c.what();
        } catch (...) {
          ADD_FAILURE() << "not the core's error: " << engine::describe(e).text;
        }
        done = true;
      });
  EXPECT_TRUE(engine::testing::pump_until([&] { return done; }, std::chrono::seconds(120)));
  return out;
}

// For calls that must succeed. On an error it records the failure with the core's text and returns
// a default value, so the test goes on; for operations without a result the call itself is the
// check.
template <class T>
T valueOf(engine::Future<T> f) {
  auto o = await(std::move(f));
  EXPECT_TRUE(o.value.has_value()) << o.coreError;
  return o.value ? std::move(*o.value) : T{};
}

// For calls that must fail. An unexpected value is reported and gives an empty text, which then
// also fails the caller's comparison.
template <class T>
std::string errorOf(engine::Future<T> f) {
  auto o = await(std::move(f));
  EXPECT_FALSE(o.value.has_value());
  return o.coreError;
}

// The steps build on each other: items stored early are counted after each later unlock, and
// deleting the account comes last because it removes the folder.
TEST(BridgeRealCore, EveryOperationOnALocalVault) {
  ASSERT_EQ(initCore(COBALT_BRIDGE_DIR_REAL), "");
  // The process id keeps runs that overlap apart, and remove_all clears what an earlier run with
  // the same id left behind.
  fs::path root = fs::temp_directory_path() / ("zq-bridge-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "import");
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // core reads the folder.
  std::ofstream(root / "import" / "app.env") << "TOKEN=abc\n";
  std::string dir = (root / "vault").string();
  const std::string server = "http://127.0.0.1:9";  // nothing listens there
  SecretText pw("correct horse battery");

  EXPECT_EQ(valueOf(vaultKeystoreStatus(dir)), "available");  // the private Secret Service runs
  EXPECT_EQ(valueOf(vaultGeneratePassword(20)).size(), 20u);

  SecretText kit = valueOf(vaultCreateLocal(dir, pw));
  // A view into kit, which therefore has to outlive it.
  std::string_view kitText = kit.view();
  auto at = kitText.find("secret_key: ");
  ASSERT_NE(at, std::string_view::npos);
  auto end = kitText.find('\n', at);
  // "secret_key: " is 12 characters long, so the key runs from there to the end of its line, or to
  // the end of the text when no newline follows. With the label at 0 and the newline at 20, 8
  // characters are taken.
  SecretText secretKey(kitText.substr(at + 12, end == std::string_view::npos ? end : end - at - 12));
  EXPECT_FALSE(valueOf(vaultConfirmSecretKey(SecretText("QV1-WRONG"))));
  EXPECT_TRUE(valueOf(vaultConfirmSecretKey(secretKey)));

  // The line break inside the password checks that a secret comes back unchanged when it is
  // revealed below.
  std::string id = valueOf(vaultPutItem(1, {{"name", "mail"}}, {{"password", SecretText("s3cret\nline")}}));
  // The length of a UUID in its hyphenated text form.
  EXPECT_EQ(id.size(), 36u);
  auto items = valueOf(vaultListItems());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], (ItemRow{id, 1, "mail"}));
  EXPECT_EQ(valueOf(vaultSearch("mail")), items);
  EXPECT_EQ(valueOf(vaultRevealField(id, "password")), SecretText("s3cret\nline"));
  EXPECT_EQ(errorOf(vaultRevealField(id, "nope")), "not found");
  EXPECT_TRUE(valueOf(vaultHistory(id)).empty());  // versions come with a sync
  valueOf(vaultSync());
  auto history = valueOf(vaultHistory(id));
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history[0].title, "mail");
  EXPECT_TRUE(valueOf(vaultConflicts()).empty());
  EXPECT_FALSE(valueOf(vaultListVaults()).empty());
  EXPECT_EQ(valueOf(vaultImportBytes("env", {'A', '=', '1', '\n'})), 1u);
  valueOf(vaultExportTo((root / "export.json").string()));
  EXPECT_TRUE(fs::exists(root / "export.json"));
  auto tree = valueOf(vaultPreviewImportDir((root / "import").string(), "", true, false));
  EXPECT_TRUE(std::any_of(tree.rows.begin(), tree.rows.end(), [](auto& r) { return r.env_name == "TOKEN"; }));
  auto summary = valueOf(vaultImportDir((root / "import").string(), "proj", "dev", "", true, false));
  EXPECT_EQ(summary.written.size(), tree.rows.size());
  // Each written entry counts as exactly one of created, unchanged or revised.
  EXPECT_EQ(summary.created + summary.unchanged + summary.revised, summary.written.size());

  // What a local vault cannot serve answers with the core's own texts: its
  // server client reaches no server.
  valueOf(vaultDevices());
  // A well-formed id gets as far as the server and fails there; the malformed one below is refused
  // as a usage error instead.
  EXPECT_EQ(errorOf(vaultApproveDevice("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b")), "offline");
  EXPECT_EQ(errorOf(vaultRevokeDevice("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b")), "offline");
  EXPECT_EQ(errorOf(vaultApproveDevice("not-a-uuid")), "usage error");
  // Lets vaultUnlockRemembered open this folder further down without a password.
  valueOf(vaultRememberDevice(dir));

  valueOf(vaultLock());
  EXPECT_EQ(errorOf(vaultListItems()), "vault is locked");
  valueOf(vaultUnlock(server, dir, pw));
  // The 2 are the "mail" item and the one entry from vaultImportBytes; the folder import adds the
  // rest. The same total after each unlock shows that nothing was lost by locking.
  EXPECT_EQ(valueOf(vaultListItems()).size(), 2u + summary.written.size());
  valueOf(vaultLock());
  // Five digits are refused for their form, even with the right password.
  EXPECT_EQ(errorOf(vaultUnlockWithCode(server, dir, pw, SecretText("00000"))), "usage error");
  // A local vault has no server login, so a well-formed code is not consulted.
  valueOf(vaultUnlockWithCode(server, dir, pw, SecretText("000000")));
  EXPECT_EQ(valueOf(vaultListItems()).size(), 2u + summary.written.size());
  valueOf(vaultLock());
  // The device was remembered for dir only, so another folder stays locked.
  EXPECT_EQ(errorOf(vaultUnlockRemembered(server, (root / "elsewhere").string())), "vault is locked");
  valueOf(vaultUnlockRemembered(server, dir));
  valueOf(vaultLock());
  EXPECT_EQ(errorOf(vaultCreateAccount(server, (root / "acct").string(), "a@b.c", pw)), "offline");
  EXPECT_EQ(
      errorOf(vaultJoin(server, (root / "join").string(), "a@b.c", pw, SecretText("not a kit"), SecretText("000000"))),
      "usage error");
  valueOf(vaultUnlock(server, dir, pw));
  // A local vault's account is its folder: removed without any request.
  valueOf(vaultDeleteAccount());
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(errorOf(vaultListItems()), "vault is locked");
  fs::remove_all(root);
}

TEST(BridgeFakeCore, AReplyForADestroyedPageIsFinalisedAndChangesNothing) {
  std::string good = std::string(FAKE_CORES_DIR) + "/good";
  ASSERT_EQ(initCore(good.c_str()), "");
  bool applied = false;
  {
    // The callback is tied to the page by its token. The loop is not pumped inside this block, so
    // the page is gone by the time the reply can be delivered.
    engine::Liveness page;
    vaultLock().done(page.token(), [&](engine::Unit) { applied = true; });
  }  // the page goes before its reply arrives
  // The second call has no page. Its completion shows that replies are being delivered, so applied
  // staying false is not just a matter of waiting too briefly.
  bool later = false;
  vaultLock().done([&](engine::Unit) { later = true; });
  ASSERT_TRUE(engine::testing::pump_until([&] { return later; }));
  auto stats = [&] {
    // RTLD_NOLOAD gives a handle to the copy already in use instead of loading another, so the
    // counters are those of the core that CoreLib called. dlclose drops only this extra reference,
    // and fn stays valid while CoreLib keeps the library loaded.
    void* h = dlopen((good + "/libcobalt_bridge.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto fn = reinterpret_cast<fake_core_read_stats_fn>(dlsym(h, "fake_core_read_stats"));
    dlclose(h);
    return fn();
  };
  // Finalisers may run after the callbacks, so the count is waited for: one for each vaultLock,
  // including the reply nobody received.
  ASSERT_TRUE(engine::testing::pump_until([&] { return stats().finalised == 2; }));
  EXPECT_EQ(stats().replies_made, 2);
  EXPECT_EQ(stats().bad_finalise, 0);
  EXPECT_FALSE(applied);
}

// Needs a process in which no core has been loaded yet, so initCore is not called here.
TEST(BridgeFakeCore, NotInitialisedFailsBeforeSending) {
  std::string error;
  vaultPutItem(1, {{"name", "x"}}, {{"password", SecretText("pw")}})
      .done([](std::string) {},
            [&](std::exception_ptr e) {
              try {
                std::rethrow_exception(e);
              } catch (const StateError& s) {
                error = s.what();
              } catch (...) {
                error = "not a state error: " + engine::describe(e).text;
              }
            });
  ASSERT_TRUE(engine::testing::pump_until([&] { return !error.empty(); }));
  EXPECT_EQ(error, "The core library's bridge is not initialised; await CoreLib.init before calling an operation.");
  // Nothing was sent: no core library was ever loaded to send it to.
  for (std::string dir : {std::string(COBALT_BRIDGE_DIR_REAL), std::string(FAKE_CORES_DIR) + "/good"}) {
    // With RTLD_NOLOAD a null result means that the library is not in the process; the call itself
    // does not load it.
    EXPECT_EQ(dlopen((dir + "/libcobalt_bridge.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << dir;
  }
}

}  // namespace
}  // namespace zenquil::bridge
