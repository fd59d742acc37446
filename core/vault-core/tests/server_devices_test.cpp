// Joining a device and managing the account's devices through the loopback
// test server: the join's refusals and its cost bound, the joined device's
// unlock, the device list, approval, and deleting the account with its folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/crypto.h"
#include "crypto/kdf.h"
#include "emergency_kit/emergency_kit.h"
#include "keys/keys.h"
#include "keyset/keyset.h"
#include "model/uuid.h"
#include "session/internal.h"
#include "session/vault.h"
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

class ServerDevices : public ServerFixture {
 protected:
  // One account with its first device, for the tests that only add devices to it.
  static void SetUpTestSuite() {
    ServerFixture::SetUpTestSuite();
    first_dir_ = std::make_unique<TempDir>();
    shared_ = std::make_unique<AccountInfo>();
    auto v = sign_up(first_dir_->path(), *shared_);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->put_item({{{"name", "shared item"}}, {}, model::item_type::kSecureNote}));
    ASSERT_TRUE(v->sync());
    Vault::lock(std::move(*v));
  }
  static void TearDownTestSuite() {
    shared_.reset();
    first_dir_.reset();
    ServerFixture::TearDownTestSuite();
  }

  static inline std::unique_ptr<TempDir> first_dir_;
  static inline std::unique_ptr<AccountInfo> shared_;
  TempDir dir_;
};

std::string kdf_reply(uint64_t m, uint64_t t, uint64_t p) {
  return nlohmann::json{{"kdf", {{"alg", "argon2id"}, {"m_kib", m}, {"p", p}, {"t", t}}}}.dump();
}

// ---------------------------------------------------------------- joining

TEST_F(ServerDevices, JoinedDeviceHoldsTheAccountAndNeedsATypedCode) {
  const fs::path b = dir_.path() / "b";
  auto v = join(b, *shared_);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->items().size(), 1u);
  EXPECT_TRUE(v->client().has_tokens());
  EXPECT_EQ(v->keys().account_id, shared_->account_id);

  // The folder: Secret Key, five records and no "totp"; the server's cost; no salt.
  EXPECT_EQ(file_mode(b / "device-secret"), 0600u);
  Raw raw((b / "vault.db").string());
  EXPECT_EQ(raw.texts("SELECT name FROM wrapped ORDER BY name"),
            (std::vector<std::string>{"ask", "cmk", "csk", "layout", "sign"}));
  EXPECT_EQ(raw.scalar("SELECT kdf_m FROM meta"), 65536);
  EXPECT_EQ(raw.scalar("SELECT kdf_p FROM meta"), 4);
  EXPECT_EQ(raw.texts("SELECT server FROM meta")[0], server_->base_url());
  EXPECT_EQ(raw.column("SELECT auth_salt FROM meta")[0], std::vector<uint8_t>(16, 0));

  // The server lists it as active, with the signing key that also signs its proofs.
  auto account = server_->account(shared_->email);
  ASSERT_TRUE(account);
  bool listed = false;
  for (const auto& d : account->devices) {
    if (d.device_id != v->keys().device_id.to_string()) continue;
    listed = true;
    EXPECT_EQ(d.status, "active");
    EXPECT_EQ(keys::hex(d.sign_public), keys::hex(v->engine().seed().public_key()));
  }
  EXPECT_TRUE(listed);
  expect_proofs_verified();
  Vault::lock(std::move(*v));

  // Without a "totp" record the password alone is not enough, and nothing is sent.
  server_->clear_requests();
  auto r = Vault::unlock(config(b), SecretText(kPassword));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Usage);
  EXPECT_TRUE(server_->requests().empty());
  auto opened = unlock_with_code(b, shared_->email);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->keys().totp_secret.empty());
  EXPECT_EQ(opened->items().size(), 1u);
}

TEST_F(ServerDevices, MalformedJoinInputIsUsageBeforeAnyRequest) {
  std::string bad_kit = shared_->kit;
  // One character of the Secret Key line changed: its checksum no longer holds.
  size_t at = bad_kit.find("secret_key:");
  ASSERT_NE(at, std::string::npos);
  size_t pos = bad_kit.find_first_of("ABCDEFGHJKLMNPQRSTVWXYZ23456789", at + 16);
  ASSERT_NE(pos, std::string::npos);
  bad_kit[pos] = bad_kit[pos] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string email, kit, code;
  } cases[] = {
      {"five digits", shared_->email, shared_->kit, "12345"},    {"a letter", shared_->email, shared_->kit, "12a456"},
      {"seven digits", shared_->email, shared_->kit, "1234567"}, {"no @", "user.example.test", shared_->kit, "123456"},
      {"kit checksum", shared_->email, bad_kit, "123456"},       {"no kit", shared_->email, "", "123456"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path b = dir_.path() / "b";
    auto r = Vault::join_with_kit(config(b), c.email, SecretText(kPassword), c.kit, c.code);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), VaultError::Usage);
    EXPECT_FALSE(fs::exists(b));
  }
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(ServerDevices, RefusedJoinsWriteNothing) {
  const fs::path b = dir_.path() / "b";
  // A wrong password or a wrong code: the server refuses the enrolment.
  auto r = Vault::join_with_kit(config(b), shared_->email, SecretText("wrong"), shared_->kit, code_for(shared_->email));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Locked);
  std::string code = code_for(shared_->email, 3600);
  r = Vault::join_with_kit(config(b), shared_->email, SecretText(kPassword), shared_->kit, code);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Locked);
  // An unknown account.
  r = Vault::join_with_kit(config(b), fresh_email(), SecretText(kPassword), shared_->kit, code);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Locked);
  EXPECT_FALSE(fs::exists(b));

  // The server takes the enrolment but hands over another account's keyset:
  // it does not open, and nothing reaches the folder.
  TempDir other_dir;
  AccountInfo other;
  ASSERT_TRUE(sign_up(other_dir.path(), other));
  const std::string foreign = text::base64_encode(server_->account(other.email)->keyset);
  vault_server::RouteFault swap;
  swap.edit = [foreign](nlohmann::json& j) { j["keyset"] = foreign; };
  server_->set_route_fault("POST", "/v1/device/enrol/start", swap);
  r = try_join(b, *shared_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Integrity);
  EXPECT_FALSE(fs::exists(b));

  // Keysets that are not one.
  for (const char* keyset : {"AAAA", "*", ""}) {
    SCOPED_TRACE(keyset);
    vault_server::RouteFault bad;
    bad.edit = [keyset](nlohmann::json& j) { j["keyset"] = keyset; };
    server_->set_route_fault("POST", "/v1/device/enrol/start", bad);
    r = try_join(b, *shared_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string_view(keyset) == "*" ? VaultError::Temporary : VaultError::Integrity);
    EXPECT_FALSE(fs::exists(b));
  }
}

// open_keyset on its own, over the shared account's keyset as the server keeps it.
TEST_F(ServerDevices, OpenKeysetOpensOnlyWithItsOwnKeyAndAsk) {
  auto account = server_->account(shared_->email);
  ASSERT_TRUE(account);
  auto kit = emergency_kit::EmergencyKit::parse_printable(shared_->kit);
  ASSERT_TRUE(kit);
  const crypto::KdfParams kdf{static_cast<uint32_t>(account->m_kib), static_cast<uint32_t>(account->t),
                              static_cast<uint32_t>(account->p)};
  auto uk = crypto::derive_unlock(kPassword, kit->secret_key.bytes(), kit->account_id.bytes, kdf);
  ASSERT_TRUE(uk);
  const std::vector<uint8_t>& keyset = account->keyset;

  auto opened = session::open_keyset(kit->account_id, uk->auk.bytes(), keyset);
  ASSERT_TRUE(opened);
  auto parts = keyset::decode_keyset(keyset);
  ASSERT_TRUE(parts);
  EXPECT_TRUE(std::equal(opened->ask_kid.begin(), opened->ask_kid.end(), parts->ask.data() + 3));
  EXPECT_EQ(opened->ask_envelope, std::vector<uint8_t>(parts->ask.data(), parts->ask.data() + parts->ask.size()));

  // Another password's key.
  auto other = crypto::derive_unlock("another password", kit->secret_key.bytes(), kit->account_id.bytes, kdf);
  ASSERT_TRUE(other);
  auto r = session::open_keyset(kit->account_id, other->auk.bytes(), keyset);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Integrity);

  auto with_ask = [&](std::span<const uint8_t> ask) {
    keyset::KeysetParts p{keys::SecretBytes(ask), parts->cmk.clone(), parts->csk.clone(), parts->layout.clone()};
    auto bytes = keyset::encode_keyset(p);
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : std::vector<uint8_t>{};
  };
  // A first envelope one byte short of the smallest one.
  const std::vector<uint8_t> short_ask(parts->ask.data(), parts->ask.data() + crypto::kEnvelopeMin - 1);
  r = session::open_keyset(kit->account_id, uk->auk.bytes(), with_ask(short_ask));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Integrity);

  // The same ASK sealed again under the same key, but with another key id: it
  // opens on its own, and the records sealed under the ASK's real id do not.
  aad::Id16 other_kid = opened->ask_kid;
  other_kid[0] ^= 0x5A;
  aad::Aad aad;
  aad.kid = other_kid;
  aad.purpose = aad::kAccountSecret;
  aad.object_id = kit->account_id.bytes;
  aad.object_version = 1;
  aad.name = "ask";
  auto resealed = crypto::seal(uk->auk.bytes(), aad, opened->ask.bytes());
  ASSERT_TRUE(resealed);
  r = session::open_keyset(kit->account_id, uk->auk.bytes(), with_ask(resealed->to_bytes()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Integrity);
  // Sealed again with the real id, it opens: the refusal above was the id alone.
  aad.kid = opened->ask_kid;
  resealed = crypto::seal(uk->auk.bytes(), aad, opened->ask.bytes());
  ASSERT_TRUE(resealed);
  EXPECT_TRUE(session::open_keyset(kit->account_id, uk->auk.bytes(), with_ask(resealed->to_bytes())));
}

TEST_F(ServerDevices, ServerReportedCostBeyondTheBoundIsLockedWithoutDeriving) {
  struct Case {
    uint64_t m, t, p;
    VaultError error;
  } cases[] = {
      {4u * 1024 * 1024 + 1, 3, 4, VaultError::Locked},
      {65536, 65, 4, VaultError::Locked},
      {65536, 3, 65, VaultError::Locked},
      {65536, 3, 0, VaultError::Locked},                 // refused by the derivation itself
      {uint64_t{1} << 32, 3, 4, VaultError::Temporary},  // not even a cost
  };
  const fs::path b = dir_.path() / "b";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + "/" + std::to_string(c.t) + "/" + std::to_string(c.p));
    server_->clear_requests();
    vault_server::RouteFault f;
    f.status = 200;
    f.body = kdf_reply(c.m, c.t, c.p);
    server_->set_route_fault("POST", "/v1/account/login/start", f);
    auto started = std::chrono::steady_clock::now();
    auto r = try_join(b, *shared_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // Deriving at any of these costs would take seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    EXPECT_EQ(count_requests("POST", "/v1/device/enrol/start"), 0u);
    EXPECT_FALSE(fs::exists(b));
  }

  // Within the bound the key is derived and the enrolment is asked for (the
  // account's real cost differs, so the server refuses it).
  server_->clear_requests();
  vault_server::RouteFault f;
  f.status = 200;
  f.body = kdf_reply(65536, 3, 64);
  server_->set_route_fault("POST", "/v1/account/login/start", f);
  auto r = try_join(b, *shared_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Locked);
  EXPECT_EQ(count_requests("POST", "/v1/device/enrol/start"), 1u);
}

TEST_F(ServerDevices, SignersThatAreNotUsableFailTheJoinAfterTheFolderIsWritten) {
  keys::Ed25519Secret stranger = *keys::Ed25519Secret::generate();
  struct Case {
    const char* name;
    std::string key;
    VaultError error;
  } cases[] = {
      {"key of 31 bytes", std::string(40, 'A') + "A=", VaultError::Temporary},
      // 32 bytes that decode to no curve point (y = 2 has no x).
      {"not a point", text::base64_encode(std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       VaultError::Integrity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path b = dir_.path() / c.name;
    vault_server::RouteFault f;
    f.status = 200;
    f.body =
        nlohmann::json{
            {"devices", {{{"device_id", Uuid::now_v7()->to_string()}, {"sign_public", c.key}, {"status", "active"}}}}}
            .dump();
    server_->set_route_fault("GET", "/v1/device/list", f);
    auto r = try_join(b, *shared_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // What was written stays; the server keeps the enrolment.
    EXPECT_EQ(read_bytes(b / "device-secret")->size(), 16u);
    EXPECT_TRUE(fs::exists(b / "vault.db"));
  }
}

// ---------------------------------------------------------------- devices

TEST_F(ServerDevices, DeviceListMarksThisDeviceAndApprovesPendingOnes) {
  AccountInfo info;
  auto a = sign_up(dir_.path() / "a", info);
  ASSERT_TRUE(a);
  auto b = join(dir_.path() / "b", info);
  ASSERT_TRUE(b);
  const std::string pending = Uuid::now_v7()->to_string();
  vault_server::DeviceRecord rec;
  rec.device_id = pending;
  rec.status = "pending";
  rec.sign_public = {};
  rec.created_at = "2024-05-01T10:00:00Z";
  ASSERT_TRUE(server_->add_device(info.email, rec));

  auto listed = b->devices();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  size_t current = 0;
  for (const auto& d : *listed) {
    current += d.is_current ? 1 : 0;
    EXPECT_EQ(d.is_current, d.device_id == b->keys().device_id);
    if (d.device_id.to_string() == pending) {
      EXPECT_EQ(d.status, "pending");
      EXPECT_EQ(d.created_at, "2024-05-01T10:00:00Z");
    }
  }
  EXPECT_EQ(current, 1u);
  EXPECT_EQ((*listed)[0].device_id, a->keys().device_id);  // the server's order

  server_->clear_requests();
  ASSERT_TRUE(a->approve_device(*Uuid::parse(pending)));
  auto log = server_->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].body, R"({"enrol_id":")" + pending + R"("})");
  auto account = server_->account(info.email);
  EXPECT_EQ(account->devices.back().status, "active");
  // Nothing pending under that id any more.
  auto again = a->approve_device(*Uuid::parse(pending));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), VaultError::Temporary);
  expect_proofs_verified();
}

TEST_F(ServerDevices, LocalVaultListsItselfAndSendsNothing) {
  auto created = Vault::create_local(config(dir_.path() / "local"), SecretText(kPassword));
  ASSERT_TRUE(created);
  auto listed = created->vault.devices();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].device_id, created->vault.keys().device_id);
  EXPECT_EQ((*listed)[0].status, "active");
  EXPECT_EQ((*listed)[0].created_at, "");
  EXPECT_TRUE((*listed)[0].is_current);
  // A local vault's client has no session, so the request is never sent.
  auto revoked = created->vault.revoke_device(*Uuid::now_v7());
  ASSERT_FALSE(revoked);
  EXPECT_EQ(revoked.error(), VaultError::Locked);
  EXPECT_TRUE(server_->requests().empty());
}

// ---------------------------------------------------------- delete account

const char* const kOwnFiles[] = {"vault.db",      "vault.db-journal", "vault.db-wal",    "vault.db-shm",
                                 "device-secret", "audit.log",        "telemetry-opt-in"};

void add_side_files(const fs::path& dir) {
  for (const char* name : {"vault.db-journal", "audit.log", "telemetry-opt-in"}) {
    if (!fs::exists(dir / name)) write_bytes(dir / name, bytes_of("x"));
  }
}

TEST_F(ServerDevices, DeleteAccountRemovesOnlyTheVaultsOwnFiles) {
  // A folder that also holds something of the person's keeps it, and stays.
  const fs::path a = dir_.path() / "a";
  AccountInfo info;
  auto v = sign_up(a, info);
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->seal_for_keystore());
  add_side_files(a);
  write_bytes(a / "notes.txt", bytes_of("mine"));
  fs::create_directories(a / "projects");
  ASSERT_TRUE(Vault::delete_account(std::move(*v)));
  EXPECT_FALSE(server_->account(info.email));
  for (const char* name : kOwnFiles) EXPECT_FALSE(fs::exists(a / name)) << name;
  EXPECT_EQ(read_text(a / "notes.txt"), "mine");
  EXPECT_TRUE(fs::is_directory(a / "projects"));

  // A folder left empty goes.
  const fs::path b = dir_.path() / "b";
  AccountInfo second;
  v = sign_up(b, second);
  ASSERT_TRUE(v);
  add_side_files(b);
  ASSERT_TRUE(Vault::delete_account(std::move(*v)));
  EXPECT_FALSE(server_->account(second.email));
  EXPECT_FALSE(fs::exists(b));
}

// Once the server has deleted the account, a file that cannot be removed does
// not undo that: the delete succeeds and the folder keeps what it could not lose.
TEST_F(ServerDevices, DeleteAccountSucceedsWhenTheFolderCannotBeRemoved) {
  const fs::path a = dir_.path() / "a";
  AccountInfo info;
  auto v = sign_up(a, info);
  ASSERT_TRUE(v);
  // A non-empty directory where one of the vault's own files would be.
  fs::remove(a / "telemetry-opt-in");
  fs::create_directories(a / "telemetry-opt-in" / "inside");
  ASSERT_TRUE(Vault::delete_account(std::move(*v)));
  EXPECT_FALSE(server_->account(info.email));
  EXPECT_FALSE(fs::exists(a / "vault.db"));
  EXPECT_FALSE(fs::exists(a / "device-secret"));
  EXPECT_TRUE(fs::is_directory(a / "telemetry-opt-in" / "inside"));
}

TEST_F(ServerDevices, FailedServerDeleteKeepsEverything) {
  const fs::path a = dir_.path() / "a";
  AccountInfo info;
  auto v = sign_up(a, info);
  ASSERT_TRUE(v);
  const auto before = read_bytes(a / "device-secret");

  vault_server::RouteFault f;
  f.status = 500;
  f.body = R"({"error":"storage"})";
  server_->set_route_fault("POST", "/v1/account/delete", f);
  auto r = Vault::delete_account(std::move(*v));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Temporary);
  EXPECT_EQ(read_bytes(a / "device-secret"), before);
  EXPECT_TRUE(fs::exists(a / "vault.db"));
  EXPECT_TRUE(server_->account(info.email));

  server_->clear_route_faults();
  v = unlock(a);
  ASSERT_TRUE(v);
  stop_server();
  r = Vault::delete_account(std::move(*v));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Offline);
  EXPECT_TRUE(fs::exists(a / "vault.db"));
  start_server();

  // After all that the account still opens and deletes.
  v = unlock(a);
  ASSERT_TRUE(v);
  ASSERT_TRUE(Vault::delete_account(std::move(*v)));
  EXPECT_FALSE(fs::exists(a));
}

TEST_F(ServerDevices, LocalDeleteSendsNothingAndNeverRemovesHome) {
  const fs::path a = dir_.path() / "a";
  auto created = Vault::create_local(config(a), SecretText(kPassword));
  ASSERT_TRUE(created);
  ASSERT_TRUE(created->vault.sync());  // writes audit.log
  ASSERT_TRUE(Vault::delete_account(std::move(created->vault)));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(server_->requests().empty());

  // The same in a folder that is $HOME: emptied of the vault, kept itself.
  const fs::path home = dir_.path() / "home";
  created = Vault::create_local(config(home), SecretText(kPassword));
  ASSERT_TRUE(created);
  const char* old = std::getenv("HOME");
  const std::string saved = old ? old : "";
  ::setenv("HOME", home.c_str(), 1);
  auto r = Vault::delete_account(std::move(created->vault));
  if (old) ::setenv("HOME", saved.c_str(), 1);
  else ::unsetenv("HOME");
  ASSERT_TRUE(r);
  EXPECT_TRUE(fs::is_directory(home));
  EXPECT_TRUE(fs::is_empty(home));
}

}  // namespace
