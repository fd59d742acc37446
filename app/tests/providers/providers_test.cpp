// Providers read outside the application's scope, the default vault folder,
// the settings, the local-authentication gate and the clipboard guard's rules
// over supplied operations.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "biometric/biometric_gate.h"
#include "clipboard/clipboard_guard.h"
#include "engine/file_chooser.h"
#include "engine_testing/ui_loop.h"
#include "providers/app_host.h"
#include "providers/folder_picker.h"
#include "providers/providers.h"
#include "providers/vault_settings.h"

namespace zenquil {
namespace {

using namespace std::chrono_literals;

template <class T>
std::string readFailure(const Provider<T>& p) {
  ProviderScope scope;
  try {
    scope.read(p);
  } catch (const StateError& e) {
    return e.what();
  }
  return "";
}

TEST(Providers, OutsideTheScope) {
  EXPECT_EQ(readFailure(vaultSessionProvider), "VaultSession is provided by ZenquilApp");
  EXPECT_EQ(readFailure(biometricGateProvider), "BiometricGate is provided by ZenquilApp");
  EXPECT_EQ(readFailure(clipboardGuardProvider), "ClipboardGuard is provided by ZenquilApp");
  EXPECT_EQ(readFailure(vaultSettingsProvider), "VaultSettings is provided by ZenquilApp");
  ProviderScope root;
  EXPECT_FALSE(root.read(armIdleTimerProvider));
  EXPECT_TRUE(static_cast<bool>(root.read(importFolderPickerProvider)));
  root.provide(armIdleTimerProvider, true);
  VaultSettings settings;
  root.provide<VaultSettings*>(vaultSettingsProvider, &settings);
  ProviderScope child(&root);
  EXPECT_TRUE(child.read(armIdleTimerProvider));
  EXPECT_EQ(child.read(vaultSettingsProvider), &settings);
}

class Env {
 public:
  explicit Env(std::vector<std::pair<const char*, const char*>> vars) {
    for (const char* name : {"HOME", "USERPROFILE", "XDG_DATA_HOME", "MORDREL_PATH"}) {
      const char* v = getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    for (auto& [k, v] : vars) setenv(k, v, 1);
  }
  ~Env() {
    for (auto& [k, v] : saved_) v ? (void)setenv(k, v->c_str(), 1) : (void)unsetenv(k);
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(Providers, DefaultVaultDirectory) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}, "/data/quorvel-vault"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/quorvel-vault"},
      {{{"USERPROFILE", "/p"}}, "/p/.local/share/quorvel-vault"},
      {{}, "./.local/share/quorvel-vault"},
      {{{"HOME", ""}, {"USERPROFILE", "/p"}}, "/.local/share/quorvel-vault"},
      {{{"XDG_DATA_HOME", "/data/"}}, "/data//quorvel-vault"},
  };
  for (const auto& c : cases) {
    Env env(c.env);
    EXPECT_EQ(defaultVaultDirectory(), c.folder);
  }
}

TEST(Providers, VaultExistsOnDiskLooksOnlyInTheDefaultFolder) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("zq-exists-" + std::to_string(getpid()));
  fs::create_directories(root / "quorvel-vault");
  fs::create_directories(root / "other");
  std::ofstream(root / "other" / "vault.db") << "x";
  Env env({{"XDG_DATA_HOME", root.c_str()}, {"MORDREL_PATH", (root / "other").c_str()}});
  EXPECT_FALSE(vaultExistsOnDisk());  // the folder exists, the file does not
  std::ofstream(root / "quorvel-vault" / "vault.db") << "x";
  EXPECT_TRUE(vaultExistsOnDisk());
  fs::remove_all(root);
}

TEST(Providers, SettingsAndGate) {
  VaultSettings settings;
  EXPECT_EQ(settings.idle(), 300s);
  int notified = 0;
  settings.addListener([&] { ++notified; });
  settings.addListener([&] { ++notified; });
  settings.setIdle(60s);
  EXPECT_EQ(settings.idle(), 60s);
  EXPECT_EQ(notified, 2);

  std::optional<bool> confirmed;
  LocalAuthGate().confirm().done([&](bool v) { confirmed = v; });
  ASSERT_TRUE(engine::testing::pump_until([&] { return confirmed.has_value(); }));
  EXPECT_FALSE(*confirmed);
  EXPECT_STREQ(kDefaultServer, "http://127.0.0.1:8082");
}

// A clipboard in memory and a clock the test moves.
struct FakeClipboard {
  std::optional<std::string> text;
  ClipboardGuard::TimePoint now{};
  bool failWrite = false;
  // When set, a read waits for the test to answer it.
  std::optional<engine::Promise<std::optional<SecretText>>> heldRead;
  bool holdReads = false;
  ClipboardGuard::Ops ops() {
    return {[this] { return now; },
            [this](const SecretText& t) {
              if (failWrite) {
                return engine::make_failed<engine::Unit>(std::make_exception_ptr(std::runtime_error("no clipboard")));
              }
              text = std::string(t.view());
              return engine::make_ready(engine::Unit{});
            },
            [this] {
              if (holdReads) {
                heldRead.emplace();
                return heldRead->future();
              }
              return engine::make_ready(text ? std::optional<SecretText>(SecretText(*text)) : std::nullopt);
            },
            [this] {
              text = "";
              return engine::make_ready(engine::Unit{});
            }};
  }
};

void settle(engine::Future<engine::Unit> f) {
  bool done = false;
  f.done([&](engine::Unit) { done = true; }, [&](std::exception_ptr) { done = true; });
  ASSERT_TRUE(engine::testing::pump_until([&] { return done; }));
}

// From the fake clock's present: the text stays through 29 s and is cleared at 30 s.
void expectClearedThirtySecondsOn(FakeClipboard& cb, ClipboardGuard& guard, const std::string& text) {
  cb.now += 29s;
  settle(guard.tick());
  EXPECT_EQ(cb.text, text);
  cb.now += 1s;
  settle(guard.tick());
  EXPECT_EQ(cb.text, "");
  EXPECT_FALSE(guard.holding());
}

TEST(ClipboardGuardRules, ClearsItsOwnTextAfterThirtySeconds) {
  FakeClipboard cb;
  ClipboardGuard guard(cb.ops());
  settle(guard.copy(SecretText("s3cret")));
  EXPECT_EQ(cb.text, "s3cret");
  expectClearedThirtySecondsOn(cb, guard, "s3cret");
}

TEST(ClipboardGuardRules, KeepsAnotherTextAndRestartsOnASecondCopy) {
  FakeClipboard cb;
  ClipboardGuard guard(cb.ops());
  settle(guard.copy(SecretText("a")));
  cb.text = "the person's own";
  cb.now += 30s;
  settle(guard.tick());
  EXPECT_EQ(cb.text, "the person's own");
  EXPECT_FALSE(guard.holding());

  settle(guard.copy(SecretText("b")));
  cb.now += 20s;
  settle(guard.copy(SecretText("c")));
  cb.now += 20s;
  settle(guard.tick());
  EXPECT_EQ(cb.text, "c");
  cb.now += 10s;
  settle(guard.tick());
  EXPECT_EQ(cb.text, "");
}

// A copy made while a tick's read is pending is due 30 s after itself: the
// read's late answer (the older text) neither clears nor forgets it.
TEST(ClipboardGuardRules, ACopyDuringAPendingReadIsClearedThirtySecondsAfterItself) {
  FakeClipboard cb;
  ClipboardGuard guard(cb.ops());
  settle(guard.copy(SecretText("a")));
  cb.now += 30s;
  cb.holdReads = true;
  bool tickDone = false;
  guard.tick().done([&](engine::Unit) { tickDone = true; }, [&](std::exception_ptr) { tickDone = true; });
  ASSERT_TRUE(cb.heldRead.has_value());
  settle(guard.copy(SecretText("b")));
  EXPECT_EQ(cb.text, "b");
  cb.heldRead->resolve(SecretText("a"));
  ASSERT_TRUE(engine::testing::pump_until([&] { return tickDone; }));
  EXPECT_EQ(cb.text, "b");
  EXPECT_TRUE(guard.holding());

  cb.holdReads = false;
  expectClearedThirtySecondsOn(cb, guard, "b");
}

TEST(ClipboardGuardRules, AFailedWriteReachesTheCallerAndIsStillRemembered) {
  FakeClipboard cb;
  cb.failWrite = true;
  ClipboardGuard guard(cb.ops());
  std::string error;
  guard.copy(SecretText("x"))
      .done([](engine::Unit) {}, [&](std::exception_ptr e) { error = engine::describe(e).text; });
  ASSERT_TRUE(engine::testing::pump_until([&] { return !error.empty(); }));
  EXPECT_EQ(error, "no clipboard");
  EXPECT_TRUE(guard.holding());
}

// A host whose only plugin is a file chooser answering at once.
class PickingHost final : public engine::Host {
 public:
  class Chooser final : public engine::FileChooser {
   public:
    std::optional<std::string> answer;
    int folders = 0;
    std::shared_ptr<engine::PendingDialog> pick_folder(GtkWindow*, Answer a) override {
      ++folders;
      engine::post_to_ui([a, v = answer] { a(v); });
      return nullptr;
    }
    std::shared_ptr<engine::PendingDialog> save_file(GtkWindow*, const std::string&, Answer) override {
      return nullptr;
    }
  };
  void set_root(GtkWidget*) override {}
  GtkWindow* toplevel() override { return nullptr; }
  const std::string& assets_dir() const override { return dir_; }
  engine::Plugin* plugin(const std::string& name) override {
    return name == engine::kFileChooserPlugin ? &chooser : nullptr;
  }
  std::pair<int, int> view_size() const override { return {0, 0}; }
  void on_shutdown(std::function<void()>) override {}
  Chooser chooser;

 private:
  std::string dir_;
};

TEST(Providers, PickImportFolderUsesTheFileChooserPlugin) {
  auto pick = [] {
    std::optional<std::optional<std::string>> answer;
    std::string error;
    pickImportFolder().done([&](std::optional<std::string> p) { answer = p; },
                            [&](std::exception_ptr e) { error = engine::describe(e).text; });
    engine::testing::pump_until([&] { return answer.has_value() || !error.empty(); });
    return std::make_pair(answer, error);
  };
  setAppHost(nullptr);
  EXPECT_EQ(pick().second, "no file chooser is registered");
  PickingHost host;
  setAppHost(&host);
  host.chooser.answer = "/picked";
  auto picked = pick().first;
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(picked->value_or(""), "/picked");
  host.chooser.answer.reset();
  auto cancelled = pick().first;
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_FALSE(cancelled->has_value());
  EXPECT_EQ(host.chooser.folders, 2);
  setAppHost(nullptr);
}

}  // namespace
}  // namespace zenquil
