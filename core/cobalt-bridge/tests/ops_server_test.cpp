// The operations of a server vault, through the real exports, against the
// loopback test vault server running in this process: creating an account,
// joining a second device with the kit, unlocking with and without a code,
// devices, sync, deletion, a folder import whose final sync finds the server
// gone, and a slow server request holding the slot.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "api/totp.h"
#include "model/uuid.h"
#include "support/ops_fixture.h"
#include "vault_server.h"

namespace {

using namespace cobalt_bridge::wire;
using namespace cobalt_test;
using vault_core::model::Uuid;

constexpr char kEmail[] = "pat@example.test";

VaultPutItemArgs item(const std::string& name, const std::string& password) {
  return VaultPutItemArgs{1, {{"name", name}}, {{"password", password}}};
}

std::vector<std::string> titles(const std::vector<ItemRow>& rows) {
  std::vector<std::string> out;
  for (const ItemRow& r : rows) out.push_back(r.title);
  return out;
}

class OpsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ok<VaultLockOp>();
    vault_server::Options options;
    options.log_requests = false;
    server_ = std::make_unique<vault_server::VaultServer>(options);
    ASSERT_TRUE(server_->start());
    url_ = server_->base_url();
    first_ = tmp_ / "first";
    Outcome<VaultCreateAccountOp> created = run<VaultCreateAccountOp>({url_, first_, kEmail, kPassword});
    ASSERT_EQ(created.action, ReplyAction::Success) << created.text;
    kit_ = created.value;
  }
  void TearDown() override {
    ok<VaultLockOp>();
    server_->stop();
  }

  // The account's current one-time code, as an authenticator app shows it.
  std::string code() {
    auto account = server_->account(kEmail);
    EXPECT_TRUE(account);
    if (!account) return "";
    auto c = vault_core::api::totp_code(account->totp_secret, server_->now());
    EXPECT_TRUE(c);
    return c ? *c : "";
  }

  TempDir tmp_;
  std::unique_ptr<vault_server::VaultServer> server_;
  std::string url_, first_, kit_;
};

TEST_F(OpsServer, CreateAccountSignsUpAndOpensTheVault) {
  auto account = server_->account(kEmail);
  ASSERT_TRUE(account);
  EXPECT_NE(kit_.find("account: " + account->account_id + "\n"), std::string::npos) << kit_;
  EXPECT_TRUE(ok<VaultConfirmSecretKeyOp>({kit_secret_key(kit_)}));
  std::vector<std::string> vaults = ok<VaultListVaultsOp>();
  ASSERT_EQ(vaults.size(), 1u);
  EXPECT_TRUE(Uuid::parse(vaults[0]));

  std::vector<DeviceRow> devices = ok<VaultDevicesOp>();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].id, account->devices[0].device_id);
  EXPECT_EQ(devices[0].status, "active");
  EXPECT_FALSE(devices[0].created_at.empty());
  EXPECT_TRUE(devices[0].is_current);

  // The same e-mail cannot sign up twice; the open vault stays.
  EXPECT_FALSE(error<VaultCreateAccountOp>({url_, tmp_ / "again", kEmail, kPassword}).empty());
  EXPECT_EQ(ok<VaultDevicesOp>(), devices);
}

TEST_F(OpsServer, JoinUnlockSyncAndManageDevices) {
  std::string id = ok<VaultPutItemOp>(item("shared login", "s3cret"));
  SyncCounts pushed = ok<VaultSyncOp>();
  EXPECT_EQ(pushed.pushed, 1u);
  EXPECT_FALSE(pushed.offline);
  const std::string first_device = ok<VaultDevicesOp>()[0].id;

  // A join the server refuses leaves the open vault open.
  EXPECT_FALSE(error<VaultJoinOp>({url_, tmp_ / "refused", kEmail, "wrong password", kit_, code()}).empty());
  EXPECT_EQ(ok<VaultDevicesOp>().size(), 1u);

  // A second device joins with the kit; the joined vault replaces the first.
  const std::string second = tmp_ / "second";
  ok<VaultJoinOp>({url_, second, kEmail, kPassword, kit_, code()});
  EXPECT_EQ(titles(ok<VaultListItemsOp>()), std::vector<std::string>{"shared login"});
  EXPECT_EQ(ok<VaultRevealFieldOp>({id, "password"}), "s3cret");
  EXPECT_EQ(ok<VaultHistoryOp>({id}), (std::vector<HistoryRow>{{1, "shared login"}}));
  std::vector<DeviceRow> devices = ok<VaultDevicesOp>();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].id, first_device);
  EXPECT_FALSE(devices[0].is_current);
  EXPECT_TRUE(devices[1].is_current);
  const std::string second_device = devices[1].id;

  // Unlocking logs in with the stored secret; with a code, with the one given.
  ok<VaultLockOp>();
  ok<VaultUnlockOp>({url_, first_, kPassword});
  ok<VaultPutItemOp>(item("from the first", "p1"));
  EXPECT_EQ(ok<VaultSyncOp>().pushed, 1u);
  ok<VaultUnlockWithCodeOp>({url_, second, kPassword, code()});
  SyncCounts pulled = ok<VaultSyncOp>();
  EXPECT_EQ(pulled.pulled, 1u);
  EXPECT_EQ(pulled.conflicts, 0u);
  EXPECT_EQ(titles(ok<VaultListItemsOp>()), (std::vector<std::string>{"shared login", "from the first"}));
  EXPECT_TRUE(ok<VaultConflictsOp>().empty());

  // A wrong code is the server's refusal; the open vault stays open.
  std::string wrong = code() == "000000" ? "111111" : "000000";
  EXPECT_FALSE(error<VaultUnlockWithCodeOp>({url_, first_, kPassword, wrong}).empty());
  EXPECT_EQ(ok<VaultDevicesOp>().size(), 2u);

  // A pending enrolment is approved once; an unknown one is the server's error.
  const std::string pending = Uuid::now_v7()->to_string();
  ASSERT_TRUE(server_->add_device(kEmail, {pending, "pending", {}, {}, ""}));
  ok<VaultApproveDeviceOp>({pending});
  EXPECT_EQ(server_->account(kEmail)->devices.back().status, "active");
  EXPECT_FALSE(error<VaultApproveDeviceOp>({pending}).empty());

  // Revoking: never this device; the first one is revoked and listed so.
  EXPECT_EQ(error<VaultRevokeDeviceOp>({second_device}), "usage error");
  ok<VaultRevokeDeviceOp>({first_device});
  devices = ok<VaultDevicesOp>();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].status, "revoked");
  EXPECT_FALSE(error<VaultRevokeDeviceOp>({Uuid::now_v7()->to_string()}).empty());
  // The revoked device can no longer log in.
  EXPECT_FALSE(error<VaultUnlockOp>({url_, first_, kPassword}).empty());
  EXPECT_EQ(ok<VaultDevicesOp>().size(), 3u);
}

TEST_F(OpsServer, UnreachableServer) {
  ok<VaultPutItemOp>(item("queued", "q"));
  server_->stop();
  // A sync that cannot reach the server is a success marked offline.
  SyncCounts offline = ok<VaultSyncOp>();
  EXPECT_TRUE(offline.offline);
  EXPECT_EQ(offline.pushed, 0u);
  EXPECT_EQ(titles(ok<VaultListItemsOp>()), std::vector<std::string>{"queued"});
  EXPECT_EQ(error<VaultDevicesOp>(), "offline");
  EXPECT_EQ(error<VaultApproveDeviceOp>({Uuid::now_v7()->to_string()}), "offline");
  EXPECT_EQ(error<VaultUnlockOp>({url_, first_, kPassword}), "offline");
  EXPECT_EQ(titles(ok<VaultListItemsOp>()), std::vector<std::string>{"queued"});

  ASSERT_TRUE(server_->start());
  EXPECT_EQ(ok<VaultSyncOp>().pushed, 1u);
}

TEST_F(OpsServer, DeleteAccountEmptiesTheSlotEvenWhenTheServerRefuses) {
  server_->stop();
  EXPECT_EQ(error<VaultDeleteAccountOp>(), "offline");
  EXPECT_EQ(error<VaultConfirmSecretKeyOp>({kit_secret_key(kit_)}), "vault is locked");
  EXPECT_TRUE(fs::exists(first_ + "/vault.db")) << "the folder is kept when the server refuses";
  EXPECT_TRUE(server_->account(kEmail));

  ASSERT_TRUE(server_->start());
  ok<VaultUnlockOp>({url_, first_, kPassword});
  ok<VaultDeleteAccountOp>();
  EXPECT_FALSE(server_->account(kEmail));
  EXPECT_FALSE(fs::exists(first_));
  EXPECT_EQ(error<VaultListItemsOp>(), "vault is locked");
}

// The vault leaves the slot before the server is asked: while the deletion
// waits on the server, other calls find no vault and another vault can open.
TEST_F(OpsServer, DeleteAccountReleasesTheSlotBeforeTheServerRequest) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "needs two workers";
  const std::string local = copy_template(tmp_ / "local");
  vault_server::RouteFault slow;
  slow.delay = std::chrono::milliseconds(4000);
  slow.times = 1;
  server_->set_route_fault("POST", "/v1/account/delete", slow);

  Host& host = Host::attached();
  auto start = std::chrono::steady_clock::now();
  int64_t deleting = host.call<VaultDeleteAccountOp>({});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(error<VaultListItemsOp>(), "vault is locked");
  ok<VaultUnlockOp>({"", local, kPassword});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3800));
  Outcome<VaultDeleteAccountOp> deleted = reply_of<VaultDeleteAccountOp>(deleting);
  EXPECT_EQ(deleted.action, ReplyAction::Success) << deleted.text;
  EXPECT_FALSE(server_->account(kEmail));
  EXPECT_FALSE(fs::exists(first_));
  // The vault opened meanwhile is the open one.
  EXPECT_EQ(ok<VaultDevicesOp>().size(), 1u);
  EXPECT_TRUE(ok<VaultConfirmSecretKeyOp>({kit_secret_key(template_vault().kit)}));
}

// The final sync of a folder import finds the server gone: the import still
// succeeds, and the secrets are pushed by the next sync once it is back.
TEST_F(OpsServer, FolderImportWhileTheServerIsUnreachable) {
  TempDir src;
  std::ofstream(src / "token.txt") << "t0ken";
  std::ofstream(src / "key.pem") << "-----BEGIN KEY-----";
  server_->stop();
  ImportSummary summary = ok<VaultImportDirOp>({src.path(), "hub", "prod", "", false, false});
  EXPECT_EQ(summary.created, 2u);
  EXPECT_EQ(summary.written, (std::vector<ImportWritten>{{"key.pem", 19, "KEY_PEM", "created"},
                                                         {"token.txt", 5, "TOKEN_TXT", "created"}}));
  EXPECT_EQ(ok<VaultListItemsOp>().size(), 2u);

  ASSERT_TRUE(server_->start());
  SyncCounts later = ok<VaultSyncOp>();
  EXPECT_EQ(later.pushed, 2u);
  EXPECT_FALSE(later.offline);
  EXPECT_EQ(ok<VaultImportDirOp>({src.path(), "hub", "prod", "", false, false}).unchanged, 2u);
}

// A server request holds the slot for its whole length: a call that needs the
// vault waits for it, a call that takes no lock does not.
TEST_F(OpsServer, SlowServerRequestHoldsTheSlot) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "needs two workers";
  vault_server::RouteFault slow;
  slow.delay = std::chrono::milliseconds(4000);
  slow.times = 1;
  server_->set_route_fault("GET", "/v1/device/list", slow);

  Host& host = Host::attached();
  auto start = std::chrono::steady_clock::now();
  int64_t devices = host.call<VaultDevicesOp>({});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the devices call has the slot
  int64_t items = host.call<VaultListItemsOp>({});
  int64_t password = host.call<VaultGeneratePasswordOp>({16});
  std::optional<Reply> generated = host.take(password);
  auto generated_at = std::chrono::steady_clock::now();
  std::optional<Reply> items_reply = host.take(items);
  auto items_at = std::chrono::steady_clock::now();
  std::optional<Reply> listed = host.take(devices);
  ASSERT_TRUE(generated && listed && items_reply);
  EXPECT_EQ(listed->action(), 0);
  EXPECT_EQ(items_reply->action(), 0);
  EXPECT_LT(generated_at - start, std::chrono::milliseconds(1000));
  EXPECT_GE(items_at - start, std::chrono::milliseconds(1400)) << "the item list waited for the device list";
}

}  // namespace
