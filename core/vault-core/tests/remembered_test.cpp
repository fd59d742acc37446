// The remembered device on server vaults: sealing the account key for the
// secret store, opening with it, and every reason it stops opening (another
// boot, 14 days, another key, a newer key), on a first and a joined device.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "keys/keys.h"
#include "session/vault.h"
#include "support/server_fixture.h"
#include "support/vault_fixture.h"

using namespace vault_core;
using namespace vault_core::testing;
using error::VaultError;
using keys::SecretText;
using session::KeystoreSecret;
using session::Vault;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kT0 = 1750000000;
constexpr uint64_t kFourteenDays = 1209600;

class Remembered : public ServerFixture {
 protected:
  // A first device (with "totp") and a joined one (without), made once.
  static void SetUpTestSuite() {
    ServerFixture::SetUpTestSuite();
    origin_ = std::make_unique<TempDir>();
    info_ = std::make_unique<AccountInfo>();
    auto a = sign_up(origin_->path() / "first", *info_);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->put_item({{{"name", "remembered note"}}, {}, model::item_type::kSecureNote}));
    ASSERT_TRUE(a->sync());
    auto b = join(origin_->path() / "joined", *info_);
    ASSERT_TRUE(b);
    Vault::lock(std::move(*b));
    Vault::lock(std::move(*a));
  }
  static void TearDownTestSuite() {
    info_.reset();
    origin_.reset();
    ServerFixture::TearDownTestSuite();
  }

  // A copy of one of the suite's devices.
  fs::path copy_of(const char* device) {
    const fs::path dir = dir_.path() / device;
    copy_folder(origin_->path() / device, dir);
    return dir;
  }

  std::optional<Vault> open_at_t0(const fs::path& dir) {
    pin_clock(kT0);
    return std::string(dir.filename()) == "first" ? unlock(dir) : unlock_with_code(dir, info_->email);
  }

  std::optional<KeystoreSecret> remember(Vault& v) {
    auto key = v.seal_for_keystore();
    if (!key) {
      ADD_FAILURE() << "seal_for_keystore failed: " << key.error();
      return std::nullopt;
    }
    return std::move(*key);
  }

  static error::Result<Vault> open_with(const fs::path& dir, const KeystoreSecret& key, uint64_t at) {
    g_pinned_now = at;
    return Vault::unlock_with_wrap(config(dir), key.bytes());
  }

  static inline std::unique_ptr<TempDir> origin_;
  static inline std::unique_ptr<AccountInfo> info_;
  TempDir dir_;
};

TEST_F(Remembered, OpensWithoutPasswordOrLoginForFourteenDaysOfOneBoot) {
  const fs::path dir = copy_of("first");
  auto v = open_at_t0(dir);
  ASSERT_TRUE(v);
  const std::string totp(v->keys().totp_secret.view());
  ASSERT_FALSE(totp.empty());
  auto key = remember(*v);
  ASSERT_TRUE(key);
  Vault::lock(std::move(*v));

  // What the database records beside the sealed key.
  Raw raw((dir / "vault.db").string());
  auto record = raw.texts("SELECT blob FROM wrapped WHERE name = 'device-remember'");
  ASSERT_EQ(record.size(), 1u);
  auto j = nlohmann::json::parse(record[0]);
  EXPECT_EQ(j["boot_id"], "6f1c2b9e-4d7a-4c1e-9a53-0b8e2f7d1c44");
  EXPECT_EQ(j["password_at"], kT0);
  EXPECT_EQ(record[0].rfind(R"({"boot_id":)", 0), 0u);

  // No password, no Secret Key file, no request to the server.
  fs::remove(dir / "device-secret");
  server_->clear_requests();
  for (uint64_t at : {kT0, kT0 + kFourteenDays, kT0 - 3600}) {
    SCOPED_TRACE(at);
    auto opened = open_with(dir, *key, at);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->keys().totp_secret.view(), totp);
    EXPECT_EQ(opened->items().size(), 1u);
    EXPECT_FALSE(opened->client().has_tokens());
    // No session: a sync is Locked before anything is sent.
    auto r = opened->sync();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), VaultError::Locked);
  }
  EXPECT_TRUE(server_->requests().empty());

  auto late = open_with(dir, *key, kT0 + kFourteenDays + 1);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), VaultError::Locked);
}

TEST_F(Remembered, AnotherBootAnotherKeyOrANewerKeyIsLocked) {
  const fs::path dir = copy_of("first");
  auto v = open_at_t0(dir);
  ASSERT_TRUE(v);
  auto first = remember(*v);
  ASSERT_TRUE(first);

  const auto db_before = read_bytes(dir / "vault.db");
  KeystoreSecret wrong = *KeystoreSecret::generate();
  auto r = open_with(dir, wrong, kT0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Locked);
  EXPECT_EQ(read_bytes(dir / "vault.db"), db_before);

  // Remembering again retires the first key.
  auto second = remember(*v);
  ASSERT_TRUE(second);
  r = open_with(dir, *first, kT0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Locked);
  EXPECT_TRUE(open_with(dir, *second, kT0));

  // A reboot: a new boot id, whatever the age; an unreadable one likewise.
  set_boot_id("0d9e41c5-77aa-4b1f-8c2e-5e3a6b7c8d90\n");
  r = open_with(dir, *second, kT0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Locked);
  fs::remove(boot_id_path());
  r = open_with(dir, *second, kT0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Locked);

  // Sealing needs a readable, non-empty boot id.
  auto sealed = v->seal_for_keystore();
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), VaultError::Temporary);
  set_boot_id(" \n\t");
  sealed = v->seal_for_keystore();
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), VaultError::Temporary);
  // The failed seals changed nothing: back on the first boot the second key opens.
  set_boot_id("6f1c2b9e-4d7a-4c1e-9a53-0b8e2f7d1c44");
  EXPECT_TRUE(open_with(dir, *second, kT0));
}

TEST_F(Remembered, DamagedRecordsAreLockedOrIntegrity) {
  const fs::path dir = copy_of("first");
  auto v = open_at_t0(dir);
  ASSERT_TRUE(v);
  auto key = remember(*v);
  ASSERT_TRUE(key);
  Vault::lock(std::move(*v));
  Raw raw((dir / "vault.db").string());
  const std::string good = raw.texts("SELECT blob FROM wrapped WHERE name = 'device-remember'")[0];
  const std::string kid = nlohmann::json::parse(good)["kid"];
  ASSERT_EQ(kid.size(), 32u);
  const std::string boot = R"("boot_id":"6f1c2b9e-4d7a-4c1e-9a53-0b8e2f7d1c44")";
  struct Case {
    const char* name;
    std::string record;
    VaultError error;
  } cases[] = {
      {"not JSON", "{", VaultError::Locked},
      {"empty boot id", R"({"boot_id":"","kid":")" + kid + R"(","password_at":1750000000})", VaultError::Locked},
      {"boot id of another type", R"({"boot_id":7,"kid":")" + kid + R"(","password_at":1750000000})",
       VaultError::Locked},
      {"negative time", "{" + boot + R"(,"kid":")" + kid + R"(","password_at":-1})", VaultError::Locked},
      {"fractional time", "{" + boot + R"(,"kid":")" + kid + R"(","password_at":1750000000.5})", VaultError::Locked},
      {"no time", "{" + boot + R"(,"kid":")" + kid + R"("})", VaultError::Locked},
      {"kid of 31 digits", "{" + boot + R"(,"kid":")" + kid.substr(1) + R"(","password_at":1750000000})",
       VaultError::Integrity},
      {"another kid", "{" + boot + R"(,"kid":")" + std::string(32, '0') + R"(","password_at":1750000000})",
       VaultError::Locked},
      {"an array", "[]", VaultError::Locked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    raw.exec_blob("UPDATE wrapped SET blob = ?1 WHERE name = 'device-remember'", bytes_of(c.record));
    auto r = open_with(dir, *key, kT0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  raw.exec_blob("UPDATE wrapped SET blob = ?1 WHERE name = 'device-remember'", bytes_of(good));
  ASSERT_TRUE(open_with(dir, *key, kT0));
  raw.exec("DELETE FROM wrapped WHERE name = 'device-ask'");
  auto r = open_with(dir, *key, kT0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Locked);
}

TEST_F(Remembered, JoinedDeviceWithoutTotpOpensWithAnEmptySecret) {
  const fs::path dir = copy_of("joined");
  auto v = open_at_t0(dir);
  ASSERT_TRUE(v);
  Raw raw((dir / "vault.db").string());
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM wrapped WHERE name = 'totp'"), 0);
  auto key = remember(*v);
  ASSERT_TRUE(key);
  const auto device = v->keys().device_id;
  Vault::lock(std::move(*v));

  auto opened = open_with(dir, *key, kT0 + 60);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->keys().totp_secret.empty());
  EXPECT_EQ(opened->keys().device_id, device);
  EXPECT_EQ(opened->items().size(), 1u);

  // The password unlock of the same device still wants a typed code.
  pin_clock(kT0);
  auto r = Vault::unlock(config(dir), SecretText(kPassword));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Usage);
  EXPECT_TRUE(unlock_with_code(dir, info_->email));
}

// A device that joined in a folder which held a vault before is a joined
// device like any other: nothing of the old vault decides how it opens.
TEST_F(Remembered, DeviceJoinedOverAnEarlierVaultOpensLikeAnyJoinedDevice) {
  const fs::path dir = dir_.path() / "reused";
  ASSERT_TRUE(Vault::create_local(config(dir), SecretText("the earlier vault's password")));
  pin_clock(kT0);
  auto v = join(dir, *info_);
  ASSERT_TRUE(v);
  auto key = remember(*v);
  ASSERT_TRUE(key);
  Vault::lock(std::move(*v));

  auto r = Vault::unlock(config(dir), SecretText(kPassword));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Usage);
  auto opened = open_with(dir, *key, kT0 + 60);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->keys().totp_secret.empty());
  EXPECT_EQ(opened->items().size(), 1u);
}

}  // namespace
