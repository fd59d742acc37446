// The operations on a local vault, through the real exports as the UI calls
// them: every operation's success and error replies, the texts the bridge
// reports itself, and the session slot's rules (an empty slot, a failed opening
// leaving the open vault alone, a slow opening not holding the slot).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/uuid.h"
#include "support/ops_fixture.h"

namespace {

using namespace cobalt_bridge::wire;
using namespace cobalt_test;
using vault_core::model::Uuid;

const std::string kNoSuchId = "0190f5a2-0000-7000-8000-000000000000";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

VaultPutItemArgs item(uint16_t kind, std::vector<OverviewField> overview, std::vector<SecretField> secrets = {}) {
  return VaultPutItemArgs{kind, std::move(overview), std::move(secrets)};
}

std::vector<std::string> titles(const std::vector<ItemRow>& rows) {
  std::vector<std::string> out;
  for (const ItemRow& r : rows) out.push_back(r.title);
  return out;
}

class OpsLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    ok<VaultLockOp>();
    folder_ = copy_template(tmp_ / "vault");
    ok<VaultUnlockOp>({"", folder_, kPassword});
  }
  void TearDown() override { ok<VaultLockOp>(); }

  TempDir tmp_;
  std::string folder_;
};

TEST_F(OpsLocal, EveryVaultOperationRepliesVaultIsLockedWithNoVaultOpen) {
  TempDir source;
  write_file(source / "one.txt", "value");
  ok<VaultLockOp>();
  ok<VaultLockOp>();  // locking an empty slot is no failure either

  EXPECT_EQ(error<VaultApproveDeviceOp>({kNoSuchId}), "vault is locked");
  EXPECT_EQ(error<VaultConfirmSecretKeyOp>({kit_secret_key(template_vault().kit)}), "vault is locked");
  EXPECT_EQ(error<VaultConflictsOp>(), "vault is locked");
  EXPECT_EQ(error<VaultDeleteAccountOp>(), "vault is locked");
  EXPECT_EQ(error<VaultDevicesOp>(), "vault is locked");
  EXPECT_EQ(error<VaultExportToOp>({tmp_ / "export.json"}), "vault is locked");
  EXPECT_EQ(error<VaultHistoryOp>({kNoSuchId}), "vault is locked");
  EXPECT_EQ(error<VaultImportBytesOp>({"env", {'A', '=', '1', '\n'}}), "vault is locked");
  EXPECT_EQ(error<VaultImportDirOp>({source.path(), "p", "e", "", false, false}), "vault is locked");
  EXPECT_EQ(error<VaultListItemsOp>(), "vault is locked");
  EXPECT_EQ(error<VaultListVaultsOp>(), "vault is locked");
  EXPECT_EQ(error<VaultPutItemOp>(item(17, {{"name", "x"}}, {{"K", "v"}})), "vault is locked");
  EXPECT_EQ(error<VaultRememberDeviceOp>({folder_}), "vault is locked");
  EXPECT_EQ(error<VaultRevealFieldOp>({kNoSuchId, "password"}), "vault is locked");
  EXPECT_EQ(error<VaultRevokeDeviceOp>({kNoSuchId}), "vault is locked");
  EXPECT_EQ(error<VaultSearchOp>({"x"}), "vault is locked");
  EXPECT_EQ(error<VaultSyncOp>(), "vault is locked");
  EXPECT_FALSE(fs::exists(tmp_ / "export.json"));

  // The three that never take the slot still work.
  EXPECT_EQ(ok<VaultGeneratePasswordOp>({12}).size(), 12u);
  EXPECT_EQ(ok<VaultPreviewImportDirOp>({source.path(), "", false, false}).rows.size(), 1u);
}

// Id texts and the item kind are checked before the slot is looked at.
TEST_F(OpsLocal, IdTextsAndKindsAreCheckedFirst) {
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "vault open" : "no vault open");
    if (!open) ok<VaultLockOp>();
    else ok<VaultUnlockOp>({"", folder_, kPassword});
    for (const char* bad :
         {"", "not-a-uuid", "0190f5a2-0000-7000-8000-00000000000", "0190f5a2+0000-7000-8000-000000000000"}) {
      SCOPED_TRACE(bad);
      EXPECT_EQ(error<VaultApproveDeviceOp>({bad}), "usage error");
      EXPECT_EQ(error<VaultHistoryOp>({bad}), "usage error");
      EXPECT_EQ(error<VaultRevealFieldOp>({bad, "password"}), "usage error");
      EXPECT_EQ(error<VaultRevokeDeviceOp>({bad}), "usage error");
    }
    for (uint16_t kind : {0, 4, 5, 8, 9, 11, 16, 18, 256, 65535}) {
      SCOPED_TRACE(kind);
      EXPECT_EQ(error<VaultPutItemOp>(item(kind, {{"name", "n"}}, {{"password", "s3cret"}})),
                "schema validation failed");
    }
  }
  EXPECT_TRUE(ok<VaultListItemsOp>().empty()) << "a refused kind writes nothing";
}

TEST_F(OpsLocal, CreateLocalRepliesTheKitAndOpensTheNewVault) {
  const std::string dir = tmp_ / "new";
  Outcome<VaultCreateLocalOp> created = run<VaultCreateLocalOp>({dir, "another password"});
  ASSERT_EQ(created.action, ReplyAction::Success) << created.text;
  const std::string& kit = created.value;

  std::vector<std::string> lines;
  std::stringstream in(kit);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << kit;
  EXPECT_EQ(kit.back(), '\n');
  EXPECT_EQ(lines[0], "Quorvel Vault Emergency Kit");
  EXPECT_EQ(lines[1], "version: 1");
  ASSERT_EQ(lines[2].rfind("account: ", 0), 0u);
  std::optional<Uuid> account = Uuid::parse(lines[2].substr(9));
  ASSERT_TRUE(account);
  EXPECT_EQ(account->to_string(), lines[2].substr(9));
  ASSERT_EQ(lines[3].rfind("secret_key: ", 0), 0u);

  // The new vault is the open one: empty, and its Secret Key confirms.
  EXPECT_TRUE(fs::exists(dir + "/vault.db"));
  EXPECT_TRUE(ok<VaultListItemsOp>().empty());
  const std::string code = kit_secret_key(kit);
  std::string loose = code;
  std::transform(loose.begin(), loose.end(), loose.begin(), [](char c) { return c == '-' ? ' ' : std::tolower(c); });
  EXPECT_TRUE(ok<VaultConfirmSecretKeyOp>({code}));
  EXPECT_TRUE(ok<VaultConfirmSecretKeyOp>({loose}));
  EXPECT_FALSE(ok<VaultConfirmSecretKeyOp>({kit_secret_key(template_vault().kit)}));
  EXPECT_FALSE(ok<VaultConfirmSecretKeyOp>({"not a key"}));
  EXPECT_FALSE(ok<VaultConfirmSecretKeyOp>({""}));

  // And it opens again with its own password.
  ok<VaultLockOp>();
  ok<VaultUnlockOp>({"", dir, "another password"});
  EXPECT_TRUE(ok<VaultConfirmSecretKeyOp>({code}));
}

TEST_F(OpsLocal, FailedOpeningsLeaveTheOpenVaultOpen) {
  ok<VaultPutItemOp>(item(1, {{"name", "kept"}}));
  write_file(tmp_ / "plain-file", "x");
  const std::string kit = template_vault().kit;

  struct Case {
    const char* what;
    std::function<std::string()> call;
    const char* text;
  };
  const Case cases[] = {
      {"wrong password",
       [&] {
         return error<VaultUnlockOp>({"", folder_, "wrong password"});
       },
       "integrity failure"},
      {"no vault in the folder",
       [&] {
         return error<VaultUnlockOp>({"", tmp_ / "none", kPassword});
       },
       "vault is locked"},
      {"code of five digits",
       [&] {
         return error<VaultUnlockWithCodeOp>({"", folder_, kPassword, "12345"});
       },
       "usage error"},
      {"code with a letter",
       [&] {
         return error<VaultUnlockWithCodeOp>({"", folder_, kPassword, "12345a"});
       },
       "usage error"},
      {"code with full-width digits",
       [&] {
         return error<VaultUnlockWithCodeOp>({"", folder_, kPassword, "１２３４５６"});
       },
       "usage error"},
      {"join, e-mail without @",
       [&] {
         return error<VaultJoinOp>({"http://127.0.0.1:9", tmp_ / "j1", "nobody", kPassword, kit, "123456"});
       },
       "usage error"},
      {"join, bad code",
       [&] {
         return error<VaultJoinOp>({"http://127.0.0.1:9", tmp_ / "j2", "a@b.c", kPassword, kit, "1234567"});
       },
       "usage error"},
      {"join, kit that does not parse",
       [&] {
         return error<VaultJoinOp>({"http://127.0.0.1:9", tmp_ / "j3", "a@b.c", kPassword, "no kit", "123456"});
       },
       "usage error"},
      {"create account, e-mail without @",
       [&] {
         return error<VaultCreateAccountOp>({"http://127.0.0.1:9", tmp_ / "c1", "nobody", kPassword});
       },
       "usage error"},
      {"create account, server unreachable",
       [&] {
         return error<VaultCreateAccountOp>({"http://127.0.0.1:9", tmp_ / "c2", "a@b.c", kPassword});
       },
       "offline"},
      {"create account, plain http to another host",
       [&] {
         return error<VaultCreateAccountOp>({"http://vault.example", tmp_ / "c3", "a@b.c", kPassword});
       },
       "offline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.text);
    EXPECT_EQ(titles(ok<VaultListItemsOp>()), std::vector<std::string>{"kept"});
  }
  // A folder that cannot be made: the core's own failure text, nothing opened.
  std::string failed = error<VaultCreateLocalOp>({tmp_ / "plain-file/vault", kPassword});
  EXPECT_FALSE(failed.empty());
  EXPECT_EQ(titles(ok<VaultListItemsOp>()), std::vector<std::string>{"kept"});
}

TEST_F(OpsLocal, UnlockingAnotherFolderReplacesTheOpenVault) {
  const std::string second = copy_template(tmp_ / "second");
  ok<VaultPutItemOp>(item(1, {{"name", "first only"}}));
  ok<VaultUnlockOp>({"", second, kPassword});
  EXPECT_TRUE(ok<VaultListItemsOp>().empty());
  ok<VaultPutItemOp>(item(1, {{"name", "second only"}}));
  ok<VaultUnlockOp>({"", folder_, kPassword});
  EXPECT_EQ(titles(ok<VaultListItemsOp>()), std::vector<std::string>{"first only"});
  // A code of six digits is all a local vault's unlock needs besides the password.
  ok<VaultUnlockWithCodeOp>({"", second, kPassword, "000000"});
  EXPECT_EQ(titles(ok<VaultListItemsOp>()), std::vector<std::string>{"second only"});
}

TEST_F(OpsLocal, ItemsAreWrittenListedRevealedAndSearched) {
  std::string github =
      ok<VaultPutItemOp>(item(1, {{"name", "first name"}, {"url", "https://github.com"}, {"name", "GitHub"}},
                              {{"password", "displaced"}, {"otp", "123"}, {"password", "hunter2"}}));
  std::string note = ok<VaultPutItemOp>(item(10, {{"text", "no title here"}}, {{"body", "secret note"}}));
  std::string env = ok<VaultPutItemOp>(item(17, {{"name", "staging env"}, {"project", "hub"}}));
  for (const std::string& id : {github, note, env}) {
    std::optional<Uuid> parsed = Uuid::parse(id);
    ASSERT_TRUE(parsed) << id;
    EXPECT_EQ(parsed->to_string(), id) << "lower-case hyphenated";
  }

  // Ascending id order (the ids are time-ordered), titles from "name".
  std::vector<ItemRow> rows = ok<VaultListItemsOp>();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (ItemRow{github, 1, "GitHub"}));
  EXPECT_EQ(rows[1], (ItemRow{note, 10, ""}));
  EXPECT_EQ(rows[2], (ItemRow{env, 17, "staging env"}));

  // The later of two secret fields with one key is the one kept.
  EXPECT_EQ(ok<VaultRevealFieldOp>({github, "password"}), "hunter2");
  EXPECT_EQ(ok<VaultRevealFieldOp>({github, "otp"}), "123");
  EXPECT_EQ(ok<VaultRevealFieldOp>({note, "body"}), "secret note");
  EXPECT_EQ(error<VaultRevealFieldOp>({github, "missing"}), "not found");
  EXPECT_EQ(error<VaultRevealFieldOp>({env, "password"}), "not found");
  EXPECT_EQ(error<VaultRevealFieldOp>({kNoSuchId, "password"}), "not found");

  // Every standard id form, in either case, names the same item.
  std::string hex32 = github;
  hex32.erase(std::remove(hex32.begin(), hex32.end(), '-'), hex32.end());
  std::string upper = github;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
  for (const std::string& form : {upper, "{" + github + "}", "urn:uuid:" + github, hex32}) {
    SCOPED_TRACE(form);
    EXPECT_EQ(ok<VaultRevealFieldOp>({form, "password"}), "hunter2");
  }

  // Search: overview text only (never secrets), trimmed and case-folded.
  EXPECT_EQ(ok<VaultSearchOp>({"github"}), (std::vector<ItemRow>{rows[0]}));
  EXPECT_EQ(ok<VaultSearchOp>({"  HUB  "}), (std::vector<ItemRow>{rows[0], rows[2]}));
  EXPECT_EQ(ok<VaultSearchOp>({"no title"}), (std::vector<ItemRow>{rows[1]}));
  EXPECT_TRUE(ok<VaultSearchOp>({"hunter2"}).empty());
  EXPECT_TRUE(ok<VaultSearchOp>({""}).empty());
  EXPECT_TRUE(ok<VaultSearchOp>({" \t "}).empty());

  // Everything is still there after a lock and an unlock.
  ok<VaultUnlockOp>({"", folder_, kPassword});
  EXPECT_EQ(ok<VaultListItemsOp>(), rows);
  EXPECT_EQ(ok<VaultRevealFieldOp>({github, "password"}), "hunter2");
}

TEST_F(OpsLocal, SyncHistoryConflictsAndVaultIds) {
  std::string id = ok<VaultPutItemOp>(item(1, {{"name", "v1"}}, {{"password", "p"}}));
  // Changes waiting for a sync are not history yet.
  EXPECT_TRUE(ok<VaultHistoryOp>({id}).empty());
  EXPECT_TRUE(ok<VaultHistoryOp>({kNoSuchId}).empty());

  SyncCounts first = ok<VaultSyncOp>();
  EXPECT_EQ(first.pushed, 1u);
  EXPECT_EQ(first.conflicts, 0u);
  EXPECT_FALSE(first.offline);
  EXPECT_EQ(ok<VaultHistoryOp>({id}), (std::vector<HistoryRow>{{1, "v1"}}));
  SyncCounts idle = ok<VaultSyncOp>();
  EXPECT_EQ(idle.pushed, 0u);
  EXPECT_FALSE(idle.offline);
  EXPECT_NE(read_file(folder_ + "/audit.log"), "");

  EXPECT_TRUE(ok<VaultConflictsOp>().empty());
  std::vector<std::string> vaults = ok<VaultListVaultsOp>();
  ASSERT_EQ(vaults.size(), 1u);
  ASSERT_TRUE(Uuid::parse(vaults[0]));
  EXPECT_EQ(Uuid::parse(vaults[0])->to_string(), vaults[0]);
  EXPECT_EQ(ok<VaultListVaultsOp>(), vaults);
}

TEST_F(OpsLocal, DevicesOfALocalVault) {
  std::vector<DeviceRow> devices = ok<VaultDevicesOp>();
  ASSERT_EQ(devices.size(), 1u);
  const DeviceRow& me = devices[0];
  ASSERT_TRUE(Uuid::parse(me.id));
  EXPECT_EQ(Uuid::parse(me.id)->to_string(), me.id);
  EXPECT_EQ(me.status, "active");
  EXPECT_EQ(me.created_at, "");
  EXPECT_TRUE(me.is_current);

  // Its own device cannot be revoked; everything else needs a server.
  EXPECT_EQ(error<VaultRevokeDeviceOp>({me.id}), "usage error");
  EXPECT_EQ(error<VaultRevokeDeviceOp>({kNoSuchId}), "offline");
  EXPECT_EQ(error<VaultApproveDeviceOp>({kNoSuchId}), "offline");
}

TEST_F(OpsLocal, ExportAndImportFiles) {
  ok<VaultPutItemOp>(item(1, {{"name", "exported"}}, {{"password", "p@ss"}}));
  const std::string path = tmp_ / "export.json";
  write_file(path, "old content");
  ::chmod(path.c_str(), 0644);
  ok<VaultExportToOp>({path});
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string exported = read_file(path);
  EXPECT_NE(exported.find("p@ss"), std::string::npos);
  EXPECT_FALSE(error<VaultExportToOp>({tmp_ / "no/such/folder/export.json"}).empty());

  // The export reads back into another vault, one item per entry.
  const std::string other = copy_template(tmp_ / "other");
  ok<VaultUnlockOp>({"", other, kPassword});
  EXPECT_EQ(ok<VaultImportBytesOp>({"vault", std::vector<uint8_t>(exported.begin(), exported.end())}), 1u);
  std::vector<ItemRow> rows = ok<VaultListItemsOp>();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, "exported");
  EXPECT_EQ(ok<VaultRevealFieldOp>({rows[0].id, "password"}), "p@ss");

  // A .env file is one item holding every variable.
  const std::string env = "API_KEY=abc\nDB_URL=postgres://x\n";
  EXPECT_EQ(ok<VaultImportBytesOp>({"env", std::vector<uint8_t>(env.begin(), env.end())}), 1u);
  EXPECT_EQ(ok<VaultListItemsOp>().size(), 2u);

  // An unknown format, and content that does not parse, create nothing.
  EXPECT_EQ(error<VaultImportBytesOp>({"xml", {'<', 'a', '>'}}), "usage error");
  EXPECT_FALSE(error<VaultImportBytesOp>({"vault", {'{', 'x'}}).empty());
  EXPECT_FALSE(error<VaultImportBytesOp>({"bitwarden", {'[', ']', ']'}}).empty());
  EXPECT_EQ(ok<VaultListItemsOp>().size(), 2u);
}

TEST_F(OpsLocal, DeleteAccountEmptiesTheSlotAndRemovesOnlyTheVaultsFiles) {
  write_file(folder_ + "/notes.txt", "mine");
  ok<VaultDeleteAccountOp>();
  EXPECT_FALSE(fs::exists(folder_ + "/vault.db"));
  EXPECT_FALSE(fs::exists(folder_ + "/device-secret"));
  EXPECT_EQ(read_file(folder_ + "/notes.txt"), "mine");
  EXPECT_EQ(error<VaultConfirmSecretKeyOp>({kit_secret_key(template_vault().kit)}), "vault is locked");
  EXPECT_EQ(error<VaultDeleteAccountOp>(), "vault is locked");
  EXPECT_EQ(error<VaultUnlockOp>({"", folder_, kPassword}), "vault is locked");

  // A folder holding nothing else goes with the vault.
  const std::string second = copy_template(tmp_ / "second");
  ok<VaultUnlockOp>({"", second, kPassword});
  ok<VaultDeleteAccountOp>();
  EXPECT_FALSE(fs::exists(second));
}

// An opening operation derives its keys without the slot: a call that needs
// the open vault is answered while a slow unlock of another folder runs, and
// the unlock then swaps its vault in.
TEST_F(OpsLocal, SlowOpeningDoesNotHoldTheSlot) {
  if (cobalt_test::pool_workers() < 2) GTEST_SKIP() << "needs two workers";
  const std::string second = copy_template(tmp_ / "second");
  ok<VaultPutItemOp>(item(1, {{"name", "first"}}));

  Host& host = Host::attached();
  auto start = std::chrono::steady_clock::now();
  int64_t unlock = host.call<VaultUnlockOp>({"", second, kPassword});
  int64_t list = host.call<VaultListItemsOp>({});
  std::optional<Reply> listed = host.take(list);
  auto listed_at = std::chrono::steady_clock::now();
  std::optional<Reply> unlocked = host.take(unlock);
  auto unlocked_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(listed && unlocked);
  EXPECT_LT(listed->order, unlocked->order);
  EXPECT_LT(listed_at - start, (unlocked_at - start) / 2);
  Outcome<VaultListItemsOp> rows;
  std::string problem;
  ASSERT_TRUE(Host::decode<VaultListItemsOp>(*listed, rows, problem)) << problem;
  EXPECT_EQ(titles(rows.value), std::vector<std::string>{"first"}) << "the vault open before the unlock";
  EXPECT_EQ(unlocked->bytes, std::vector<uint8_t>{0});
  EXPECT_TRUE(ok<VaultListItemsOp>().empty()) << "the second vault, swapped in";
}

}  // namespace
