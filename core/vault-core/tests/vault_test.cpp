// The local vault end to end, on real folders and SQLite files with the real
// Argon2id cost: creation and its records, items, lock and unlock, local sync
// with its audit chain, conflicts, the folder-import upsert, damaged stores and
// the check that nothing secret reaches the disk unsealed.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "aad/aad.h"
#include "api/http_client.h"
#include "api/totp.h"
#include "crypto/crypto.h"
#include "crypto/kdf.h"
#include "keys/keys.h"
#include "model/item_type.h"
#include "model/uuid.h"
#include "secret_key/secret_key.h"
#include "session/internal.h"
#include "session/vault.h"
#include "store/store.h"
#include "support/vault_fixture.h"

#include <nlohmann/json.hpp>

using namespace vault_core;
using error::VaultError;
using keys::SecretText;
using model::Uuid;
using session::Config;
using session::ImportedSecret;
using session::ItemDraft;
using session::Overview;
using session::UpsertOutcome;
using session::Vault;
using vault_core::testing::bytes_of;
using vault_core::testing::contains;
using vault_core::testing::copy_folder;
using vault_core::testing::Raw;
using vault_core::testing::read_bytes;
using vault_core::testing::read_text;
using vault_core::testing::TempDir;
using vault_core::testing::write_bytes;
namespace fs = std::filesystem;

namespace {

constexpr char kPassword[] = "Tr0ub4dor & 3 horses, unlocked";

Config config_for(const fs::path& dir) {
  Config c;  // the real cost: 65536 KiB, 3 passes, 4 lanes
  c.data_dir = dir.string();
  return c;
}

std::string to_hex(std::span<const uint8_t> b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t x : b) {
    out.push_back(digits[x >> 4]);
    out.push_back(digits[x & 15]);
  }
  return out;
}

// SHA-256 computed here with libsodium, apart from the code under test.
std::string sha256_hex(std::string_view s) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  return to_hex({d, sizeof d});
}

// Checks every line of an audit log against its chain; returns the messages.
std::vector<std::string> verified_audit(const std::string& content) {
  std::vector<std::string> messages;
  size_t at = 0;
  while (at < content.size()) {
    size_t end = content.find('\n', at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "audit line without line feed";
      break;
    }
    std::string line = content.substr(at, end + 1 - at);
    if (line.size() < 66 || line[64] != ' ') {
      ADD_FAILURE() << "bad audit line: " << line;
      break;
    }
    std::string digest = line.substr(0, 64), message = line.substr(65);
    EXPECT_EQ(digest, sha256_hex(content.substr(0, at) + message)) << "line " << messages.size();
    messages.push_back(message);
    at = end + 1;
  }
  return messages;
}

ItemDraft make_draft(model::item_type::ItemType type, std::string name,
                     std::map<std::string, std::string> secrets = {}) {
  ItemDraft d;
  d.item_type = type;
  d.overview["name"] = std::move(name);
  for (auto& [k, v] : secrets) d.secrets.emplace(k, SecretText(v));
  return d;
}

std::map<std::string, keys::SecretBytes> one_secret(std::string_view key, std::string_view value) {
  std::map<std::string, keys::SecretBytes> m;
  m.emplace(std::string(key), keys::SecretBytes(bytes_of(value)));
  return m;
}

std::string revealed(const Vault& v, const Uuid& id, std::string_view field) {
  auto r = v.reveal_field(id, field);
  if (!r) return "<" + std::string(error::display(r.error())) + ">";
  return std::string(r->view());
}

std::vector<Uuid> listed_ids(const Vault& v) {
  std::vector<Uuid> ids;
  for (const auto& l : v.list_items()) ids.push_back(l.id);
  return ids;
}

Uuid uuid_with_first_byte(uint8_t first) {
  Uuid u = *Uuid::now_v7();
  u.bytes[0] = first;
  return u;
}

// What the suite keeps of the one vault it creates.
struct Origin {
  TempDir dir;
  Uuid account_id;
  std::vector<uint8_t> secret_key;
  std::string display_code;
  std::string totp_secret;
};

class VaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    origin_ = std::make_unique<Origin>();
    auto created = Vault::create_local(config_for(origin_->dir.path()), SecretText(kPassword));
    ASSERT_TRUE(created) << created.error();
    origin_->account_id = created->kit.account_id;
    auto sk = created->kit.secret_key.bytes();
    origin_->secret_key.assign(sk.begin(), sk.end());
    origin_->display_code = std::string(created->kit.secret_key.display_code().view());
    origin_->totp_secret = std::string(created->vault.keys().totp_secret.view());
    Vault::lock(std::move(created->vault));
  }
  static void TearDownTestSuite() { origin_.reset(); }

  // Each test works on its own copy of the suite's vault.
  void SetUp() override {
    ASSERT_TRUE(origin_);
    copy_folder(origin_->dir.path(), dir_.path());
  }

  Config config() const { return config_for(dir_.path()); }
  fs::path path(const char* name) const { return dir_.path() / name; }

  std::optional<Vault> unlock(std::string_view password = kPassword) {
    auto r = Vault::unlock(config(), SecretText(password));
    if (!r) {
      ADD_FAILURE() << "unlock failed: " << r.error();
      return std::nullopt;
    }
    return std::move(r).value();
  }

  static inline std::unique_ptr<Origin> origin_;
  TempDir dir_;
};

// ---------------------------------------------------------------- creation

TEST(VaultCreate, CostBelowTheMinimumIsUsageAndCreatesNothing) {
  struct Cost {
    uint32_t m, t, p;
  };
  const Cost costs[] = {{65535, 3, 4}, {65536, 2, 4}, {65536, 3, 0}, {0, 0, 0}};
  TempDir tmp;
  for (const Cost& c : costs) {
    Config config = config_for(tmp.path() / "parent" / "vault");
    config.kdf_m = c.m;
    config.kdf_t = c.t;
    config.kdf_p = c.p;
    auto r = Vault::create_local(config, SecretText(kPassword));
    ASSERT_FALSE(r) << c.m << "/" << c.t << "/" << c.p;
    EXPECT_EQ(r.error(), VaultError::Usage);
    EXPECT_FALSE(fs::exists(tmp.path() / "parent"));
  }
}

TEST_F(VaultTest, CreateLocalWritesFolderProfileAndRecords) {
  const fs::path folder = dir_.path() / "new" / "nested" / "vault";
  auto created = Vault::create_local(config_for(folder), SecretText(kPassword));
  ASSERT_TRUE(created) << created.error();
  Vault& v = created->vault;
  const auto& kit = created->kit;
  const session::OpenKeys& k = v.keys();

  // device-secret: 16 bytes, owner only, the kit's Secret Key.
  auto secret = read_bytes(folder / "device-secret");
  ASSERT_TRUE(secret);
  auto sk = kit.secret_key.bytes();
  EXPECT_EQ(*secret, std::vector<uint8_t>(sk.begin(), sk.end()));
  EXPECT_EQ(vault_core::testing::file_mode(folder / "device-secret"), 0600u);
  EXPECT_EQ(kit.account_id, k.account_id);

  // Profile, mode and client of a vault without a server.
  store::LocalStore& st = v.engine().store();
  auto profile = st.profile();
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->server, "");
  EXPECT_EQ(profile->email, "local@offline.invalid");
  EXPECT_EQ(profile->account_id, k.account_id);
  EXPECT_EQ(profile->device_id, k.device_id);
  EXPECT_EQ(profile->kdf_m, 65536u);
  EXPECT_EQ(profile->kdf_t, 3u);
  EXPECT_EQ(profile->kdf_p, 4u);
  EXPECT_EQ(*st.mode(), "local");
  EXPECT_EQ(k.email, "local@offline.invalid");
  EXPECT_EQ(v.client().base_url(), "http://offline.invalid");
  EXPECT_FALSE(api::transport_allowed(v.client().base_url()));
  EXPECT_FALSE(v.client().has_tokens());
  EXPECT_EQ(v.data_dir(), folder.string());
  EXPECT_EQ(k.totp_secret.size(), 16u);
  EXPECT_TRUE(api::totp_code(k.totp_secret.view(), 0));

  // The layout record: plain compact JSON, exactly these members in this order.
  auto layout = st.wrapped("layout");
  ASSERT_TRUE(layout && *layout);
  const std::string layout_text((*layout)->begin(), (*layout)->end());
  EXPECT_EQ(layout_text, "{\"ask_kid\":\"" + to_hex(k.ask_kid) + "\",\"cmk_kid\":\"" + to_hex(k.cmk_kid) +
                             "\",\"container\":\"" + k.container_id.to_string() + "\",\"csk_kid\":\"" +
                             to_hex(k.csk_kid) + "\"}");
  auto layout_json = nlohmann::json::parse(layout_text);
  EXPECT_EQ(*session::kid_of(layout_json, "ask_kid"), k.ask_kid);
  EXPECT_EQ(*session::kid_of(layout_json, "cmk_kid"), k.cmk_kid);
  EXPECT_EQ(*session::kid_of(layout_json, "csk_kid"), k.csk_kid);

  // Every record opens under its own key and name only.
  auto uk = crypto::derive_unlock(kPassword, sk, k.account_id.bytes, {65536, 3, 4});
  ASSERT_TRUE(uk);
  auto record = [&](const char* name) {
    auto blob = st.wrapped(name);
    EXPECT_TRUE(blob && *blob) << name;
    return blob && *blob ? **blob : std::vector<uint8_t>();
  };
  const auto auk = uk->auk.bytes();
  const auto ask = k.ask.bytes();
  auto opened_ask = session::open_key(auk, k.ask_kid, k.account_id, "ask", record("ask"));
  ASSERT_TRUE(opened_ask);
  EXPECT_TRUE(*opened_ask == k.ask);
  EXPECT_TRUE(*session::open_key(ask, k.ask_kid, k.account_id, "cmk", record("cmk")) == k.cmk);
  EXPECT_TRUE(*session::open_key(ask, k.ask_kid, k.account_id, "csk", record("csk")) == k.csk);
  auto seed = session::open_raw(ask, k.ask_kid, k.account_id, "sign", record("sign"));
  ASSERT_TRUE(seed);
  ASSERT_EQ(seed->size(), 32u);
  EXPECT_TRUE(keys::Ed25519Secret(seed->data()) == v.engine().seed());
  EXPECT_EQ(**st.trusted(k.device_id), v.engine().seed().public_key());
  auto totp = session::open_raw(ask, k.ask_kid, k.account_id, "totp", record("totp"));
  ASSERT_TRUE(totp);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(totp->data()), totp->size()), k.totp_secret.view());

  struct Wrong {
    const char* record;
    const char* name;
    bool under_auk;
  };
  const Wrong wrongs[] = {{"ask", "ask", false}, {"cmk", "cmk", true},    {"cmk", "csk", false},
                          {"csk", "cmk", false}, {"sign", "totp", false}, {"totp", "sign", false},
                          {"ask", "cmk", true}};
  for (const Wrong& w : wrongs) {
    auto r = session::open_raw(w.under_auk ? auk : ask, k.ask_kid, k.account_id, w.name, record(w.record));
    ASSERT_FALSE(r) << w.record << " as " << w.name;
    EXPECT_EQ(r.error(), VaultError::Integrity);
  }
  Uuid other_account = *Uuid::now_v7();
  EXPECT_FALSE(session::open_raw(ask, k.ask_kid, other_account, "cmk", record("cmk")));
  EXPECT_FALSE(session::open_raw(ask, k.cmk_kid, k.account_id, "cmk", record("cmk")));

  // An empty new vault.
  EXPECT_TRUE(v.list_items().empty());
  EXPECT_TRUE(v.search("a").empty());
  EXPECT_EQ(v.list_vaults(), std::vector<Uuid>{k.container_id});
  EXPECT_TRUE(v.conflicts()->empty());

  // The Secret Key check against the folder.
  EXPECT_TRUE(v.confirm_secret_key(kit.secret_key.display_code().view()));
  std::string lowered(kit.secret_key.display_code().view());
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(v.confirm_secret_key(lowered));
  auto other_key = *secret_key::SecretKey::generate();
  EXPECT_FALSE(v.confirm_secret_key(other_key.display_code().view()));
  EXPECT_FALSE(v.confirm_secret_key(""));
  EXPECT_FALSE(v.confirm_secret_key("QV1-not a code"));

  // Unlocking the new folder gives the same keys.
  const keys::SymKey cmk = k.cmk.clone();
  const Uuid container = k.container_id;
  Vault::lock(std::move(created->vault));
  auto again = Vault::unlock(config_for(folder), SecretText(kPassword));
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->keys().cmk == cmk);
  EXPECT_EQ(again->keys().container_id, container);
}

TEST_F(VaultTest, CreatingOverAnExistingVaultReplacesItsAccount) {
  {
    auto v = unlock();
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->put_item(make_draft(1, "old", {{"password", "p"}})));
    ASSERT_TRUE(v->sync());
  }
  fs::permissions(path("device-secret"), fs::perms(0644));
  const char kOther[] = "a different password";
  auto created = Vault::create_local(config(), SecretText(kOther));
  ASSERT_TRUE(created) << created.error();
  auto sk = created->kit.secret_key.bytes();
  EXPECT_EQ(*read_bytes(path("device-secret")), std::vector<uint8_t>(sk.begin(), sk.end()));
  EXPECT_NE(*read_bytes(path("device-secret")), origin_->secret_key);
  EXPECT_EQ(vault_core::testing::file_mode(path("device-secret")), 0600u);
  EXPECT_NE(created->vault.keys().account_id, origin_->account_id);
  EXPECT_TRUE(created->vault.list_items().empty());
  Vault::lock(std::move(created->vault));

  auto old = Vault::unlock(config(), SecretText(kPassword));
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error(), VaultError::Integrity);
  auto v = Vault::unlock(config(), SecretText(kOther));
  ASSERT_TRUE(v) << v.error();
  EXPECT_TRUE(v->list_items().empty());
  // The old log stays in the store under its own container, unlisted.
  EXPECT_EQ(Raw(path("vault.db").string()).scalar("SELECT COUNT(*) FROM record"), 1);
}

TEST(VaultRecords, KidOfAcceptsExactlyThirtyTwoHexDigits) {
  const std::string hex32 = "00112233445566778899aabbccddeeff";
  struct Case {
    nlohmann::json value;
    bool ok;
  };
  const Case cases[] = {
      {hex32, true},
      {"00112233445566778899AABBCCDDEEFF", true},
      {"00112233445566778899aAbBcCdDeEfF", true},
      {hex32.substr(1), false},
      {hex32 + "0", false},
      {"0g112233445566778899aabbccddeeff", false},
      {" 0112233445566778899aabbccddeeff", false},
      {"", false},
      {12345, false},
      {nullptr, false},
      {nlohmann::json::array({hex32}), false},
  };
  for (const Case& c : cases) {
    nlohmann::json layout = {{"ask_kid", c.value}};
    auto r = session::kid_of(layout, "ask_kid");
    EXPECT_EQ(r.has_value(), c.ok) << c.value.dump();
    if (c.ok) {
      EXPECT_EQ(to_hex(*r), hex32);
    } else if (!r) {
      EXPECT_EQ(r.error(), VaultError::Integrity);
    }
  }
  EXPECT_FALSE(session::kid_of(nlohmann::json::object(), "ask_kid"));
  EXPECT_FALSE(session::kid_of(nlohmann::json::array(), "ask_kid"));
  EXPECT_FALSE(session::kid_of(nlohmann::json{{"cmk_kid", hex32}}, "ask_kid"));
}

TEST(VaultRecords, OpenRawAndOpenKeyRefuseDamagedBlobs) {
  auto key = *keys::SymKey::generate();
  auto wrong = *keys::SymKey::generate();
  const aad::Id16 kid{1, 2, 3};
  const Uuid account = *Uuid::now_v7();
  auto seal = [&](std::span<const uint8_t> plain) {
    return crypto::seal(key.bytes(), session::wrap_aad(kid, account, "cmk"), plain)->to_bytes();
  };
  const std::vector<uint8_t> plain32(32, 0x5a), plain31(31, 0x5a);
  const std::vector<uint8_t> good = seal(plain32);
  ASSERT_TRUE(session::open_key(key.bytes(), kid, account, "cmk", good));

  std::vector<uint8_t> no_magic = good;
  no_magic[0] = 'X';
  std::vector<uint8_t> flipped = good;
  flipped[60] ^= 0x80;
  std::vector<uint8_t> short_blob(good.begin(), good.begin() + 90);
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  struct Case {
    const char* name;
    std::vector<uint8_t> blob;
  };
  const Case cases[] = {{"empty", {}},
                        {"90 bytes", short_blob},
                        {"no magic", no_magic},
                        {"flipped bit", flipped},
                        {"trailing byte", longer},
                        {"90 bytes of QV", [] {
                           std::vector<uint8_t> b(90, 0);
                           b[0] = 'Q';
                           b[1] = 'V';
                           b[2] = 1;
                           return b;
                         }()}};
  for (const Case& c : cases) {
    auto r = session::open_raw(key.bytes(), kid, account, "cmk", c.blob);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), VaultError::Integrity) << c.name;
  }
  auto wrong_key = session::open_raw(wrong.bytes(), kid, account, "cmk", good);
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error(), VaultError::Integrity);

  // A valid envelope whose plaintext is not a key.
  auto raw31 = session::open_raw(key.bytes(), kid, account, "cmk", seal(plain31));
  ASSERT_TRUE(raw31);
  EXPECT_EQ(raw31->size(), 31u);
  auto key31 = session::open_key(key.bytes(), kid, account, "cmk", seal(plain31));
  ASSERT_FALSE(key31);
  EXPECT_EQ(key31.error(), VaultError::Integrity);

  // Random and truncated blobs never open and never crash.
  std::mt19937 rng(7);
  for (size_t n = 0; n < good.size(); n += 7) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
    EXPECT_FALSE(session::open_raw(key.bytes(), kid, account, "cmk", cut)) << n;
    std::vector<uint8_t> noise(n + 91);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    noise[0] = 'Q';
    noise[1] = 'V';
    EXPECT_FALSE(session::open_raw(key.bytes(), kid, account, "cmk", noise)) << n;
  }
}

// ---------------------------------------------------------------- items

TEST_F(VaultTest, ItemsOfEveryKindListRevealAndSearch) {
  auto v = unlock();
  ASSERT_TRUE(v);
  const model::item_type::ItemType kinds[] = {1, 2, 3, 6, 7, 10, 17};
  std::map<Uuid, model::item_type::ItemType> made;
  for (auto kind : kinds) {
    const std::string n = std::to_string(kind);
    auto id = v->put_item(make_draft(kind, "Item kind-" + n, {{"password", "secret-" + n}, {"Note", "x"}}));
    ASSERT_TRUE(id) << id.error();
    made[*id] = kind;
    EXPECT_EQ(v->items().at(*id).version, 1u);
  }

  auto listing = v->list_items();
  ASSERT_EQ(listing.size(), made.size());
  auto it = made.begin();
  for (const auto& l : listing) {
    EXPECT_EQ(l.id, it->first);
    EXPECT_EQ(l.item_type, it->second);
    EXPECT_EQ(l.overview.at("name"), "Item kind-" + std::to_string(it->second));
    ++it;
  }
  for (const auto& [id, kind] : made) {
    const std::string n = std::to_string(kind);
    EXPECT_EQ(revealed(*v, id, "password"), "secret-" + n);
    EXPECT_EQ(revealed(*v, id, "Note"), "x");
    for (const char* field : {"Password", "password ", " password", "note", "", "name"}) {
      auto r = v->reveal_field(id, field);
      ASSERT_FALSE(r) << field;
      EXPECT_EQ(r.error(), VaultError::NotFound) << field;
    }
    auto hits = v->search("KIND-" + n + " ");
    ASSERT_EQ(hits.size(), kind == 1 ? 3u : 1u) << n;  // "kind-1" is also in "kind-10" and "kind-17"
    EXPECT_EQ(hits[0].item_id, id);
    EXPECT_EQ(hits[0].kind, kind);
    EXPECT_EQ(hits[0].container_id, v->keys().container_id);
  }
  EXPECT_TRUE(v->search("secret-1").empty());  // secrets are never indexed
  auto missing = v->reveal_field(*Uuid::now_v7(), "password");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), VaultError::NotFound);
  EXPECT_EQ(v->list_vaults(), std::vector<Uuid>{v->keys().container_id});

  // The same draft twice gives two items.
  ItemDraft twice = make_draft(1, "twice", {{"password", "p"}});
  auto a = v->put_item(twice);
  auto b = v->put_item(twice);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(v->search("twice").size(), 2u);
  EXPECT_EQ(v->list_items().size(), made.size() + 2);
}

TEST_F(VaultTest, ListingIsInIdByteOrder) {
  auto v = unlock();
  ASSERT_TRUE(v);
  const uint8_t firsts[] = {0xff, 0x00, 0x80, 0x7f, 0x01};
  std::set<Uuid> ids;
  for (uint8_t first : firsts) {
    Uuid id = uuid_with_first_byte(first);
    ids.insert(id);
    ASSERT_TRUE(v->store_item(id, {{"name", "n"}}, one_secret("value", "v")));
  }
  EXPECT_EQ(listed_ids(*v), std::vector<Uuid>(ids.begin(), ids.end()));
  // The same order after the items come back from the store.
  ASSERT_TRUE(v->sync());
  Vault::lock(std::move(*v));
  auto again = unlock();
  ASSERT_TRUE(again);
  EXPECT_EQ(listed_ids(*again), std::vector<Uuid>(ids.begin(), ids.end()));
}

TEST_F(VaultTest, StoreItemVersionsFollowAppliedAndQueuedChanges) {
  auto v = unlock();
  ASSERT_TRUE(v);
  const Uuid applied = *Uuid::now_v7(), queued = *Uuid::now_v7();
  ASSERT_TRUE(v->store_item(applied, {{"name", "a1"}, {"type", "1"}}, one_secret("value", "1")));
  ASSERT_TRUE(v->store_item(applied, {{"name", "a2"}}, one_secret("value", "2")));
  EXPECT_EQ(v->items().at(applied).version, 2u);
  auto report = v->sync();  // bases 0 and 1 applied
  ASSERT_TRUE(report);
  EXPECT_EQ(report->pushed, 2u);
  ASSERT_TRUE(v->store_item(applied, {{"name", "a3"}}, one_secret("value", "3")));
  EXPECT_EQ(v->items().at(applied).version, 3u);
  EXPECT_EQ(revealed(*v, applied, "value"), "3");

  ASSERT_TRUE(v->store_item(queued, {{"name", "q1"}}, one_secret("value", "1")));
  ASSERT_TRUE(v->store_item(queued, {{"name", "q2"}}, one_secret("value", "2")));
  EXPECT_EQ(v->items().at(queued).version, 2u);

  // Kind 17 in memory and in every queued row, whatever the overview says.
  for (const auto& l : v->list_items()) EXPECT_EQ(l.item_type, 17);
  Raw raw((dir_.path() / "vault.db").string());
  EXPECT_EQ(raw.texts("SELECT DISTINCT CAST(type_id AS TEXT) FROM outbox"), std::vector<std::string>{"17"});
  EXPECT_EQ(raw.texts("SELECT CAST(base_version AS TEXT) FROM outbox ORDER BY position"),
            (std::vector<std::string>{"2", "0", "1"}));

  // A value over the limit is refused and leaves everything as it was.
  std::string big(7340033, 'x');
  auto refused = v->store_item(applied, {{"name", "big"}}, one_secret("value", big));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), VaultError::SchemaInvalid);
  EXPECT_EQ(v->items().at(applied).version, 3u);
  EXPECT_EQ(v->items().at(applied).overview.at("name"), "a3");
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM outbox"), 3);
}

TEST_F(VaultTest, HistoryListsAppliedVersionsOnly) {
  auto v = unlock();
  ASSERT_TRUE(v);
  const Uuid id = *Uuid::now_v7();
  ASSERT_TRUE(v->store_item(id, {{"name", "first"}}, one_secret("value", "1")));
  EXPECT_TRUE(v->history(id)->empty());  // only queued so far
  ASSERT_TRUE(v->sync());
  ASSERT_TRUE(v->store_item(id, {{"label", "no name"}}, one_secret("value", "2")));
  ASSERT_TRUE(v->store_item(id, {{"name", "third"}}, one_secret("value", "3")));
  ASSERT_TRUE(v->sync());
  ASSERT_TRUE(v->store_item(id, {{"name", "queued"}}, one_secret("value", "4")));

  auto history = v->history(id);
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->size(), 3u);
  EXPECT_EQ((*history)[0].version, 1u);
  EXPECT_EQ((*history)[0].title, "first");
  EXPECT_EQ((*history)[1].version, 2u);
  EXPECT_EQ((*history)[1].title, "");
  EXPECT_EQ((*history)[2].version, 3u);
  EXPECT_EQ((*history)[2].title, "third");

  auto unknown = v->history(*Uuid::now_v7());
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());
}

// ---------------------------------------------------------------- lock and unlock

TEST_F(VaultTest, WrongPasswordIsIntegrityAndLeavesTheFolderAsItWas) {
  {
    // Some content first, so there is something to lose.
    auto v = unlock();
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->put_item(make_draft(1, "kept", {{"password", "p"}})));
    ASSERT_TRUE(v->sync());
    ASSERT_TRUE(v->put_item(make_draft(1, "queued", {{"password", "q"}})));
  }
  std::map<std::string, std::vector<uint8_t>> before;
  for (const auto& e : fs::directory_iterator(dir_.path())) before[e.path().filename()] = *read_bytes(e.path());

  for (const char* wrong : {"Tr0ub4dor & 3 horses, unlocked ", "tr0ub4dor & 3 horses, unlocked", ""}) {
    auto r = Vault::unlock(config(), SecretText(wrong));
    ASSERT_FALSE(r) << wrong;
    EXPECT_EQ(r.error(), VaultError::Integrity) << wrong;
  }
  auto with_code = Vault::unlock_with_code(config(), SecretText("wrong"), "123456");
  ASSERT_FALSE(with_code);
  EXPECT_EQ(with_code.error(), VaultError::Integrity);

  std::map<std::string, std::vector<uint8_t>> after;
  for (const auto& e : fs::directory_iterator(dir_.path())) after[e.path().filename()] = *read_bytes(e.path());
  EXPECT_TRUE(before == after);

  auto v = unlock();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->list_items().size(), 2u);
}

TEST_F(VaultTest, SavedChangesStayVisibleAcrossLockAndSync) {
  Uuid synced_then_revised, only_queued, revised_twice;
  {
    auto v = unlock();
    ASSERT_TRUE(v);
    synced_then_revised = *v->put_item(make_draft(1, "mail", {{"password", "old mail"}}));
    revised_twice = *Uuid::now_v7();
    ASSERT_TRUE(v->store_item(revised_twice, {{"name", "env one"}}, one_secret("TOKEN", "t1")));
    ASSERT_TRUE(v->sync());
    // Not synced from here on.
    ASSERT_TRUE(v->store_item(synced_then_revised, {{"name", "mail revised"}}, one_secret("password", "new mail")));
    ASSERT_TRUE(v->store_item(revised_twice, {{"name", "env two"}}, one_secret("TOKEN", "t2")));
    ASSERT_TRUE(v->store_item(revised_twice, {{"name", "env three"}}, one_secret("TOKEN", "t3")));
    only_queued = *v->put_item(make_draft(10, "brand new note", {{"text", "hello"}}));
    Vault::lock(std::move(*v));
  }

  auto check = [&](Vault& v, const char* when) {
    EXPECT_EQ(listed_ids(v), (std::vector<Uuid>{synced_then_revised, revised_twice, only_queued})) << when;
    EXPECT_EQ(revealed(v, synced_then_revised, "password"), "new mail") << when;
    EXPECT_EQ(v.items().at(synced_then_revised).overview.at("name"), "mail revised") << when;
    EXPECT_EQ(v.items().at(synced_then_revised).item_type, 17) << when;
    EXPECT_EQ(revealed(v, revised_twice, "TOKEN"), "t3") << when;
    EXPECT_EQ(v.items().at(revised_twice).version, 3u) << when;
    EXPECT_EQ(revealed(v, only_queued, "text"), "hello") << when;
    auto hits = v.search("brand new");
    ASSERT_EQ(hits.size(), 1u) << when;
    EXPECT_EQ(hits[0].item_id, only_queued);
    EXPECT_TRUE(v.search("env one").empty()) << when;
  };

  auto v = unlock();
  ASSERT_TRUE(v);
  check(*v, "after unlock");
  auto report = v->sync();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->pushed, 4u);
  EXPECT_EQ(report->conflicts, 0u);
  check(*v, "after sync");
  EXPECT_EQ(v->history(revised_twice)->size(), 3u);
  Vault::lock(std::move(*v));
  auto again = unlock();
  ASSERT_TRUE(again);
  check(*again, "after sync and unlock");
}

TEST(VaultUnlock, MalformedCodeIsUsageBeforeAnythingIsRead) {
  TempDir tmp;
  const Config config = config_for(tmp.path() / "no such vault");
  for (const char* code : {"12345", "1234567", "12a456", "", "12345 ", " 12345", "١٢٣٤٥٦", "12345\n"}) {
    auto r = Vault::unlock_with_code(config, SecretText(kPassword), code);
    ASSERT_FALSE(r) << code;
    EXPECT_EQ(r.error(), VaultError::Usage) << code;
  }
  // A well-formed code does reach the folder.
  auto r = Vault::unlock_with_code(config, SecretText(kPassword), "123456");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Locked);
  EXPECT_FALSE(fs::exists(tmp.path() / "no such vault"));
}

TEST_F(VaultTest, AnySixDigitsOpenALocalVaultWithoutItsTotpSecret) {
  for (const char* code : {"000000", "999999", "314159"}) {
    auto v = Vault::unlock_with_code(config(), SecretText(kPassword), code);
    ASSERT_TRUE(v) << code << ": " << v.error();
    EXPECT_TRUE(v->keys().totp_secret.empty());
    EXPECT_EQ(v->keys().account_id, origin_->account_id);
  }
  auto v = unlock();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->keys().totp_secret.view(), origin_->totp_secret);
  EXPECT_EQ(v->client().base_url(), "http://offline.invalid");
  EXPECT_EQ(v->keys().email, "local@offline.invalid");

  // A vault without a "totp" record (as on a joined device) needs a typed code.
  Vault::lock(std::move(*v));
  Raw((dir_.path() / "vault.db").string()).exec("DELETE FROM wrapped WHERE name = 'totp'");
  auto no_totp = Vault::unlock(config(), SecretText(kPassword));
  ASSERT_FALSE(no_totp);
  EXPECT_EQ(no_totp.error(), VaultError::Usage);
  EXPECT_TRUE(Vault::unlock_with_code(config(), SecretText(kPassword), "123456"));
}

TEST_F(VaultTest, DamagedDeviceSecretIsLocked) {
  const std::vector<uint8_t> original = origin_->secret_key;
  struct Case {
    const char* name;
    std::optional<std::vector<uint8_t>> content;  // nullopt: no file
    VaultError expected;
  };
  std::vector<uint8_t> wrong16 = original;
  wrong16[3] ^= 0x01;
  std::vector<uint8_t> with_newline = original;
  with_newline.push_back('\n');
  const Case cases[] = {
      {"missing", std::nullopt, VaultError::Locked},
      {"empty", std::vector<uint8_t>{}, VaultError::Locked},
      {"15 bytes", std::vector<uint8_t>(original.begin(), original.end() - 1), VaultError::Locked},
      {"17 bytes", with_newline, VaultError::Locked},
      {"4 KiB", std::vector<uint8_t>(4096, 0x41), VaultError::Locked},
      {"another Secret Key", wrong16, VaultError::Integrity},
  };
  const fs::path secret = path("device-secret");
  for (const Case& c : cases) {
    fs::remove(secret);
    if (c.content) write_bytes(secret, *c.content);
    auto r = Vault::unlock(config(), SecretText(kPassword));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name;
  }
  fs::remove(secret);
  fs::create_directory(secret);
  auto dir = Vault::unlock(config(), SecretText(kPassword));
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), VaultError::Locked);
  fs::remove(secret);

  // A FIFO must not block the unlock waiting for a writer.
  ASSERT_EQ(::mkfifo(secret.c_str(), 0600), 0);
  auto fifo = Vault::unlock(config(), SecretText(kPassword));
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), VaultError::Locked);
  fs::remove(secret);

  write_bytes(secret, original);
  EXPECT_TRUE(unlock());
}

TEST_F(VaultTest, MissingVaultDbIsLockedAndLeavesAnEmptyStore) {
  fs::remove(path("vault.db"));
  auto r = Vault::unlock(config(), SecretText(kPassword));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Locked);
  ASSERT_TRUE(fs::exists(path("vault.db")));
  Raw raw(path("vault.db").string());
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM meta WHERE account_id IS NULL AND length(epoch) = 16"), 1);
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM wrapped"), 0);
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM trusted_device"), 0);
  EXPECT_EQ(*read_bytes(path("device-secret")), origin_->secret_key);
}

// Stored values that unlock uses as found: the profile's cost (even below the
// creation minimum), upper-case key ids, and the mode and server together.
TEST_F(VaultTest, StoredProfileLayoutAndModeAreUsedAsFound) {
  session::OpenKeys keys;
  {
    auto v = unlock();
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->put_item(make_draft(1, "survivor", {{"password", "p"}})));
    ASSERT_TRUE(v->sync());
    keys.ask = v->keys().ask.clone();
    keys.ask_kid = v->keys().ask_kid;
  }
  const fs::path db = path("vault.db");
  {
    // Re-seal the ASK under an AUK of a small cost and store that cost.
    auto sk = std::span<const uint8_t, 16>(origin_->secret_key.data(), 16);
    auto uk = crypto::derive_unlock(kPassword, sk, origin_->account_id.bytes, {8192, 1, 1});
    ASSERT_TRUE(uk);
    auto env =
        crypto::seal(uk->auk.bytes(), session::wrap_aad(keys.ask_kid, origin_->account_id, "ask"), keys.ask.bytes());
    ASSERT_TRUE(env);
    Raw raw(db.string());
    raw.exec_blob("UPDATE wrapped SET blob = ?1 WHERE name = 'ask'", env->to_bytes());
    raw.exec("UPDATE meta SET kdf_m = 8192, kdf_t = 1, kdf_p = 1");
    // Upper-case key ids and container id; the member names stay as they are.
    raw.exec(
        "UPDATE wrapped SET blob = CAST(replace(replace(replace(replace(upper(CAST(blob AS TEXT)), 'ASK_KID', "
        "'ask_kid'), 'CMK_KID', 'cmk_kid'), 'CSK_KID', 'csk_kid'), 'CONTAINER', 'container') AS BLOB) WHERE "
        "name = 'layout'");
    std::string upper_kid = to_hex(keys.ask_kid);
    for (char& c : upper_kid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(raw.texts("SELECT CAST(blob AS TEXT) FROM wrapped WHERE name = 'layout'")[0].find("\"ask_kid\":\"" +
                                                                                                upper_kid + "\""),
              std::string::npos);
  }
  {
    auto v = unlock();
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->keys().ask == keys.ask);
    ASSERT_EQ(v->list_items().size(), 1u);
    EXPECT_EQ(v->list_items()[0].overview.at("name"), "survivor");
  }

  // The server is asked only when the mode is not "local" and a server is stored.
  // The stored one is a loopback port where nothing listens: asking it is Offline.
  struct ModeCase {
    const char* mode;
    const char* server;
    bool opens;
  };
  const ModeCase modes[] = {{"local", "https://127.0.0.1:9", true},
                            {"server", "", true},
                            {"Local", "https://127.0.0.1:9", false},
                            {"server", "https://127.0.0.1:9", false}};
  for (const ModeCase& m : modes) {
    Raw(db.string()).exec(std::string("UPDATE meta SET mode = '") + m.mode + "', server = '" + m.server + "'");
    auto r = Vault::unlock(config(), SecretText(kPassword));
    EXPECT_EQ(r.has_value(), m.opens) << m.mode << " " << m.server;
    if (r) {
      EXPECT_EQ(r->client().base_url(), *m.server ? m.server : "http://offline.invalid");
      EXPECT_EQ(r->list_items().size(), 1u);
    } else {
      EXPECT_EQ(r.error(), VaultError::Offline);
    }
  }
}

// ---------------------------------------------------------------- local sync

TEST_F(VaultTest, LocalSyncAppendsAVerifiableAuditChain) {
  auto v = unlock();
  ASSERT_TRUE(v);
  EXPECT_FALSE(fs::exists(path("audit.log")));
  ASSERT_TRUE(v->put_item(make_draft(1, "a", {{"password", "1"}})));
  ASSERT_TRUE(v->put_item(make_draft(2, "b", {{"key", "2"}})));

  auto first = v->sync();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->pushed, 2u);
  EXPECT_EQ(first->conflicts, 0u);
  EXPECT_EQ(first->pulled, 0u);
  EXPECT_FALSE(first->offline);
  std::string log = read_text(path("audit.log"));
  EXPECT_EQ(log, sha256_hex("pushed=2 conflicts=0\n") + " pushed=2 conflicts=0\n");

  auto second = v->sync();  // nothing queued: still a line
  ASSERT_TRUE(second);
  EXPECT_EQ(second->pushed + second->conflicts, 0u);
  const std::string after_second = read_text(path("audit.log"));
  EXPECT_EQ(after_second.substr(0, log.size()), log);
  EXPECT_EQ(after_second.substr(log.size()), sha256_hex(log + "pushed=0 conflicts=0\n") + " pushed=0 conflicts=0\n");

  ASSERT_TRUE(v->put_item(make_draft(3, "c", {{"key", "3"}})));
  ASSERT_TRUE(v->sync());
  EXPECT_EQ(verified_audit(read_text(path("audit.log"))),
            (std::vector<std::string>{"pushed=2 conflicts=0\n", "pushed=0 conflicts=0\n", "pushed=1 conflicts=0\n"}));
  // No temporary file is left beside the log.
  for (const auto& e : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(VaultTest, MissingOrUnreadableAuditLogCountsAsEmpty) {
  auto v = unlock();
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->sync());
  ASSERT_TRUE(v->sync());
  ASSERT_EQ(verified_audit(read_text(path("audit.log"))).size(), 2u);
  const std::string only_line = sha256_hex("pushed=1 conflicts=0\n") + " pushed=1 conflicts=0\n";

  fs::remove(path("audit.log"));
  ASSERT_TRUE(v->put_item(make_draft(1, "a")));
  ASSERT_TRUE(v->sync());
  EXPECT_EQ(read_text(path("audit.log")), only_line);

  // A name that cannot be read as a file (a link to a folder) is replaced by the new log.
  TempDir elsewhere;
  fs::remove(path("audit.log"));
  fs::create_directory_symlink(elsewhere.path(), path("audit.log"));
  ASSERT_TRUE(v->put_item(make_draft(1, "b")));
  ASSERT_TRUE(v->sync());
  EXPECT_FALSE(fs::is_symlink(path("audit.log")));
  EXPECT_EQ(read_text(path("audit.log")), only_line);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(VaultTest, AuditWriteFailureIsTemporaryAfterTheCommit) {
  auto v = unlock();
  ASSERT_TRUE(v);
  auto id = v->put_item(make_draft(1, "a", {{"password", "p"}}));
  ASSERT_TRUE(id);
  fs::create_directory(path("audit.log"));  // cannot be replaced by a file
  auto r = v->sync();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Temporary);
  EXPECT_TRUE(v->engine().store().outbox(v->keys().container_id)->empty());
  EXPECT_EQ(v->history(*id)->size(), 1u);
  EXPECT_EQ(revealed(*v, *id, "password"), "p");
}

TEST_F(VaultTest, SequencerConflictsAreRecordedAndListed) {
  auto v = unlock();
  ASSERT_TRUE(v);
  const Uuid id = *Uuid::now_v7();
  const Uuid& container = v->keys().container_id;
  ASSERT_TRUE(v->store_item(id, {{"name", "winner"}}, one_secret("value", "w")));
  // A second change of the same base, as a second device's queued edit would be.
  const std::vector<uint8_t> body = v->items().at(id).body;
  auto loser = v->engine().enqueue_with_base(container, id, 17, 0, body);
  ASSERT_TRUE(loser);

  auto report = v->sync();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->pushed, 1u);
  EXPECT_EQ(report->conflicts, 1u);
  EXPECT_EQ(*v->conflicts(), std::vector<Uuid>{*loser});
  EXPECT_EQ(v->items().at(id).version, 1u);
  EXPECT_EQ(revealed(*v, id, "value"), "w");

  // A stale change alone: nothing applied, the head stays, one more conflict.
  const sync::Head before = *v->engine().store().head(container);
  auto stale = v->engine().enqueue_with_base(container, id, 17, 0, body);
  ASSERT_TRUE(stale);
  report = v->sync();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->pushed, 0u);
  EXPECT_EQ(report->conflicts, 1u);
  EXPECT_EQ(v->engine().store().head(container)->seq, before.seq);
  std::vector<Uuid> expected{*loser, *stale};
  std::sort(expected.begin(), expected.end(),
            [](const Uuid& a, const Uuid& b) { return a.to_string() < b.to_string(); });
  EXPECT_EQ(*v->conflicts(), expected);
  EXPECT_EQ(verified_audit(read_text(path("audit.log"))),
            (std::vector<std::string>{"pushed=1 conflicts=1\n", "pushed=0 conflicts=1\n"}));
}

// ---------------------------------------------------------------- folder import

struct Imported {
  std::string label, path, value;
  std::optional<std::string> env_name, source;

  ImportedSecret view() const {
    ImportedSecret s;
    s.label = label;
    s.path = path;
    s.value = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(value.data()), value.size());
    if (env_name) s.env_name = *env_name;
    if (source) s.source = *source;
    return s;
  }
};

std::optional<Uuid> find_item(const Vault& v, std::string_view project, std::string_view env, std::string_view name) {
  for (const auto& [id, item] : v.items()) {
    const Overview& ov = item.overview;
    if (ov.count("project") && ov.at("project") == project && ov.count("environment") && ov.at("environment") == env &&
        ov.count("name") && ov.at("name") == name)
      return id;
  }
  return std::nullopt;
}

TEST_F(VaultTest, UpsertCreatesKeepsAndRevises) {
  auto v = unlock();
  ASSERT_TRUE(v);
  auto queued = [&] { return v->engine().store().outbox(v->keys().container_id)->size(); };
  auto upsert = [&](const Imported& s, std::string_view project = "shop", std::string_view env = "dev") {
    auto r = v->upsert_import(project, env, s.view());
    EXPECT_TRUE(r) << s.label << ": " << r.error();
    return r ? *r : UpsertOutcome{255};
  };

  Imported db{"DB_URL", "config/db.env", "postgres://one", "DB_URL", "config/db.env"};
  EXPECT_EQ(upsert(db), UpsertOutcome::Created);
  auto id = find_item(*v, "shop", "dev", "DB_URL");
  ASSERT_TRUE(id);
  const session::LocalItem& item = v->items().at(*id);
  EXPECT_EQ(item.item_type, 17);
  EXPECT_EQ(item.version, 1u);
  EXPECT_EQ(item.overview, (Overview{{"name", "DB_URL"},
                                     {"project", "shop"},
                                     {"environment", "dev"},
                                     {"path", "config/db.env"},
                                     {"env_key", "DB_URL"},
                                     {"source", "config/db.env"}}));
  EXPECT_EQ(revealed(*v, *id, "DB_URL"), "postgres://one");
  EXPECT_EQ(queued(), 1u);

  EXPECT_EQ(upsert(db), UpsertOutcome::Unchanged);
  EXPECT_EQ(queued(), 1u);

  db.value = "postgres://two";
  EXPECT_EQ(upsert(db), UpsertOutcome::Revised);
  EXPECT_EQ(find_item(*v, "shop", "dev", "DB_URL"), id);
  EXPECT_EQ(v->items().at(*id).version, 2u);
  EXPECT_EQ(revealed(*v, *id, "DB_URL"), "postgres://two");
  EXPECT_EQ(queued(), 2u);

  // Another path or source with the same value: nothing is written, the old overview stays.
  Imported moved = db;
  moved.path = "moved/db.env";
  moved.source = "moved/.env";
  EXPECT_EQ(upsert(moved), UpsertOutcome::Unchanged);
  EXPECT_EQ(v->items().at(*id).overview.at("path"), "config/db.env");
  EXPECT_EQ(v->items().at(*id).overview.at("source"), "config/db.env");
  EXPECT_EQ(queued(), 2u);

  // A secret that gains an env name is revised to hold only the new entry.
  Imported token{"TOKEN", "token.txt", "abc", std::nullopt, std::nullopt};
  EXPECT_EQ(upsert(token), UpsertOutcome::Created);
  auto token_id = find_item(*v, "shop", "dev", "TOKEN");
  ASSERT_TRUE(token_id);
  EXPECT_EQ(revealed(*v, *token_id, "value"), "abc");
  EXPECT_EQ(v->items().at(*token_id).overview.count("env_key"), 0u);
  EXPECT_EQ(v->items().at(*token_id).overview.count("source"), 0u);
  token.env_name = "API_TOKEN";
  EXPECT_EQ(upsert(token), UpsertOutcome::Revised);
  EXPECT_EQ(revealed(*v, *token_id, "API_TOKEN"), "abc");
  EXPECT_EQ(revealed(*v, *token_id, "value"), "<not found>");
  EXPECT_EQ(v->items().at(*token_id).overview.at("env_key"), "API_TOKEN");

  // Identity is byte for byte: case or a trailing blank makes a new item.
  const size_t before = v->items().size();
  Imported lower = db;
  lower.label = "db_url";
  EXPECT_EQ(upsert(lower), UpsertOutcome::Created);
  Imported blank = db;
  blank.label = "DB_URL ";
  EXPECT_EQ(upsert(blank), UpsertOutcome::Created);
  EXPECT_EQ(upsert(db, "Shop"), UpsertOutcome::Created);
  EXPECT_EQ(upsert(db, "shop", "dev "), UpsertOutcome::Created);
  EXPECT_EQ(v->items().size(), before + 4);
  EXPECT_EQ(v->items().at(*id).version, 2u);

  // After a sync and a new unlock, importing the same again changes nothing.
  ASSERT_TRUE(v->sync());
  Vault::lock(std::move(*v));
  v = unlock();
  ASSERT_TRUE(v);
  EXPECT_EQ(upsert(db), UpsertOutcome::Unchanged);
  EXPECT_EQ(upsert(token), UpsertOutcome::Unchanged);
  EXPECT_EQ(upsert(lower), UpsertOutcome::Unchanged);
  EXPECT_EQ(queued(), 0u);
  // Unsynced revisions survive an unlock too.
  db.value = "postgres://three";
  EXPECT_EQ(upsert(db), UpsertOutcome::Revised);
  Vault::lock(std::move(*v));
  v = unlock();
  ASSERT_TRUE(v);
  EXPECT_EQ(upsert(db), UpsertOutcome::Unchanged);
  EXPECT_EQ(v->items().at(*id).version, 3u);
}

TEST_F(VaultTest, UpsertLimitsAndEmptyFields) {
  auto v = unlock();
  ASSERT_TRUE(v);
  auto queued = [&] { return v->engine().store().outbox(v->keys().container_id)->size(); };

  struct Bad {
    const char* project;
    const char* env;
    Imported secret;
  };
  const Bad bads[] = {{"p", "e", {"", "f", "v", {}, {}}},
                      {"", "e", {"l", "f", "v", {}, {}}},
                      {"p", "", {"l", "f", "v", {}, {}}},
                      {"p", "e", {"l", "", "v", {}, {}}},
                      {"p", "e", {"l", "f", std::string(7340033, 'x'), {}, {}}}};
  for (const Bad& b : bads) {
    auto r = v->upsert_import(b.project, b.env, b.secret.view());
    ASSERT_FALSE(r) << b.secret.label << "/" << b.secret.path;
    EXPECT_EQ(r.error(), VaultError::SchemaInvalid);
  }
  EXPECT_EQ(queued(), 0u);
  EXPECT_TRUE(v->items().empty());

  Imported max{"big", "big.bin", std::string(7340032, 'x'), {}, {}};
  EXPECT_EQ(*v->upsert_import("p", "e", max.view()), UpsertOutcome::Created);
  EXPECT_EQ(*v->upsert_import("p", "e", max.view()), UpsertOutcome::Unchanged);

  Imported empty{"empty", "empty.txt", "", std::string(), std::string()};
  EXPECT_EQ(*v->upsert_import("p", "e", empty.view()), UpsertOutcome::Created);
  auto id = find_item(*v, "p", "e", "empty");
  ASSERT_TRUE(id);
  const Overview& ov = v->items().at(*id).overview;
  EXPECT_EQ(ov.count("env_key"), 0u);
  ASSERT_EQ(ov.count("source"), 1u);
  EXPECT_EQ(ov.at("source"), "");
  auto value = v->reveal_field(*id, "value");
  ASSERT_TRUE(value);
  EXPECT_TRUE(value->empty());
  EXPECT_EQ(*v->upsert_import("p", "e", empty.view()), UpsertOutcome::Unchanged);
  EXPECT_EQ(queued(), 2u);

  // Binary values round-trip through the sync.
  Imported binary{"bin", "key.der", std::string("\x00\xff\x80\n\x00", 5), {}, {}};
  EXPECT_EQ(*v->upsert_import("p", "e", binary.view()), UpsertOutcome::Created);
  ASSERT_TRUE(v->sync());
  EXPECT_EQ(*v->upsert_import("p", "e", binary.view()), UpsertOutcome::Unchanged);
  EXPECT_EQ(*v->upsert_import("p", "e", max.view()), UpsertOutcome::Unchanged);
}

TEST_F(VaultTest, UpsertTakesTheLowestMatchingIdOfAnyKind) {
  auto v = unlock();
  ASSERT_TRUE(v);
  ItemDraft manual;
  manual.item_type = 1;
  manual.overview = {{"project", "p"}, {"environment", "e"}, {"name", "N"}};
  manual.secrets.emplace("value", SecretText("same"));
  auto low = v->put_item(manual);
  auto high = v->put_item(manual);
  ASSERT_TRUE(low && high);
  ASSERT_LT(*low, *high);

  Imported s{"N", "n.txt", "same", {}, {}};
  EXPECT_EQ(*v->upsert_import("p", "e", s.view()), UpsertOutcome::Unchanged);
  EXPECT_EQ(v->items().at(*low).item_type, 1);
  s.value = "changed";
  EXPECT_EQ(*v->upsert_import("p", "e", s.view()), UpsertOutcome::Revised);
  EXPECT_EQ(v->items().at(*low).item_type, 17);
  EXPECT_EQ(v->items().at(*low).version, 2u);
  EXPECT_EQ(revealed(*v, *low, "value"), "changed");
  EXPECT_EQ(v->items().at(*high).item_type, 1);
  EXPECT_EQ(v->items().at(*high).version, 1u);
  EXPECT_EQ(revealed(*v, *high, "value"), "same");
}

// ---------------------------------------------------------------- damaged stores

TEST_F(VaultTest, DamagedVaultDbGivesAClearErrorAndLosesNothingElse) {
  Uuid applied_id;
  {
    auto v = unlock();
    ASSERT_TRUE(v);
    applied_id = *v->put_item(make_draft(1, "applied", {{"password", "p"}}));
    ASSERT_TRUE(v->sync());
    ASSERT_TRUE(v->put_item(make_draft(1, "queued", {{"password", "q"}})));
  }
  const fs::path good = dir_.path();
  const std::vector<uint8_t> db_bytes = *read_bytes(good / "vault.db");
  const std::string audit = read_text(good / "audit.log");

  using Damage = std::function<void(const fs::path& db)>;
  auto sql = [](std::string statement) -> Damage {
    return [statement](const fs::path& db) { Raw(db.string()).exec(statement); };
  };
  auto truncate = [db_bytes](size_t n) -> Damage {
    return [db_bytes, n](const fs::path& db) {
      write_bytes(db, std::span<const uint8_t>(db_bytes.data(), std::min(n, db_bytes.size())));
    };
  };
  auto flip_blob = [](std::string table, std::string column, std::string where) -> Damage {
    return [=](const fs::path& db) {
      Raw raw(db.string());
      auto blobs = raw.column("SELECT " + column + " FROM " + table + " WHERE " + where);
      ASSERT_EQ(blobs.size(), 1u);
      ASSERT_GT(blobs[0].size(), 60u);
      blobs[0][60] ^= 0x04;  // inside the first envelope's sealed text
      raw.exec_blob("UPDATE " + table + " SET " + column + " = ?1 WHERE " + where, blobs[0]);
    };
  };
  const std::optional<VaultError> any;  // Temporary, Integrity or Locked
  const std::string other_item = Uuid::now_v7()->to_string();
  struct Case {
    const char* name;
    Damage damage;
    std::optional<VaultError> expected;
  };
  const Case cases[] = {
      {"empty file", truncate(0), VaultError::Locked},
      {"100 bytes", truncate(100), any},
      {"first page only", truncate(4096), any},
      {"half", truncate(db_bytes.size() / 2), any},
      {"random bytes",
       [](const fs::path& db) {
         std::mt19937 rng(42);
         std::vector<uint8_t> noise(16384);
         for (auto& b : noise) b = static_cast<uint8_t>(rng());
         write_bytes(db, noise);
       },
       VaultError::Temporary},
      {"random bytes after the header",
       [db_bytes](const fs::path& db) {
         std::mt19937 rng(43);
         std::vector<uint8_t> b = db_bytes;
         for (size_t i = 100; i < b.size(); ++i) b[i] = static_cast<uint8_t>(rng());
         write_bytes(db, b);
       },
       any},
      {"meta dropped", sql("DROP TABLE meta"), VaultError::Locked},
      {"wrapped dropped", sql("DROP TABLE wrapped"), VaultError::Integrity},
      {"record of another schema", sql("DROP TABLE record; CREATE TABLE record (x)"), VaultError::Temporary},
      {"outbox of another schema", sql("DROP TABLE outbox; CREATE TABLE outbox (op_id TEXT)"), VaultError::Temporary},
      {"trusted_device of another schema", sql("DROP TABLE trusted_device; CREATE TABLE trusted_device (id)"),
       VaultError::Temporary},
      {"meta without profile columns", sql("DROP TABLE meta; CREATE TABLE meta (id INTEGER, epoch BLOB)"),
       VaultError::Locked},
      {"record body altered", flip_blob("record", "ciphertext", "seq = 1"), VaultError::Integrity},
      {"record body cut", sql("UPDATE record SET ciphertext = substr(ciphertext, 1, 50)"), VaultError::Integrity},
      {"record header not JSON", sql("UPDATE record SET header = x'7b7b'"), VaultError::Integrity},
      {"record body of another item",
       sql("UPDATE record SET header = CAST(replace(CAST(header AS TEXT), item_id, '" + other_item +
           "') AS BLOB), item_id = '" + other_item + "'"),
       VaultError::Integrity},
      {"record text where a blob belongs", sql("UPDATE record SET ciphertext = 'text'"), VaultError::Temporary},
      {"queued body altered", flip_blob("outbox", "ciphertext", "position = 1"), VaultError::Integrity},
      {"queued signature cut", sql("UPDATE outbox SET sig = x'0011'"), VaultError::Integrity},
      {"cmk record altered", flip_blob("wrapped", "blob", "name = 'cmk'"), VaultError::Integrity},
      {"ask record altered", flip_blob("wrapped", "blob", "name = 'ask'"), VaultError::Integrity},
      {"sign record missing", sql("DELETE FROM wrapped WHERE name = 'sign'"), VaultError::Integrity},
      {"sign record swapped for cmk",
       sql("UPDATE wrapped SET blob = (SELECT blob FROM wrapped WHERE name = 'cmk') WHERE name = 'sign'"),
       VaultError::Integrity},
      {"totp record altered", flip_blob("wrapped", "blob", "name = 'totp'"), VaultError::Integrity},
      {"layout not JSON", sql("UPDATE wrapped SET blob = x'6e6f' WHERE name = 'layout'"), VaultError::Integrity},
      {"layout without container",
       sql("UPDATE wrapped SET blob = CAST(replace(CAST(blob AS TEXT), '\"container\"', '\"c\"') AS BLOB) "
           "WHERE name = 'layout'"),
       VaultError::Integrity},
      {"layout kid too short",
       sql("UPDATE wrapped SET blob = CAST(replace(CAST(blob AS TEXT), '\",\"cmk_kid', '\",\"cmk_kid\":\"0\",\"x') "
           "AS BLOB) WHERE name = 'layout'"),
       VaultError::Integrity},
      {"account id not a UUID", sql("UPDATE meta SET account_id = 'nobody'"), VaultError::Integrity},
      {"cost out of range", sql("UPDATE meta SET kdf_m = 4294967296"), VaultError::Integrity},
      {"cost of zero lanes", sql("UPDATE meta SET kdf_p = 0"), VaultError::Usage},
      {"account id of another account", sql("UPDATE meta SET account_id = '" + Uuid::now_v7()->to_string() + "'"),
       VaultError::Integrity},
      {"epoch cut", sql("UPDATE meta SET epoch = x'00'"), std::nullopt},
  };

  const std::vector<uint8_t> secret = *read_bytes(good / "device-secret");
  for (const Case& c : cases) {
    TempDir work;
    copy_folder(good, work.path());
    c.damage(work.path() / "vault.db");
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto r = Vault::unlock(config_for(work.path()), SecretText(kPassword));
      if (c.expected) {
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), *c.expected) << c.name;
      } else if (r) {
        // Opening at all is allowed only with nothing lost or invented.
        EXPECT_EQ(r->list_items().size(), 2u) << c.name;
        EXPECT_EQ(revealed(*r, applied_id, "password"), "p") << c.name;
      } else {
        EXPECT_TRUE(r.error() == VaultError::Temporary || r.error() == VaultError::Integrity ||
                    r.error() == VaultError::Locked)
            << c.name << ": " << r.error();
      }
    }
    EXPECT_EQ(*read_bytes(work.path() / "device-secret"), secret) << c.name;
    EXPECT_EQ(read_text(work.path() / "audit.log"), audit) << c.name;
  }
  // A body damaged outside its overview still lists; opening its secrets fails.
  {
    TempDir work;
    copy_folder(good, work.path());
    Raw raw((work.path() / "vault.db").string());
    auto blobs = raw.column("SELECT ciphertext FROM record WHERE seq = 1");
    ASSERT_EQ(blobs.size(), 1u);
    blobs[0][blobs[0].size() - 40] ^= 0x01;
    raw.exec_blob("UPDATE record SET ciphertext = ?1 WHERE seq = 1", blobs[0]);
    auto r = Vault::unlock(config_for(work.path()), SecretText(kPassword));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->list_items().size(), 2u);
    auto revealed_damaged = r->reveal_field(applied_id, "password");
    ASSERT_FALSE(revealed_damaged);
    EXPECT_EQ(revealed_damaged.error(), VaultError::Integrity);
  }
  // The original is untouched by all this.
  EXPECT_EQ(*read_bytes(good / "vault.db"), db_bytes);
  EXPECT_TRUE(unlock());
}

TEST_F(VaultTest, RecordOfAnUnknownKindIsSkipped) {
  Uuid kept, odd;
  {
    auto v = unlock();
    ASSERT_TRUE(v);
    kept = *v->put_item(make_draft(1, "kept", {{"password", "k"}}));
    odd = *v->put_item(make_draft(2, "odd", {{"password", "o"}}));
    ASSERT_TRUE(v->sync());
  }
  Raw(path("vault.db").string())
      .exec(
          "UPDATE record SET header = CAST(replace(CAST(header AS TEXT), '\"type_id\":2', '\"type_id\":4') AS "
          "BLOB) WHERE item_id = '" +
          odd.to_string() + "'");
  auto v = unlock();
  ASSERT_TRUE(v);
  EXPECT_EQ(listed_ids(*v), std::vector<Uuid>{kept});
  EXPECT_TRUE(v->search("odd").empty());
  auto history = v->history(odd);
  ASSERT_TRUE(history);
  EXPECT_TRUE(history->empty());
}

TEST_F(VaultTest, DamageWhileOpenFailsTheSyncAndKeepsTheLog) {
  auto v = unlock();
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->put_item(make_draft(1, "a", {{"password", "p"}})));
  ASSERT_TRUE(v->sync());
  {
    Raw raw(path("vault.db").string());
    auto blobs = raw.column("SELECT ciphertext FROM record");
    ASSERT_EQ(blobs.size(), 1u);
    blobs[0][80] ^= 1;
    raw.exec_blob("UPDATE record SET ciphertext = ?1", blobs[0]);
  }
  auto r = v->sync();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Integrity);
  EXPECT_EQ(verified_audit(read_text(path("audit.log"))).size(), 2u);
}

// ---------------------------------------------------------------- nothing in the clear

TEST_F(VaultTest, NothingSecretIsWrittenUnsealed) {
  const std::string item_password = "Xq7#unmistakable-item-password-Zr";
  const std::string note_text = "a very particular note body 90210";
  std::vector<std::vector<uint8_t>> needles;
  {
    auto v = unlock();
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->put_item(make_draft(1, "visible title", {{"password", item_password}})));
    ASSERT_TRUE(v->sync());
    ASSERT_TRUE(v->put_item(make_draft(10, "queued title", {{"note", note_text}})));
    Imported imported{"API_KEY", ".env", "sk_live_imported_value_31337", "API_KEY", ".env"};
    ASSERT_TRUE(v->upsert_import("proj", "prod", imported.view()));
    const session::OpenKeys& k = v->keys();
    for (const auto* key : {&k.ask, &k.cmk, &k.csk}) needles.emplace_back(key->bytes().begin(), key->bytes().end());
    auto seed = v->engine().seed().bytes();
    needles.emplace_back(seed.begin(), seed.end());
    ASSERT_TRUE(v->search("visible title").size() == 1);
  }
  needles.push_back(bytes_of(kPassword));
  needles.push_back(origin_->secret_key);
  needles.push_back(bytes_of(origin_->display_code));
  needles.push_back(bytes_of(origin_->display_code.substr(4, 6)));
  needles.push_back(bytes_of(origin_->totp_secret));
  needles.push_back(bytes_of(item_password));
  needles.push_back(bytes_of(note_text));
  needles.push_back(bytes_of("sk_live_imported_value_31337"));

  size_t scanned = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
    if (!e.is_regular_file() || e.path().filename() == "device-secret") continue;
    auto content = read_bytes(e.path());
    ASSERT_TRUE(content) << e.path();
    ++scanned;
    for (size_t i = 0; i < needles.size(); ++i) EXPECT_FALSE(contains(*content, needles[i])) << e.path() << " #" << i;
  }
  EXPECT_GE(scanned, 2u);  // vault.db and audit.log at least
  // The titles are overviews, sealed too.
  auto db = read_bytes(path("vault.db"));
  EXPECT_FALSE(contains(*db, bytes_of("visible title")));
  EXPECT_FALSE(contains(*db, bytes_of("queued title")));
}

}  // namespace
