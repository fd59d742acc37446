// Remembered-device keys against a real Secret Service. The suites that need a
// store run only under run-with-keyring.sh, which names the store it started in
// QV_KEYRING_FIXTURE; run bare they skip. The key codec runs everywhere.
#include "keyring/keyring.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "session/vault.h"
#include "text/codec.h"

namespace vault_core::error {
inline std::ostream& operator<<(std::ostream& os, VaultError e) { return os << display(e); }
}  // namespace vault_core::error

namespace {

using cobalt_bridge::keyring::decode_key;
using cobalt_bridge::keyring::encode_key;
using cobalt_bridge::keyring::kAvailable;
using cobalt_bridge::keyring::key_entry;
using cobalt_bridge::keyring::keystore_status;
using cobalt_bridge::keyring::KeystoreSecret;
using cobalt_bridge::keyring::kServiceName;
using cobalt_bridge::keyring::kUnavailable;
using cobalt_bridge::keyring::read_key;
using cobalt_bridge::keyring::ReadError;
using cobalt_bridge::keyring::store_key;
using vault_core::error::VaultError;
using vault_core::keys::SecretText;
using vault_core::session::Config;
using vault_core::session::Vault;
namespace fs = std::filesystem;

std::string fixture() {
  const char* f = std::getenv("QV_KEYRING_FIXTURE");
  return f != nullptr ? f : "";
}

#define REQUIRE_FIXTURE(name)                                                   \
  do {                                                                          \
    if (fixture() != (name)) GTEST_SKIP() << "needs run-with-keyring.sh " name; \
  } while (0)

KeystoreSecret random_key() {
  auto k = KeystoreSecret::generate();
  EXPECT_TRUE(k);
  return std::move(*k);
}

KeystoreSecret counting_key() {
  uint8_t b[32];
  for (int i = 0; i < 32; ++i) b[i] = static_cast<uint8_t>(i);
  return KeystoreSecret(b);
}

// Folder texts of this test, so tests sharing one keyring never meet.
std::string folder(std::string_view name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return "/srv/vaults/" + std::string(info->name()) + "/" + std::string(name);
}

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("keyring_test_" + std::to_string(::getpid()) + "_" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// ------------------------------------------------ the store, seen directly
// These go around the module, so they check what it really wrote.

SecretService* service() {
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
  if (s != nullptr) g_object_unref(s);  // the shared instance lives on
  return s;
}

GHashTable* attributes(const std::map<std::string, std::string>& attrs) {
  GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  for (const auto& [k, v] : attrs) g_hash_table_insert(t, g_strdup(k.c_str()), g_strdup(v.c_str()));
  return t;
}

std::map<std::string, std::string> entry_attributes(const std::string& user) {
  return {{"service", std::string(kServiceName)}, {"username", user}};
}

struct StoredItem {
  std::string secret;
  std::string content_type;
  std::map<std::string, std::string> attributes;
};

// Every item whose attributes include these, with its secret.
std::vector<StoredItem> items_matching(const std::map<std::string, std::string>& attrs) {
  std::vector<StoredItem> out;
  SecretService* s = service();
  if (s == nullptr) {
    ADD_FAILURE() << "no Secret Service";
    return out;
  }
  GHashTable* a = attributes(attrs);
  GError* err = nullptr;
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  GList* items = secret_service_search_sync(s, nullptr, a, flags, nullptr, &err);
  g_hash_table_unref(a);
  if (err != nullptr) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
    return out;
  }
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    StoredItem si;
    if (SecretValue* v = secret_item_get_secret(item)) {
      gsize n = 0;
      const gchar* p = secret_value_get(v, &n);
      si.secret.assign(p, n);
      si.content_type = secret_value_get_content_type(v);
      secret_value_unref(v);
    }
    GHashTable* got = secret_item_get_attributes(item);
    GHashTableIter it;
    gpointer k, v;
    g_hash_table_iter_init(&it, got);
    while (g_hash_table_iter_next(&it, &k, &v))
      si.attributes[static_cast<const char*>(k)] = static_cast<const char*>(v);
    g_hash_table_unref(got);
    out.push_back(std::move(si));
  }
  g_list_free_full(items, g_object_unref);
  return out;
}

// Writes an item the way another program might: any attributes, any bytes.
void put_raw_item(const std::map<std::string, std::string>& attrs, std::string_view secret,
                  const char* content_type = "text/plain") {
  SecretService* s = service();
  ASSERT_NE(s, nullptr);
  GHashTable* a = attributes(attrs);
  SecretValue* v = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), content_type);
  GError* err = nullptr;
  const gboolean ok =
      secret_service_store_sync(s, nullptr, a, SECRET_COLLECTION_DEFAULT, "keyring test item", v, nullptr, &err);
  secret_value_unref(v);
  g_hash_table_unref(a);
  if (err != nullptr) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
  }
  ASSERT_TRUE(ok);
}

// Whether the Secret Service's name is owned on the bus at this address.
bool bus_offers_secrets(const char* address) {
  GError* err = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &err);
  if (bus == nullptr) {
    g_error_free(err);
    return false;
  }
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  bool owned = false;
  if (reply != nullptr) {
    gboolean b = FALSE;
    g_variant_get(reply, "(b)", &b);
    owned = b;
    g_variant_unref(reply);
  } else {
    g_error_free(err);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned;
}

std::string b64(std::string_view bytes) {
  return vault_core::text::base64_encode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// ================================================================ key codec

TEST(KeyCodec, EncodesAsPaddedStandardBase64) {
  SecretText text = encode_key(counting_key());
  EXPECT_EQ(text.view(), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  uint8_t ff[32];
  std::fill(std::begin(ff), std::end(ff), 0xff);
  EXPECT_EQ(encode_key(KeystoreSecret(ff)).view(), "//////////////////////////////////////////8=");

  for (int i = 0; i < 50; ++i) {
    KeystoreSecret k = random_key();
    SecretText t = encode_key(k);
    ASSERT_EQ(t.size(), cobalt_bridge::keyring::kStoredKeyChars);
    auto back = decode_key(std::move(t));
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == k);
  }
}

TEST(KeyCodec, AcceptsOnlyTheWholeCanonicalTextOfThirtyTwoBytes) {
  const std::string good = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  {
    auto k = decode_key(SecretText(good));
    ASSERT_TRUE(k);
    EXPECT_TRUE(*k == counting_key());
  }
  struct Case {
    const char* why;
    std::string text;
  };
  const Case bad[] = {
      {"empty", ""},
      {"no padding", good.substr(0, 43)},
      {"trailing line feed", good + "\n"},
      {"trailing CR LF", good + "\r\n"},
      {"extra padding", good + "="},
      {"data after the padding", good + "AAAA"},
      {"a second encoding", good + good},
      {"leading space", " " + good},
      {"space inside", good.substr(0, 20) + " " + good.substr(20)},
      {"NUL inside", good.substr(0, 20) + std::string(1, '\0') + good.substr(21)},
      {"non-zero trailing bits", good.substr(0, 42) + "9="},
      {"URL-safe alphabet", "______________________________________________8="},
      {"31 bytes (44 characters)", b64(std::string(31, 'k'))},
      {"33 bytes (44 characters)", b64(std::string(33, 'k'))},
      {"48 bytes", b64(std::string(48, 'k'))},
      {"16 bytes", b64(std::string(16, 'k'))},
      {"truncated by one quad", good.substr(0, 40)},
      {"padding in the middle", good.substr(0, 10) + "==" + good.substr(12)},
      {"not Base64", "this is not a key, it is a sentence of text!"},
  };
  for (const Case& c : bad) EXPECT_FALSE(decode_key(SecretText(c.text))) << c.why;
}

// Random and damaged texts: the decoder agrees with the core's strict Base64
// decoder on which texts hold exactly 32 bytes, and never misreads one.
TEST(KeyCodec, RandomAndTruncatedTextsMatchTheStrictDecoder) {
  std::mt19937 rng(20240611);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=-_ \n\t";
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };

  std::vector<std::string> inputs;
  for (int i = 0; i < 4000; ++i) {  // random texts near the right length
    std::string s(pick(60), '\0');
    for (char& c : s) c = alphabet[pick(alphabet.size())];
    inputs.push_back(s);
  }
  for (int i = 0; i < 4000; ++i) {  // valid encodings, then damaged
    SecretText t = encode_key(random_key());
    std::string s(t.view());
    switch (pick(5)) {
      case 0: s.resize(pick(s.size() + 1)); break;
      case 1: s[pick(s.size())] = alphabet[pick(alphabet.size())]; break;
      case 2: s.insert(pick(s.size() + 1), 1, alphabet[pick(alphabet.size())]); break;
      case 3: s[pick(s.size())] = static_cast<char>(pick(256)); break;
      default: break;  // left intact
    }
    inputs.push_back(s);
  }
  int accepted = 0;
  for (const std::string& s : inputs) {
    auto oracle = vault_core::text::base64_decode(s);
    const bool want = oracle && oracle->size() == 32;
    auto got = decode_key(SecretText(s));
    ASSERT_EQ(got.has_value(), want) << '"' << s << '"';
    if (got) {
      ++accepted;
      EXPECT_TRUE(std::equal(oracle->begin(), oracle->end(), got->data()));
    }
  }
  EXPECT_GT(accepted, 500);  // the damaged-encoding half really exercises acceptance
}

// ================================================= unlocked login keyring

// First in its suite, so the threads also race for the process's first connection.
TEST(UnlockedKeyring, WorkerThreadsConnectAndUseTheStoreAtOnce) {
  REQUIRE_FIXTURE("unlocked");
  constexpr int kThreads = 8, kRounds = 6;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string dir = "/srv/vaults/threads/" + std::to_string(t);
      for (int r = 0; r < kRounds; ++r) {
        auto k = KeystoreSecret::generate();
        if (!k || !store_key(dir, *k)) {
          ++failures;
          continue;
        }
        auto back = read_key(dir);
        if (!back || !(*back == *k)) ++failures;
        if (keystore_status(dir) != kAvailable) ++failures;
        if (keystore_status(dir + "/never") != kAvailable) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(items_matching(entry_attributes("/srv/vaults/threads/" + std::to_string(t))).size(), 1u);
}

TEST(UnlockedKeyring, NeverRememberedFolderIsAvailableButHoldsNoKey) {
  REQUIRE_FIXTURE("unlocked");
  const std::string dir = folder("vault");
  EXPECT_EQ(keystore_status(dir), kAvailable);
  auto entry = key_entry(dir);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->user(), dir);
  auto secret = entry->get_secret();
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error(), ReadError::NoEntry);
  auto key = read_key(dir);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), VaultError::Locked);
  EXPECT_TRUE(items_matching(entry_attributes(dir)).empty()) << "status and reads write nothing";
}

TEST(UnlockedKeyring, StoredKeyReadsBackAndIsFoundByItsTwoAttributes) {
  REQUIRE_FIXTURE("unlocked");
  const std::string dir = folder("vault");
  KeystoreSecret key = random_key();
  ASSERT_TRUE(store_key(dir, key));

  auto back = read_key(dir);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back == key);
  EXPECT_EQ(keystore_status(dir), kAvailable);

  // What another Secret Service client sees: one item, found by service and
  // username alone, holding the 44-character text.
  auto items = items_matching(entry_attributes(dir));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, std::string(encode_key(key).view()));
  EXPECT_EQ(items[0].secret.size(), 44u);
  EXPECT_EQ(items[0].content_type, "text/plain");
  EXPECT_EQ(items[0].attributes.at("service"), "quorvel_vault");
  EXPECT_EQ(items[0].attributes.at("username"), dir);
}

TEST(UnlockedKeyring, StoringAgainReplacesTheOneEntry) {
  REQUIRE_FIXTURE("unlocked");
  const std::string dir = folder("vault");
  KeystoreSecret first = random_key(), second = random_key();
  ASSERT_TRUE(store_key(dir, first));
  ASSERT_TRUE(store_key(dir, second));
  auto items = items_matching(entry_attributes(dir));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, std::string(encode_key(second).view()));
  auto back = read_key(dir);
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == second);
}

TEST(UnlockedKeyring, FolderTextIsTheUserNameVerbatim) {
  REQUIRE_FIXTURE("unlocked");
  const std::vector<std::string> dirs = {
      folder("v"),         folder("v/"),        folder("./v"),     folder("V"), folder("vault with spaces"),
      folder("ünïcødé ✓"), folder("v") + "/..", folder("v") + "\n"};
  std::vector<KeystoreSecret> keys;
  for (const std::string& d : dirs) {
    keys.push_back(random_key());
    ASSERT_TRUE(store_key(d, keys.back())) << d;
  }
  for (size_t i = 0; i < dirs.size(); ++i) {
    auto back = read_key(dirs[i]);
    ASSERT_TRUE(back) << dirs[i];
    EXPECT_TRUE(*back == keys[i]) << dirs[i];
    EXPECT_EQ(items_matching(entry_attributes(dirs[i])).size(), 1u) << dirs[i];
  }
}

TEST(UnlockedKeyring, FolderTextThatCannotBeAnAttributeHasNoEntry) {
  REQUIRE_FIXTURE("unlocked");
  const std::string dir = folder("vault");
  const std::string with_nul = dir + std::string(1, '\0') + "x";
  const std::string not_utf8 = dir + "\xff";
  ASSERT_TRUE(store_key(dir, random_key()));
  for (const std::string& d : {with_nul, not_utf8}) {
    auto entry = key_entry(d);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), VaultError::Temporary);
    EXPECT_EQ(keystore_status(d), kUnavailable);
    auto stored = store_key(d, random_key());
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), VaultError::Temporary);
    auto key = read_key(d);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), VaultError::Temporary);
  }
  EXPECT_EQ(items_matching(entry_attributes(dir)).size(), 1u) << "the NUL must not cut the text to another entry";
}

// A text that another program (or a damaged write) left: readable, so the
// store is usable, but no key.
TEST(UnlockedKeyring, TextThatIsNotAKeyReadsAsLocked) {
  REQUIRE_FIXTURE("unlocked");
  const std::string good = std::string(encode_key(counting_key()).view());
  const std::vector<std::string> texts = {
      b64(std::string(31, 'k')), b64(std::string(33, 'k')), good + "\n", good.substr(0, 43), "", "hunter2",
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string dir = folder(std::to_string(i));
    auto entry = key_entry(dir);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->set_secret(SecretText(texts[i])));
    auto secret = entry->get_secret();
    ASSERT_TRUE(secret) << i;
    EXPECT_EQ(secret->view(), texts[i]);
    EXPECT_EQ(keystore_status(dir), kAvailable) << i;
    auto key = read_key(dir);
    ASSERT_FALSE(key) << i;
    EXPECT_EQ(key.error(), VaultError::Locked) << i;
  }
}

TEST(UnlockedKeyring, SecretThatIsNotTextIsAnError) {
  REQUIRE_FIXTURE("unlocked");
  const std::string dir = folder("vault");
  put_raw_item(entry_attributes(dir), "\xff\xfe\x00\x01 binary", "application/octet-stream");
  auto secret = key_entry(dir)->get_secret();
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error(), ReadError::Other);
  EXPECT_EQ(keystore_status(dir), kUnavailable);
  EXPECT_EQ(read_key(dir).error(), VaultError::Locked);

  const std::string dir2 = folder("latin1");
  put_raw_item(entry_attributes(dir2), "caf\xe9", "text/plain");
  EXPECT_EQ(keystore_status(dir2), kUnavailable);
}

TEST(UnlockedKeyring, SeveralMatchingItemsAreAnErrorAndAreNotOverwritten) {
  REQUIRE_FIXTURE("unlocked");
  const std::string dir = folder("vault");
  const std::string one = std::string(encode_key(random_key()).view());
  const std::string two = std::string(encode_key(random_key()).view());
  auto attrs = entry_attributes(dir);
  attrs["copy"] = "1";
  put_raw_item(attrs, one);
  attrs["copy"] = "2";
  put_raw_item(attrs, two);
  ASSERT_EQ(items_matching(entry_attributes(dir)).size(), 2u);

  EXPECT_EQ(key_entry(dir)->get_secret().error(), ReadError::Other);
  EXPECT_EQ(keystore_status(dir), kUnavailable);
  EXPECT_EQ(read_key(dir).error(), VaultError::Locked);
  auto stored = store_key(dir, random_key());
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), VaultError::Temporary);

  auto items = items_matching(entry_attributes(dir));
  ASSERT_EQ(items.size(), 2u);
  for (const auto& it : items) EXPECT_TRUE(it.secret == one || it.secret == two);
}

TEST(UnlockedKeyring, ItemWrittenByAnotherToolIsTheSameEntry) {
  REQUIRE_FIXTURE("unlocked");
  const std::string dir = folder("vault");
  put_raw_item(entry_attributes(dir), std::string(encode_key(counting_key()).view()));
  auto key = read_key(dir);
  ASSERT_TRUE(key);
  EXPECT_TRUE(*key == counting_key());

  KeystoreSecret next = random_key();
  ASSERT_TRUE(store_key(dir, next));
  auto items = items_matching(entry_attributes(dir));
  ASSERT_EQ(items.size(), 1u) << "the existing item is updated, not joined by a second";
  EXPECT_EQ(items[0].secret, std::string(encode_key(next).view()));
}

TEST(UnlockedKeyring, RememberedVaultOpensWithTheStoredKey) {
  REQUIRE_FIXTURE("unlocked");
  TempDir tmp;
  Config config;
  config.data_dir = (tmp.path() / "vault").string();
  auto created = Vault::create_local(config, SecretText("correct horse battery staple"));
  ASSERT_TRUE(created) << created.error();
  auto sealed = created->vault.seal_for_keystore();
  ASSERT_TRUE(sealed) << sealed.error();
  ASSERT_TRUE(store_key(config.data_dir, *sealed));
  Vault::lock(std::move(created->vault));

  auto key = read_key(config.data_dir);
  ASSERT_TRUE(key) << key.error();
  EXPECT_TRUE(*key == *sealed);
  auto opened = Vault::unlock_with_wrap(config, key->bytes());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->data_dir(), config.data_dir);

  // The same folder under another text is another entry, never remembered.
  EXPECT_EQ(read_key(config.data_dir + "/").error(), VaultError::Locked);
}

// ======================================================= locked keyring
// run-with-keyring.sh locked: the "seed" run stores an entry in an unlocked
// login keyring; the "locked" run finds the same keyring locked, with no way to
// unlock it (no prompt can be shown).

const char kSeededDir[] = "/srv/vaults/seeded";

TEST(LockedKeyring, Seed) {
  REQUIRE_FIXTURE("seed");
  ASSERT_TRUE(store_key(kSeededDir, counting_key()));
  auto back = read_key(kSeededDir);
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == counting_key());
}

TEST(LockedKeyring, EntryInALockedCollectionIsAnErrorNotNoEntry) {
  REQUIRE_FIXTURE("locked");
  auto entry = key_entry(kSeededDir);
  ASSERT_TRUE(entry) << "the service itself is reachable";
  auto secret = entry->get_secret();
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error(), ReadError::Other);
  EXPECT_EQ(keystore_status(kSeededDir), kUnavailable);
  EXPECT_EQ(read_key(kSeededDir).error(), VaultError::Locked);
  auto stored = store_key(kSeededDir, random_key());
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), VaultError::Temporary);
}

TEST(LockedKeyring, NothingFoundInALockedCollectionIsNotNoEntryEither) {
  REQUIRE_FIXTURE("locked");
  const std::string dir = folder("never-remembered");
  EXPECT_EQ(key_entry(dir)->get_secret().error(), ReadError::Other);
  EXPECT_EQ(keystore_status(dir), kUnavailable);
  EXPECT_EQ(read_key(dir).error(), VaultError::Locked);
  auto stored = store_key(dir, random_key());
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), VaultError::Temporary);
}

// ==================================================== no usable service
// run-with-keyring.sh nobus / nobus-unset / noservice: the first connection
// fails. QV_KEYRING_LATER_BUS names a working keyring bus; switching to it
// afterwards must not help, since the first failure is kept for the process.

TEST(NoService, FirstFailureIsKeptForTheProcess) {
  const std::string f = fixture();
  if (f != "nobus" && f != "nobus-unset" && f != "noservice")
    GTEST_SKIP() << "needs run-with-keyring.sh nobus, nobus-unset or noservice";
  const std::string dir = "/srv/vaults/any";

  EXPECT_EQ(keystore_status(dir), kUnavailable);
  EXPECT_EQ(keystore_status(dir), kUnavailable);
  EXPECT_EQ(key_entry(dir).error(), VaultError::Temporary);
  EXPECT_EQ(store_key(dir, random_key()).error(), VaultError::Temporary);
  EXPECT_EQ(read_key(dir).error(), VaultError::Temporary);

  const char* later = std::getenv("QV_KEYRING_LATER_BUS");
  ASSERT_NE(later, nullptr);
  ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", later, 1), 0);
  ASSERT_TRUE(bus_offers_secrets(later)) << "the later bus offers a working service";

  EXPECT_EQ(keystore_status(dir), kUnavailable);
  EXPECT_EQ(key_entry(dir).error(), VaultError::Temporary);
  EXPECT_EQ(store_key(dir, random_key()).error(), VaultError::Temporary);
  EXPECT_EQ(read_key(dir).error(), VaultError::Temporary);
}

}  // namespace
