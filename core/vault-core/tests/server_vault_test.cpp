// Server-mode vaults end to end, through the loopback test server over real
// HTTP at the real Argon2id cost: sign-up and unlock, two devices sharing items,
// revocation, conflicts, offline syncs, token rotation, proofs checked at the
// server, hostile replies, and change-log pages that a hostile server forged,
// reordered, forked or broke.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/totp.h"
#include "keys/keys.h"
#include "model/uuid.h"
#include "secret_key/secret_key.h"
#include "session/vault.h"
#include "store/store.h"
#include "support/server_fixture.h"
#include "support/vault_fixture.h"
#include "text/codec.h"

using namespace vault_core;
using namespace vault_core::testing;
using error::VaultError;
using keys::SecretText;
using model::Uuid;
using session::Vault;
namespace fs = std::filesystem;

namespace {

std::string hex_of(std::span<const uint8_t> b) { return keys::hex(b); }

class ServerVault : public ServerFixture {
 protected:
  // One account for the tests that do not depend on what its log holds.
  static void SetUpTestSuite() {
    ServerFixture::SetUpTestSuite();
    shared_dir_ = std::make_unique<TempDir>();
    shared_ = std::make_unique<AccountInfo>();
    auto v = sign_up(shared_dir_->path(), *shared_);
    ASSERT_TRUE(v);
    Vault::lock(std::move(*v));
  }
  static void TearDownTestSuite() {
    shared_.reset();
    shared_dir_.reset();
    ServerFixture::TearDownTestSuite();
  }

  // A copy of the shared account's first device.
  fs::path shared_copy() {
    copy_folder(shared_dir_->path(), dir_.path() / "shared");
    return dir_.path() / "shared";
  }

  static inline std::unique_ptr<TempDir> shared_dir_;
  static inline std::unique_ptr<AccountInfo> shared_;
  TempDir dir_;
};

// ------------------------------------------------------------------ sign-up

TEST_F(ServerVault, SignUpRegistersTheAccountAndItsFirstDevice) {
  const fs::path a = dir_.path() / "a";
  AccountInfo info;
  auto v = sign_up(a, info);
  ASSERT_TRUE(v);

  auto account = server_->account(info.email);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->account_id, info.account_id.to_string());
  EXPECT_EQ(account->totp_secret, v->keys().totp_secret.view());
  EXPECT_EQ(account->m_kib, 65536u);
  EXPECT_EQ(account->t, 3u);
  EXPECT_EQ(account->p, 4u);
  ASSERT_EQ(account->devices.size(), 1u);
  EXPECT_EQ(account->devices[0].device_id, v->keys().device_id.to_string());
  EXPECT_EQ(account->devices[0].status, "active");
  const keys::PublicKey own = v->engine().seed().public_key();
  EXPECT_EQ(hex_of(account->devices[0].sign_public), hex_of(own));
  EXPECT_TRUE(v->client().has_tokens());

  EXPECT_EQ(read_bytes(a / "device-secret")->size(), 16u);
  EXPECT_EQ(mode_of(a), "server");
  Raw raw((a / "vault.db").string());
  EXPECT_EQ(raw.texts("SELECT server FROM meta")[0], server_->base_url());
  EXPECT_EQ(raw.texts("SELECT email FROM meta")[0], info.email);

  auto log = server_->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/v1/account/signup");
  expect_proofs_verified();
  // Neither the password nor the Secret Key leaves the device.
  const std::string code = info.kit.substr(info.kit.find("secret_key: ") + 12, secret_key::kDisplayCodeChars);
  ASSERT_EQ(code.rfind("QV1-", 0), 0u);
  const auto raw_key = *read_bytes(a / "device-secret");
  expect_never_sent({kPassword, code, text::base64_encode(raw_key), keys::hex(raw_key)});
}

TEST_F(ServerVault, FailedSignUpLeavesOnlyTheFolder) {
  // The e-mail is taken: the server refuses with "signup_failed".
  const fs::path taken = dir_.path() / "taken";
  auto r = Vault::create_account(config(taken), shared_->email, SecretText(kPassword));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::SchemaInvalid);
  EXPECT_TRUE(fs::is_directory(taken));
  EXPECT_TRUE(fs::is_empty(taken));

  // A sign-up reply without a refresh token: Temporary, nothing but the folder.
  vault_server::RouteFault half;
  half.status = 200;
  half.body = R"({"access_token":"a","expires_in":600})";
  server_->set_route_fault("POST", "/v1/account/signup", half);
  const fs::path tokenless = dir_.path() / "tokenless";
  r = Vault::create_account(config(tokenless), fresh_email(), SecretText(kPassword));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Temporary);
  EXPECT_TRUE(fs::is_empty(tokenless));

  // No server: Offline, and again nothing but the folder.
  stop_server();
  const fs::path offline = dir_.path() / "offline";
  r = Vault::create_account(config(offline), fresh_email(), SecretText(kPassword));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Offline);
  EXPECT_TRUE(fs::is_empty(offline));
}

// ------------------------------------------------------------------- unlock

TEST_F(ServerVault, UnlockLogsInWithAComputedOrATypedCode) {
  const fs::path a = shared_copy();
  const uint64_t t = real_now();
  pin_clock(t);
  const std::string secret = server_->account(shared_->email)->totp_secret;

  {
    auto v = unlock(a);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->client().has_tokens());
    EXPECT_EQ(v->keys().totp_secret.view(), secret);
    auto log = server_->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].path, "/v1/account/login/finish");
    auto body = nlohmann::json::parse(log[0].body);
    EXPECT_EQ(body["totp"], *api::totp_code(secret, t));
    EXPECT_EQ(body["device_id"], shared_->first_device.to_string());
  }
  {
    auto v = unlock_with_code(a, shared_->email);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->client().has_tokens());
    EXPECT_TRUE(v->keys().totp_secret.empty());
  }
  expect_proofs_verified();

  // A code of none of the three steps the server accepts is refused.
  std::vector<std::string> near;
  for (int64_t d : {-30, 0, 30})
    near.push_back(*api::totp_code(secret, static_cast<uint64_t>(static_cast<int64_t>(t) + d)));
  std::string wrong = "000000";
  for (int i = 0; std::find(near.begin(), near.end(), wrong) != near.end(); ++i) wrong = std::to_string(100000 + i);
  auto r = Vault::unlock_with_code(config(a), SecretText(kPassword), wrong);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Locked);

  // A wrong password fails before anything is sent.
  server_->clear_requests();
  r = Vault::unlock(config(a), SecretText("not the password"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Integrity);
  EXPECT_TRUE(server_->requests().empty());

  // A server vault does not open without its server.
  stop_server();
  r = Vault::unlock(config(a), SecretText(kPassword));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Offline);
}

TEST_F(ServerVault, AFolderThatHeldALocalVaultBecomesServer) {
  // Sign-up over a local vault.
  const fs::path a = dir_.path() / "a";
  ASSERT_TRUE(Vault::create_local(config(a), SecretText(kPassword)));
  EXPECT_EQ(mode_of(a), "local");
  AccountInfo info;
  auto v = sign_up(a, info);
  ASSERT_TRUE(v);
  Vault::lock(std::move(*v));
  EXPECT_EQ(mode_of(a), "server");
  server_->clear_requests();
  ASSERT_TRUE(unlock(a));
  EXPECT_EQ(count_requests("POST", "/v1/account/login/finish"), 1u);

  // Joining over a local vault.
  const fs::path b = dir_.path() / "b";
  ASSERT_TRUE(Vault::create_local(config(b), SecretText(kPassword)));
  auto joined = join(b, *shared_);
  ASSERT_TRUE(joined);
  Vault::lock(std::move(*joined));
  EXPECT_EQ(mode_of(b), "server");
  server_->clear_requests();
  ASSERT_TRUE(unlock_with_code(b, shared_->email));
  EXPECT_EQ(count_requests("POST", "/v1/account/login/finish"), 1u);
}

// ------------------------------------------------------------ two devices

TEST_F(ServerVault, TwoDevicesSeeEachOthersItems) {
  AccountInfo info;
  auto a = sign_up(dir_.path() / "a", info);
  ASSERT_TRUE(a);
  const Uuid alpha = put_secret(*a, "alpha", "alpha-secret");
  auto r = a->sync();
  ASSERT_TRUE(r) << r.error();
  expect_never_sent({"alpha-secret", kPassword});
  EXPECT_EQ(r->pushed, 1u);
  EXPECT_EQ(r->pulled, 1u);
  EXPECT_EQ(r->conflicts, 0u);
  EXPECT_FALSE(r->offline);

  // The joining device trusts every active device and pulls the log.
  auto b = join(dir_.path() / "b", info);
  ASSERT_TRUE(b);
  EXPECT_EQ(mode_of(dir_.path() / "b"), "server");
  EXPECT_EQ(revealed(*b, alpha, "password"), "alpha-secret");
  auto a_key = b->engine().store().trusted(a->keys().device_id);
  ASSERT_TRUE(a_key && *a_key);
  EXPECT_EQ(hex_of(**a_key), hex_of(a->engine().seed().public_key()));
  EXPECT_NE(b->keys().device_id, a->keys().device_id);
  EXPECT_EQ(b->keys().container_id, a->keys().container_id);
  EXPECT_TRUE(b->keys().totp_secret.empty());

  const Uuid bravo = put_secret(*b, "bravo", "bravo-secret");
  r = b->sync();
  ASSERT_TRUE(r) << r.error();
  expect_never_sent({"bravo-secret", "alpha-secret", kPassword});
  EXPECT_EQ(r->pushed, 1u);
  EXPECT_EQ(r->pulled, 1u);

  // The first device has never seen the second's key: it fetches the list once.
  auto before = a->engine().store().trusted(b->keys().device_id);
  ASSERT_TRUE(before);
  EXPECT_FALSE(*before);
  server_->clear_requests();
  r = a->sync();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->pulled, 1u);
  EXPECT_EQ(count_requests("GET", "/v1/device/list"), 1u);
  auto learned = a->engine().store().trusted(b->keys().device_id);
  ASSERT_TRUE(learned && *learned);
  EXPECT_EQ(hex_of(**learned), hex_of(b->engine().seed().public_key()));
  EXPECT_EQ(revealed(*a, bravo, "password"), "bravo-secret");
  EXPECT_EQ(name_of(*a, bravo), "bravo");

  // Nothing new: nothing moves and the list is not fetched again.
  server_->clear_requests();
  r = a->sync();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pushed + r->pulled + r->conflicts, 0u);
  EXPECT_EQ(count_requests("GET", "/v1/device/list"), 0u);

  // Both items survive a lock and unlock on either device.
  Vault::lock(std::move(*b));
  b = unlock_with_code(dir_.path() / "b", info.email);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->items().size(), 2u);
  EXPECT_EQ(revealed(*b, bravo, "password"), "bravo-secret");
  expect_proofs_verified();
}

TEST_F(ServerVault, RevokedDeviceIsRefusedAndALaterDeviceStillVerifiesItsEntries) {
  AccountInfo info;
  auto a = sign_up(dir_.path() / "a", info);
  ASSERT_TRUE(a);
  auto b = join(dir_.path() / "b", info);
  ASSERT_TRUE(b);
  const Uuid from_b = put_secret(*b, "from-b", "written before the revocation");
  ASSERT_TRUE(b->sync());

  server_->clear_requests();
  auto own = a->revoke_device(a->keys().device_id);
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error(), VaultError::Usage);
  EXPECT_TRUE(server_->requests().empty());

  ASSERT_TRUE(a->revoke_device(b->keys().device_id));
  auto listed = a->devices();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  for (const auto& d : *listed) {
    EXPECT_EQ(d.is_current, d.device_id == a->keys().device_id);
    EXPECT_EQ(d.status, d.device_id == b->keys().device_id ? "revoked" : "active");
  }

  // Every request of the revoked device is refused; its queue stays as it was.
  put_secret(*b, "after", "never sent");
  auto r = b->sync();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::PermissionDenied);
  EXPECT_EQ(queued(*b), 1u);
  auto devices = b->devices();
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error(), VaultError::PermissionDenied);
  Vault::lock(std::move(*b));
  auto again = Vault::unlock_with_code(config(dir_.path() / "b"), SecretText(kPassword), code_for(info.email));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), VaultError::PermissionDenied);

  // A device joining now trusts only the active ones, yet verifies the
  // revoked device's earlier entry with the key the list still gives.
  server_->clear_requests();
  auto c = join(dir_.path() / "c", info);
  ASSERT_TRUE(c);
  EXPECT_EQ(revealed(*c, from_b, "password"), "written before the revocation");
  EXPECT_EQ(count_requests("GET", "/v1/device/list"), 2u);  // the signers, then the one look-up
  auto b_key = c->engine().store().trusted(b->keys().device_id);
  ASSERT_TRUE(b_key && *b_key);

  // The first device had not pulled that entry yet: the same look-up serves it.
  r = a->sync();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(revealed(*a, from_b, "password"), "written before the revocation");
  expect_proofs_verified();
}

// --------------------------------------------------------------- conflicts

TEST_F(ServerVault, ConcurrentEditsOfOneItemRecordAConflict) {
  AccountInfo info;
  auto a = sign_up(dir_.path() / "a", info);
  ASSERT_TRUE(a);
  const Uuid x = *Uuid::now_v7();
  ASSERT_TRUE(store_variable(*a, x, "X", "first"));
  ASSERT_TRUE(a->sync());
  auto b = join(dir_.path() / "b", info);
  ASSERT_TRUE(b);
  ASSERT_EQ(revealed(*b, x, "value"), "first");

  ASSERT_TRUE(store_variable(*a, x, "X", "from a"));
  ASSERT_TRUE(store_variable(*b, x, "X", "from b"));
  auto b_ops = b->engine().store().outbox(b->keys().container_id);
  ASSERT_TRUE(b_ops);
  ASSERT_EQ(b_ops->size(), 1u);

  auto r = a->sync();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pushed, 1u);
  r = b->sync();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->pushed, 0u);
  EXPECT_EQ(r->conflicts, 1u);
  EXPECT_EQ(r->pulled, 1u);
  auto conflicts = b->conflicts();
  ASSERT_TRUE(conflicts);
  ASSERT_EQ(conflicts->size(), 1u);
  EXPECT_EQ((*conflicts)[0], (*b_ops)[0].op_id);
  EXPECT_EQ(queued(*b), 0u);
  // The change that lost drops out; the one the log holds is shown.
  EXPECT_EQ(revealed(*b, x, "value"), "from a");
  auto history = b->history(x);
  ASSERT_TRUE(history);
  EXPECT_EQ(history->size(), 2u);
}

TEST_F(ServerVault, RejectedPushesByReason) {
  struct Case {
    std::optional<std::string> reason;
    bool recorded;
  } cases[] = {{"conflict", true}, {"denied", true}, {"quota", false}, {std::nullopt, false}};
  AccountInfo info;
  auto a = sign_up(dir_.path() / "a", info);
  ASSERT_TRUE(a);
  size_t recorded = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason.value_or("<none>"));
    const Uuid id = put_secret(*a, "rejected", "value");
    auto ops = a->engine().store().outbox(a->keys().container_id);
    ASSERT_TRUE(ops && ops->size() == 1u);
    server_->reject_next_push(c.reason);
    auto r = a->sync();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->pushed, 0u);
    EXPECT_EQ(r->conflicts, 1u);
    EXPECT_EQ(queued(*a), 0u);
    EXPECT_EQ(a->items().count(id), 0u);
    recorded += c.recorded ? 1 : 0;
    auto conflicts = a->conflicts();
    ASSERT_TRUE(conflicts);
    ASSERT_EQ(conflicts->size(), recorded);
    if (c.recorded) {
      EXPECT_NE(std::find(conflicts->begin(), conflicts->end(), (*ops)[0].op_id), conflicts->end());
    }
  }
  EXPECT_TRUE(server_->entries(a->keys().container_id.to_string()).empty());
}

// ----------------------------------------------------------------- offline

TEST_F(ServerVault, OfflineDuringPushOrHeadsIsAReportDuringAPullAnError) {
  AccountInfo info;
  auto a = sign_up(dir_.path() / "a", info);
  ASSERT_TRUE(a);
  auto b = join(dir_.path() / "b", info);
  ASSERT_TRUE(b);
  const std::string container = a->keys().container_id.to_string();

  // The server is down: the report says so and the change stays queued and visible.
  const Uuid one = put_secret(*a, "one", "1");
  stop_server();
  auto r = a->sync();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->offline);
  EXPECT_EQ(r->pushed + r->pulled + r->conflicts, 0u);
  EXPECT_EQ(queued(*a), 1u);
  EXPECT_EQ(name_of(*a, one), "one");
  start_server();
  r = a->sync();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->offline);
  EXPECT_EQ(r->pushed, 1u);
  EXPECT_EQ(queued(*a), 0u);

  // The push arrives, the heads request finds no server: offline after the push.
  put_secret(*a, "two", "2");
  // (The transport retries a dropped reused connection once, so the fault stays until cleared.)
  server_->set_route_fault("GET", "/v1/sync/heads", {.cut = vault_server::RouteFault::Cut::BeforeHead});
  r = a->sync();
  server_->clear_route_faults();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->offline);
  EXPECT_EQ(r->pushed, 1u);
  EXPECT_EQ(r->pulled, 0u);
  EXPECT_EQ(queued(*a), 0u);
  EXPECT_EQ(server_->entries(container).size(), 2u);

  // The connection drops during a page: the error Offline, and nothing of the page is applied.
  auto head_before = b->engine().store().head(b->keys().container_id);
  ASSERT_TRUE(head_before);
  server_->set_route_fault("GET", "/v1/sync/changes", {.cut = vault_server::RouteFault::Cut::BeforeHead});
  r = b->sync();
  server_->clear_route_faults();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Offline);
  auto head_after = b->engine().store().head(b->keys().container_id);
  ASSERT_TRUE(head_after);
  EXPECT_EQ(head_after->seq, head_before->seq);

  // Half a page, then the connection closes: Temporary, nothing applied.
  server_->set_route_fault("GET", "/v1/sync/changes", {.cut = vault_server::RouteFault::Cut::MidBody});
  r = b->sync();
  server_->clear_route_faults();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Temporary);
  EXPECT_EQ(b->engine().store().head(b->keys().container_id)->seq, head_before->seq);

  r = b->sync();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->pulled, 2u);
  EXPECT_EQ(b->items().size(), 2u);
}

// -------------------------------------------------------- hostile change logs

using vault_server::HeadView;
using vault_server::VaultServer;

vault_server::Key32 random_seed() {
  vault_server::Key32 k;
  EXPECT_TRUE(keys::fill_random(k.data(), k.size()));
  return k;
}

struct TamperCase {
  const char* name;
  bool pulled_first;  // the device holds the whole log before the server changes it
  std::function<bool(VaultServer&, const std::string& container, const std::vector<vault_server::EntryView>&)> tamper;
  uint64_t head_after;  // what the device holds of that container afterwards
  VaultError error = VaultError::Integrity;
};

// Six entries by the device itself, served three to a page; each case breaks
// them in one way. A failing page leaves the store exactly as the pages before it left it.
TEST_F(ServerVault, HostileChangeLogPagesApplyNothing) {
  AccountInfo info;
  auto a = sign_up(dir_.path() / "a", info);
  ASSERT_TRUE(a);
  const Uuid own_item = put_secret(*a, "own", "kept");
  ASSERT_TRUE(a->sync());
  const std::string author = a->keys().device_id.to_string();
  vault_server::Key32 seed;
  std::copy(a->engine().seed().bytes().begin(), a->engine().seed().bytes().end(), seed.begin());
  const auto flipped = [](std::array<uint8_t, 32> h) {
    h[7] ^= 0x40;
    return h;
  };
  const auto entry = [&](const std::string& c, const std::string& by, const vault_server::Key32& key) {
    vault_server::ForeignEntry e;
    e.author_device = by;
    e.seed = key;
    e.item_id = Uuid::now_v7()->to_string();
    e.ciphertext = bytes_of("opaque sealed body " + e.item_id);
    return server_->inject_entry(c, e).has_value();
  };

  const TamperCase cases[] = {
      {"forged signature in the first page", false,
       [](VaultServer& s, const std::string& c, auto&) { return s.forge_signature(c, 2); }, 0},
      {"forged signature in the second page", false,
       [](VaultServer& s, const std::string& c, auto&) { return s.forge_signature(c, 5); }, 3},
      {"two entries swapped", false,
       [](VaultServer& s, const std::string& c, auto&) { return s.swap_entries(c, 4, 5); }, 3},
      {"the first two entries swapped", false,
       [](VaultServer& s, const std::string& c, auto&) { return s.swap_entries(c, 1, 2); }, 0},
      {"broken previous hash", false,
       [](VaultServer& s, const std::string& c, auto&) { return s.break_prev_hash(c, 4); }, 3},
      {"broken entry hash", false, [](VaultServer& s, const std::string& c, auto&) { return s.break_entry_hash(c, 1); },
       0},
      {"gap in the numbering", false, [](VaultServer& s, const std::string& c, auto&) { return s.make_seq_gap(c, 5); },
       3},
      {"entry by a device the account does not have", false,
       [&](VaultServer&, const std::string& c, auto&) { return entry(c, Uuid::now_v7()->to_string(), random_seed()); },
       6},
      {"entry in this device's name under another key", false,
       [&](VaultServer&, const std::string& c, auto&) { return entry(c, author, random_seed()); }, 6},
      {"history forked below the device's head, then extended", true,
       [&](VaultServer& s, const std::string& c, auto&) { return s.fork_at(c, 2, seed) && entry(c, author, seed); }, 6},
      {"history forked at the same length", true,
       [&](VaultServer& s, const std::string& c, auto&) { return s.fork_at(c, 5, seed); }, 6},
      {"head hash that no entry has", false,
       [&](VaultServer& s, const std::string& c, const auto& e) {
         return s.override_head(c, HeadView{6, flipped(e[5].entry_hash)});
       },
       3},
      {"head behind the entries served", false,
       [](VaultServer& s, const std::string& c, const auto& e) {
         return s.override_head(c, HeadView{5, e[4].entry_hash});
       },
       3},
      {"head ahead of every entry", false,
       [&](VaultServer& s, const std::string& c, const auto& e) {
         return s.override_head(c, HeadView{9, flipped(e[5].entry_hash)});
       },
       6},
      {"head below the device's", true,
       [](VaultServer& s, const std::string& c, const auto& e) {
         return s.override_head(c, HeadView{4, e[3].entry_hash});
       },
       6},
      {"header size given as text", false,
       [](VaultServer& s, const std::string& c, auto&) {
         return s.patch_entry(c, 4, "/record/header/sizes", nlohmann::json("19"));
       },
       3},
      {"header member added", false,
       [](VaultServer& s, const std::string& c, auto&) {
         return s.patch_entry(c, 1, "/record/header/kid", nlohmann::json("00"));
       },
       0},
      {"signature of 63 bytes", false,
       [](VaultServer& s, const std::string& c, auto&) {
         return s.patch_entry(c, 2, "/record/sig", nlohmann::json(std::string(84, 'A')));
       },
       0, VaultError::Integrity},
      {"record id missing", false,
       [](VaultServer& s, const std::string& c, auto&) { return s.patch_entry(c, 5, "/record_id", std::nullopt); }, 3,
       VaultError::Temporary},
      {"previous hash of 62 digits", false,
       [](VaultServer& s, const std::string& c, auto&) {
         return s.patch_entry(c, 4, "/prev_hash", nlohmann::json(std::string(62, 'a')));
       },
       3, VaultError::SchemaInvalid},
  };

  server_->set_page_size(3);
  for (const TamperCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    const Uuid cid = *Uuid::now_v7();
    const std::string c = cid.to_string();
    ASSERT_TRUE(server_->create_container(info.email, c));
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(entry(c, author, seed));
    if (tc.pulled_first) {
      auto r = a->sync();
      ASSERT_TRUE(r) << r.error();
      ASSERT_EQ(r->pulled, 6u);
    }
    const auto before = server_->entries(c);
    ASSERT_TRUE(tc.tamper(*server_, c, before));

    server_->clear_requests();
    auto r = a->sync();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), tc.error);
    auto head = a->engine().store().head(cid);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->seq, tc.head_after);
    Raw raw((dir_.path() / "a" / "vault.db").string());
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM record WHERE container_id = '" + c + "'"),
              static_cast<int64_t>(tc.head_after));
    if (tc.head_after > 0) {
      EXPECT_EQ(hex_of(head->hash), hex_of(before[tc.head_after - 1].entry_hash));
    }
    // An unknown author costs one look-up of the device list per sync, never more.
    EXPECT_LE(count_requests("GET", "/v1/device/list"), 1u);

    // Out of the way of the cases that follow.
    ASSERT_TRUE(server_->override_head(c, HeadView{head->seq, head->hash}));
  }

  // The device's own container was never touched.
  auto r = a->sync();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(revealed(*a, own_item, "password"), "kept");
  EXPECT_EQ(queued(*a), 0u);
}

// ----------------------------------------------------------- hostile replies

struct Canned {
  const char* name;
  int status;
  std::string body;
  VaultError error;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers = {};
};

vault_server::RouteFault canned(const Canned& c) {
  vault_server::RouteFault f;
  f.status = c.status;
  f.body = c.body;
  f.content_type = c.content_type;
  f.headers = c.headers;
  return f;
}

TEST_F(ServerVault, HostileLoginRepliesOpenNothing) {
  const fs::path a = shared_copy();
  const std::string keyset = R"("keyset":"AAAA")";
  const Canned cases[] = {
      {"tokens without keyset", 200, R"({"access_token":"t","expires_in":600,"refresh_token":"r"})",
       VaultError::Temporary},
      {"token with a line break", 200, R"({"access_token":"t\r\nx-injected: 1",)" + keyset + R"(,"refresh_token":"r"})",
       VaultError::Temporary},
      {"token of another type", 200, R"({"access_token":7,)" + keyset + R"(,"refresh_token":"r"})",
       VaultError::Temporary},
      {"keyset not base64", 200, R"({"access_token":"t","keyset":"*","refresh_token":"r"})", VaultError::Temporary},
      {"an array", 200, "[]", VaultError::Temporary},
      {"not JSON", 200, "<html>hello</html>", VaultError::Temporary, "text/html"},
      {"empty body", 200, "", VaultError::Temporary},
      {"deeply nested", 200, std::string(100000, '['), VaultError::Temporary},
      {"refused device", 403, R"({"error":"denied"})", VaultError::PermissionDenied},
      {"refused login", 401, R"({"error":"login_failed"})", VaultError::Locked},
      {"unknown error word", 400, R"({"error":"LOGIN_FAILED"})", VaultError::Temporary},
      {"server error page", 500, "<h1>oops</h1>", VaultError::Temporary, "text/html"},
      {"redirect to another host",
       307,
       "",
       VaultError::Offline,
       "text/plain",
       {{"Location", "http://192.0.2.1/v1/account/login/finish"}}},
  };
  const auto db_before = read_bytes(a / "vault.db");
  for (const Canned& c : cases) {
    SCOPED_TRACE(c.name);
    server_->set_route_fault("POST", "/v1/account/login/finish", canned(c));
    auto r = Vault::unlock(config(a), SecretText(kPassword));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(read_bytes(a / "vault.db"), db_before);
  server_->clear_route_faults();
  EXPECT_TRUE(unlock(a));
}

TEST_F(ServerVault, HostileSyncRepliesHalfApplyNothing) {
  AccountInfo info;
  auto a = sign_up(dir_.path() / "a", info);
  ASSERT_TRUE(a);
  auto b = join(dir_.path() / "b", info);
  ASSERT_TRUE(b);
  const Uuid from_b = put_secret(*b, "from-b", "b");
  ASSERT_TRUE(b->sync());
  const std::string own = a->keys().container_id.to_string();

  // Replies to a push: the queue stays exactly as it was.
  put_secret(*a, "queued", "q");
  const Canned push_cases[] = {
      {"accepted op without seq", 200, R"({"accepted":[{"op_id":"not an id"}],"rejected":[]})", VaultError::Temporary},
      {"no rejected member", 200, R"({"accepted":[]})", VaultError::Temporary},
      {"accepted of another type", 200, R"({"accepted":{},"rejected":[]})", VaultError::Temporary},
      {"huge version", 200, R"({"accepted":[{"op_id":"x","seq":1e400,"version":1}],"rejected":[]})",
       VaultError::Temporary},
      {"refused", 403, R"({"error":"denied"})", VaultError::PermissionDenied},
      {"server error", 500, "busy", VaultError::Temporary, "text/plain"},
  };
  for (const Canned& c : push_cases) {
    SCOPED_TRACE(c.name);
    server_->set_route_fault("POST", "/v1/sync/push", canned(c));
    auto r = a->sync();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(queued(*a), 1u);
  }
  server_->clear_route_faults();
  ASSERT_TRUE(a->sync());
  ASSERT_EQ(queued(*a), 0u);

  // Replies while pulling the other device's newer entry: the store keeps its head.
  put_secret(*b, "newer", "n");
  ASSERT_TRUE(b->sync());
  const std::string new_hash = keys::hex(server_->head(own)->hash);
  const uint64_t seq = server_->head(own)->seq;
  const uint64_t held = a->engine().store().head(a->keys().container_id)->seq;
  ASSERT_LT(held, seq);
  struct Pull {
    const char* method;
    const char* path;
    Canned reply;
  };
  const std::string head_member = R"("head":{"hash":")" + new_hash + R"(","seq":)" + std::to_string(seq) + "}";
  const Pull pull_cases[] = {
      {"GET", "/v1/sync/heads", {"heads of another type", 200, R"({"heads":{}})", VaultError::Temporary}},
      {"GET",
       "/v1/sync/heads",
       {"negative seq", 200, R"({"heads":[{"container_id":")" + own + R"(","hash":"","seq":-1}]})",
        VaultError::Temporary}},
      {"GET",
       "/v1/sync/heads",
       {"short hash", 200, R"({"heads":[{"container_id":")" + own + R"(","hash":"abcd","seq":3}]})",
        VaultError::SchemaInvalid}},
      {"GET",
       "/v1/sync/changes",
       {"entries of another type", 200, R"({"entries":"x",)" + head_member + "}", VaultError::Temporary}},
      {"GET", "/v1/sync/changes", {"empty page", 200, R"({"entries":[],)" + head_member + "}", VaultError::Integrity}},
      {"GET", "/v1/sync/changes", {"truncated JSON", 200, R"({"entries":[{"seq":)", VaultError::Temporary}},
      {"GET", "/v1/sync/changes", {"unknown container", 403, R"({"error":"denied"})", VaultError::PermissionDenied}},
  };
  for (const Pull& c : pull_cases) {
    SCOPED_TRACE(c.reply.name);
    server_->set_route_fault(c.method, c.path, canned(c.reply));
    auto r = a->sync();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.reply.error);
    server_->clear_route_faults();
    EXPECT_EQ(a->engine().store().head(a->keys().container_id)->seq, held);
  }

  // The device list behind an unknown author (a third device the first has
  // never seen): a list that does not give the key fails the page; a list that
  // names this device under another key changes nothing of its own trust.
  auto c3 = join(dir_.path() / "c", info);
  ASSERT_TRUE(c3);
  const Uuid from_c = put_secret(*c3, "from-c", "c");
  ASSERT_TRUE(c3->sync());
  const uint64_t last = server_->head(own)->seq;
  const std::string c_id = c3->keys().device_id.to_string();
  const std::string c_key = text::base64_encode(c3->engine().seed().public_key());
  keys::Ed25519Secret stranger = *keys::Ed25519Secret::generate();
  const std::string stranger_key = text::base64_encode(stranger.public_key());
  const std::string a_id = a->keys().device_id.to_string();
  const Canned list_cases[] = {
      {"key not base64", 200, R"({"devices":[{"device_id":")" + c_id + R"(","sign_public":"!!","status":"active"}]})",
       VaultError::Integrity},
      {"key of 31 bytes", 200,
       R"({"devices":[{"device_id":")" + c_id + R"(","sign_public":")" + std::string(40, 'A') + R"=(A="}]})=",
       VaultError::Integrity},
      {"list refused", 500, "no", VaultError::Integrity, "text/plain"},
      {"author missing", 200, R"({"devices":[]})", VaultError::Integrity},
  };
  for (const Canned& c : list_cases) {
    SCOPED_TRACE(c.name);
    server_->set_route_fault("GET", "/v1/device/list", canned(c));
    auto r = a->sync();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(a->engine().store().head(a->keys().container_id)->seq, held);
    auto t = a->engine().store().trusted(c3->keys().device_id);
    ASSERT_TRUE(t);
    EXPECT_FALSE(*t);
  }
  server_->set_route_fault("GET", "/v1/device/list",
                           canned({"own key replaced", 200,
                                   R"({"devices":[{"device_id":")" + a_id + R"(","sign_public":")" + stranger_key +
                                       R"(","status":"active"},{"device_id":")" + c_id + R"(","sign_public":")" +
                                       c_key + R"(","status":"active"}]})",
                                   VaultError::Temporary}));
  auto r = a->sync();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->pulled, last - held);
  auto own_key = a->engine().store().trusted(a->keys().device_id);
  ASSERT_TRUE(own_key && *own_key);
  EXPECT_EQ(hex_of(**own_key), hex_of(a->engine().seed().public_key()));
  EXPECT_EQ(revealed(*a, from_b, "password"), "b");
  EXPECT_EQ(revealed(*a, from_c, "password"), "c");
}

// ------------------------------------------------------------------ tokens

TEST_F(ServerVault, ShortLivedTokensAreRefreshedAlongTheWay) {
  AccountInfo info;
  server_->set_expires_in(0);
  auto a = sign_up(dir_.path() / "a", info);
  ASSERT_TRUE(a);
  put_secret(*a, "one", "1");
  server_->clear_requests();
  auto r = a->sync();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->pushed, 1u);
  // Every authenticated call found its token about to expire and rotated it first.
  EXPECT_EQ(count_requests("POST", "/v1/session/refresh"), 3u);  // push, heads, changes
  EXPECT_EQ(count_requests("POST", "/v1/sync/push"), 1u);
  for (const auto& q : server_->requests()) EXPECT_EQ(q.status, 200) << q.path;
  expect_proofs_verified();

  // A server that stops answering refreshes: the sync fails, nothing is lost.
  put_secret(*a, "two", "2");
  vault_server::RouteFault f;
  f.status = 401;
  f.body = R"({"error":"unauthorized"})";
  server_->set_route_fault("POST", "/v1/session/refresh", f);
  r = a->sync();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Locked);
  EXPECT_EQ(queued(*a), 1u);
  EXPECT_EQ(count_requests("POST", "/v1/sync/push"), 1u);
}

}  // namespace
