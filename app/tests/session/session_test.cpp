// The session's transitions and value mapping, over a fake bridge API that
// answers each operation from the main loop.
#include <gtest/gtest.h>

#include <limits>

#include "bridge/bridge_errors.h"
#include "engine_testing/ui_loop.h"
#include "session/item_kind.h"
#include "session/vault_session.h"
#include "support/fake_api.h"

namespace zenquil {
namespace {

using engine::Unit;
using testing::FakeApi;

template <class T>
engine::Future<T> ok(T v) {
  return engine::make_ready(std::move(v));
}
// The text becomes the message of a bridge::CoreError, the type used here for a failure reported
// by the core, so a case can check that the session hands it on unaltered.
template <class T>
engine::Future<T> coreError(const char* text) {
  return engine::make_failed<T>(std::make_exception_ptr(bridge::CoreError(text)));
}

// Waits for f; its failure text or "".
template <class T>
std::string settle(engine::Future<T> f, std::optional<T>* out = nullptr) {
  // Both callbacks write to these locals by reference, which is why the loop is pumped here until
  // one has run. On failure out is left untouched, so an optional that is still empty means no
  // value arrived.
  bool done = false;
  std::string error;
  f.done(
      [&](T v) {
        if (out) *out = std::move(v);
        done = true;
      },
      [&](std::exception_ptr e) {
        error = engine::describe(e).text;
        done = true;
      });
  EXPECT_TRUE(engine::testing::pump_until([&] { return done; }));
  return error;
}

// A snapshot of what the session shows to the outside. The defaulted comparison covers the
// notification count too, so a missing or an extra notification fails a case even when the rest
// matches.
struct State {
  bool unlocked, ready, localCreated;
  std::optional<std::string> kit;
  std::string path;
  int notifications;
  bool operator==(const State&) const = default;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print both states
// when a comparison fails. An absent kit prints as "none".
void PrintTo(const State& s, std::ostream* os) {
  *os << "{unlocked " << s.unlocked << ", ready " << s.ready << ", local " << s.localCreated << ", kit "
      << s.kit.value_or("none") << ", path '" << s.path << "', notified " << s.notifications << "}";
}

// A session wired to a fake whose vault operations succeed by default; a test replaces only the
// handlers it cares about. The handlers and the listener capture this, so a Rig has to stay where
// it was constructed.
struct Rig {
  Rig() {
    fake.onVaultLock = [] { return ok(Unit{}); };
    fake.onVaultUnlock = [](auto&, auto&, auto&) { return ok(Unit{}); };
    fake.onVaultUnlockWithCode = [](auto&, auto&, auto&, auto&) { return ok(Unit{}); };
    fake.onVaultUnlockRemembered = [](auto&, auto&) { return ok(Unit{}); };
    fake.onVaultJoin = [](auto&, auto&, auto&, auto&, auto&, auto&) { return ok(Unit{}); };
    // The two creation paths return different kits, so the expected state shows which bridge call
    // supplied the pending kit.
    fake.onVaultCreateLocal = [](auto&, auto&) { return ok(SecretText("KIT-L")); };
    fake.onVaultCreateAccount = [](auto&, auto&, auto&, auto&) { return ok(SecretText("KIT-A")); };
    // Reads confirmAnswer when called, not when installed, so a case can flip it after the Rig is
    // built.
    fake.onVaultConfirmSecretKey = [this](const SecretText&) { return ok(confirmAnswer); };
    fake.onVaultDeleteAccount = [] { return ok(Unit{}); };
    session.addListener([this] { ++notified; });
  }
  State state() const {
    std::optional<std::string> kit;
    // Copies the characters out, so the snapshot stays valid after the session drops its kit.
    if (session.pendingKit()) kit = std::string(session.pendingKit()->view());
    return {session.unlocked(), session.ready(), session.localCreated(), kit, session.vaultPath(), notified};
  }

  // Declared before session because session is constructed with a reference to it; members are
  // destroyed in reverse order, so the fake also outlives the session.
  FakeApi fake;
  CoreVaultSession session{fake};
  int notified = 0;
  bool confirmAnswer = true;
};

// Each row runs its steps on a new Rig and compares the whole state. Expected values follow
// State's field order: unlocked, ready, localCreated, kit, path, notifications.
TEST(Session, Transitions) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> steps;
    State expected;
  };
  SecretText pw("pw");
  const std::vector<Case> cases = {
      {"fresh", [](Rig&) {}, {false, false, false, std::nullopt, "", 0}},
      {"createLocal then lock",
       [&](Rig& t) {
         // Creation alone gives unlocked, localCreated and "KIT-L", as the next row shows. The
         // lock then clears all three but keeps the path, and each of the two steps notifies once,
         // hence 2.
         settle(t.session.createLocal("/v", pw));
         settle(t.session.lock());
       },
       {false, false, false, std::nullopt, "/v", 2}},
      {"createLocal", [&](Rig& t) { settle(t.session.createLocal("/v", pw)); }, {true, false, true, "KIT-L", "/v", 1}},
      {"createAccount",
       [&](Rig& t) { settle(t.session.createAccount("s", "/a", "e", pw)); },
       {true, false, false, "KIT-A", "/a", 1}},
      {"unlock then lock keeps ready",
       [&](Rig& t) {
         // Unlocking sets ready, and locking takes back only unlocked. Ready therefore records
         // more than the vault being open at this moment.
         settle(t.session.unlock("s", "/u", pw));
         settle(t.session.lock());
       },
       {false, true, false, std::nullopt, "/u", 2}},
      {"unlockWithCode",
       [&](Rig& t) { settle(t.session.unlockWithCode("s", "/c", pw, pw)); },
       {true, true, false, std::nullopt, "/c", 1}},
      {"unlockRemembered",
       [&](Rig& t) { settle(t.session.unlockRemembered("s", "/r")); },
       {true, true, false, std::nullopt, "/r", 1}},
      {"joinWithKit",
       [&](Rig& t) { settle(t.session.joinWithKit("s", "/j", "e", pw, pw, pw)); },
       {true, true, false, std::nullopt, "/j", 1}},
      {"confirm false changes nothing",
       [&](Rig& t) {
         // Creation accounts for the single notification. A rejected key is a successful reply
         // carrying false, so the kit stays pending, ready stays false and the count remains 1.
         settle(t.session.createLocal("/v", pw));
         t.confirmAnswer = false;
         std::optional<bool> answer;
         settle(t.session.confirmSecretKey(pw), &answer);
         EXPECT_EQ(answer, false);
       },
       {true, false, true, "KIT-L", "/v", 1}},
      {"confirm true clears the kit and sets ready",
       [&](Rig& t) {
         settle(t.session.createLocal("/v", pw));
         settle(t.session.confirmSecretKey(pw));
       },
       {true, true, true, std::nullopt, "/v", 2}},
      {"deleteAccount keeps path and localCreated",
       [&](Rig& t) {
         // Create, confirm and delete notify once each, giving 3. Deletion resets unlocked and
         // ready, yet localCreated survives here, whereas a lock clears it.
         settle(t.session.createLocal("/v", pw));
         settle(t.session.confirmSecretKey(pw));
         settle(t.session.deleteAccount());
       },
       {false, false, true, std::nullopt, "/v", 3}},
      {"lock with nothing open still notifies",
       [&](Rig& t) { settle(t.session.lock()); },
       {false, false, false, std::nullopt, "", 1}},
      {"failed unlock passes through and changes nothing",
       [&](Rig& t) {
         // The first unlock and lock leave path "/first", ready set and a count of 2. The handler
         // is swapped only afterwards, so the second unlock fails, and "/other" must not replace
         // the path or add a notification.
         settle(t.session.unlock("s", "/first", pw));
         settle(t.session.lock());
         t.fake.onVaultUnlock = [](auto&, auto&, auto&) { return coreError<Unit>("integrity failure"); };
         EXPECT_EQ(settle(t.session.unlock("s", "/other", pw)), "integrity failure");
       },
       {false, true, false, std::nullopt, "/first", 2}},
  };
  for (const auto& c : cases) {
    Rig t;
    c.steps(t);
    EXPECT_EQ(t.state(), c.expected) << c.what;
  }
}

TEST(Session, NothingIsAssignedBeforeTheReply) {
  Rig rig;
  auto& fake = rig.fake;
  auto& session = rig.session;
  auto& notified = rig.notified;
  // Left unsettled so the test can look at the session while the unlock is still in flight.
  engine::Promise<Unit> pending;
  fake.onVaultUnlock = [&](auto&, auto&, auto&) { return pending.future(); };
  auto f = session.unlock("s", "/u", SecretText("pw"));
  // Runs whatever is already queued; without it, an assignment made too early from the loop could
  // go unseen by the checks below.
  engine::testing::pump_pending();
  EXPECT_FALSE(session.unlocked());
  EXPECT_EQ(session.vaultPath(), "");
  pending.resolve(Unit{});
  settle(std::move(f));
  EXPECT_TRUE(session.unlocked());
  EXPECT_EQ(notified, 1);
}

// No unlock happens first, so these operations reach the bridge from a fresh session. The shared
// counter must still be 0 at the end, after all of them have run.
TEST(Session, ValueOperationsMapRecordsAndNeverNotify) {
  Rig rig;
  auto& fake = rig.fake;
  auto& session = rig.session;
  auto& notified = rig.notified;
  fake.onVaultListItems = [] { return ok(std::vector<bridge::ItemRow>{{"a", 3, "ssh"}, {"b", 99, ""}}); };
  fake.onVaultSearch = [](const std::string&) { return ok(std::vector<bridge::ItemRow>{{"b", 99, ""}}); };
  fake.onVaultHistory = [](const std::string&) {
    // The bridge's count is unsigned 64-bit and the session's is signed, so the largest value must
    // saturate at the int64 maximum instead of wrapping to -1. The ordinary 7 passes through.
    return ok(std::vector<bridge::HistoryRow>{{std::numeric_limits<uint64_t>::max(), "t"}, {7, ""}});
  };
  fake.onVaultDevices = [] { return ok(std::vector<bridge::DeviceRow>{{"d", "active", "now", true}}); };
  fake.onVaultSync = [] { return ok(bridge::SyncCounts{1, 2, 3, false}); };
  std::vector<bridge::OverviewField> sentOverview;
  std::vector<bridge::SecretField> sentSecrets;
  int sentKind = -1;
  fake.onVaultPutItem = [&](int kind, auto& overview, auto& secrets) {
    sentKind = kind;
    sentOverview = overview;
    sentSecrets = secrets;
    return ok(std::string("new-id"));
  };
  fake.onVaultPreviewImportDir = [](auto&, auto&, bool, bool) {
    bridge::ImportTree t;
    // 2^63 is exactly one more than the int64 maximum, the smallest size that needs clamping; the
    // expected preview holds 2^63 - 1.
    t.rows = {{"l", uint64_t{1} << 63, "ENV", true}};
    t.empty_dirs = {"e"};
    t.skipped_symlinks = {"s"};
    t.clashes = {{"ENV", {"a", "b"}}};
    t.blocked = true;
    return ok(t);
  };
  fake.onVaultImportDir = [](auto&, auto&, auto&, auto&, bool, bool) {
    // The row's 5 and "E" have no place in the session's result, which keeps just "l" and
    // "created" along with the three counts.
    return ok(bridge::ImportSummary{1, 2, 3, {{"l", 5, "E", "created"}}});
  };

  std::optional<std::vector<ItemSummary>> items, hits;
  settle(session.listItems(), &items);
  EXPECT_EQ(*items, (std::vector<ItemSummary>{{"a", 3, "ssh"}, {"b", 99, ""}}));
  settle(session.search("q"), &hits);
  EXPECT_EQ(*hits, (std::vector<ItemSummary>{{"b", 99, ""}}));
  std::optional<std::vector<HistoryEntry>> history;
  settle(session.history("a"), &history);
  EXPECT_EQ(*history, (std::vector<HistoryEntry>{{std::numeric_limits<int64_t>::max(), "t"}, {7, ""}}));
  std::optional<std::vector<DeviceSummary>> devices;
  settle(session.devices(), &devices);
  EXPECT_EQ(*devices, (std::vector<DeviceSummary>{{"d", "active", "now", true}}));
  // The counts do not reach the caller: with the offline flag false, success is all that syncNow
  // reports.
  EXPECT_EQ(settle(session.syncNow()), "");
  std::optional<std::string> id;
  // The name goes into the overview list and the value into the secrets list under the given
  // field. An empty name is still sent as a "name" entry, not left out.
  settle(session.putItem(3, "", "private_key", SecretText("v")), &id);
  EXPECT_EQ(*id, "new-id");
  EXPECT_EQ(sentKind, 3);
  EXPECT_EQ(sentOverview, (std::vector<bridge::OverviewField>{{"name", ""}}));
  EXPECT_EQ(sentSecrets, (std::vector<bridge::SecretField>{{"private_key", SecretText("v")}}));
  std::optional<FolderPreview> preview;
  settle(session.previewImportFolder("d", "", true, false), &preview);
  EXPECT_EQ(*preview,
            (FolderPreview{
                {{"l", std::numeric_limits<int64_t>::max(), "ENV", true}}, {"e"}, {"s"}, {{"ENV", {"a", "b"}}}, true}));
  std::optional<FolderImportResult> imported;
  settle(session.importFolder("d", "p", "e", "", false, false), &imported);
  EXPECT_EQ(*imported, (FolderImportResult{1, 2, 3, {{"l", "created"}}}));
  EXPECT_EQ(notified, 0);
}

TEST(Session, OfflineSyncFailsWithTheCoresText) {
  Rig rig;
  // The bridge call itself succeeds; it is the true flag in its reply that the session turns into
  // a failed future.
  rig.fake.onVaultSync = [] { return ok(bridge::SyncCounts{0, 0, 0, true}); };
  EXPECT_EQ(settle(rig.session.syncNow()), "offline");
  EXPECT_EQ(rig.notified, 0);
}

TEST(ItemKinds, LabelsAndSecretFields) {
  EXPECT_EQ(typeLabel(3), "SSH key");
  EXPECT_EQ(secretFieldFor(7), "secret_access_key");
  // Kinds without an entry, such as 4 and -1, fall back to the label "Item", and 4 also gets the
  // field "password", so a lookup with an unknown kind still yields usable text.
  EXPECT_EQ(typeLabel(4), "Item");
  EXPECT_EQ(secretFieldFor(4), "password");
  EXPECT_EQ(typeLabel(-1), "Item");
  EXPECT_EQ(kItemKinds.size(), 7u);
  EXPECT_EQ(kItemKinds.back().label, "Env var set");
}

}  // namespace
}  // namespace zenquil
