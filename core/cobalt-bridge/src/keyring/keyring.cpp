#include "keyring/keyring.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <array>
#include <memory>

#include "keys/keys.h"
#include "text/unicode.h"

namespace cobalt_bridge::keyring {

namespace {

using vault_core::error::VaultError;
namespace keys = vault_core::keys;

constexpr char kLabelPrefix[] = "Quorvel Vault remembered device: ";

// Matches on the two attributes only, so items written by other tools with the
// same attributes are the same entry.
const SecretSchema kSchema = {
    .name = "org.freedesktop.Secret.Generic",
    .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
    .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    .reserved = 0,
    .reserved1 = nullptr,
    .reserved2 = nullptr,
    .reserved3 = nullptr,
    .reserved4 = nullptr,
    .reserved5 = nullptr,
    .reserved6 = nullptr,
    .reserved7 = nullptr,
};

struct GErrorFree {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
struct HashTableUnref {
  void operator()(GHashTable* t) const noexcept { g_hash_table_unref(t); }
};
struct ObjectListFree {
  void operator()(GList* l) const noexcept { g_list_free_full(l, g_object_unref); }
};
struct ObjectUnref {
  void operator()(gpointer o) const noexcept { g_object_unref(o); }
};
// libsecret keeps values in locked memory and wipes it on free; ours is wiped
// first anyway, since the value may be shared with the item that loaded it.
struct ValueWipeUnref {
  void operator()(SecretValue* v) const noexcept {
    gsize n = 0;
    const gchar* p = secret_value_get(v, &n);
    if (p != nullptr && n > 0) keys::wipe(const_cast<gchar*>(p), n);
    secret_value_unref(v);
  }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using AttrsPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ItemListPtr = std::unique_ptr<GList, ObjectListFree>;
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueWipeUnref>;

// The process-wide client: connected once, at the first entry; a failure is kept
// (as null) for the life of the process. Never released, so it outlives every
// worker thread that may still use it at exit.
SecretService* client() {
  static SecretService* const service = [] {
    GError* raw = nullptr;
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    ErrorPtr err(raw);
    if (err && s != nullptr) {
      g_object_unref(s);
      s = nullptr;
    }
    return s;
  }();
  return service;
}

AttrsPtr attributes_of(const std::string& user) {
  return AttrsPtr(secret_attributes_build(&kSchema, "service", std::string(kServiceName).c_str(), "username",
                                          user.c_str(), nullptr));
}

enum class Found : uint8_t { None, One, Several, Failed };

struct Search {
  Found found = Found::Failed;
  ItemListPtr items;
};

// Every item of every collection whose attributes match, unlocking what can be.
Search search(SecretService* service, const std::string& user, bool load_secrets) {
  Search out;
  AttrsPtr attrs = attributes_of(user);
  if (!attrs) return out;
  int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
  if (load_secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
  GError* raw = nullptr;
  out.items.reset(
      secret_service_search_sync(service, &kSchema, attrs.get(), static_cast<SecretSearchFlags>(flags), nullptr, &raw));
  ErrorPtr err(raw);
  if (err) return out;
  const guint n = g_list_length(out.items.get());
  out.found = n == 0 ? Found::None : n == 1 ? Found::One : Found::Several;
  return out;
}

// Whether the collection new items go to can take them: absent (the service
// picks one when storing), unlocked, or unlocked now. A locked store may hide its
// items from searches, so "nothing found" only means "no entry" when this holds.
bool default_collection_usable(SecretService* service) {
  GError* raw = nullptr;
  CollectionPtr collection(
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
  ErrorPtr err(raw);
  if (err) return false;
  if (!collection) return true;
  if (!secret_collection_get_locked(collection.get())) return true;
  GList objects = {collection.get(), nullptr, nullptr};
  const gint unlocked = secret_service_unlock_sync(service, &objects, nullptr, nullptr, &raw);
  err.reset(raw);
  return !err && unlocked > 0;
}

bool valid_attribute(std::string_view s) {
  return s.find('\0') == std::string_view::npos && vault_core::text::is_valid_utf8(s);
}

}  // namespace

Result<KeyEntry> key_entry(std::string_view vault_dir) {
  if (client() == nullptr) return VaultError::Temporary;
  if (!valid_attribute(vault_dir)) return VaultError::Temporary;
  return KeyEntry(std::string(vault_dir));
}

Expected<SecretText, ReadError> KeyEntry::get_secret() const {
  SecretService* service = client();
  if (service == nullptr) return ReadError::Other;
  Search s = search(service, user_, true);
  switch (s.found) {
    case Found::None: return default_collection_usable(service) ? ReadError::NoEntry : ReadError::Other;
    case Found::One: break;
    case Found::Several:
    case Found::Failed: return ReadError::Other;
  }
  auto* item = static_cast<SecretItem*>(s.items->data);
  if (secret_item_get_locked(item)) return ReadError::Other;
  ValuePtr value(secret_item_get_secret(item));
  if (!value) return ReadError::Other;
  gsize n = 0;
  const gchar* bytes = secret_value_get(value.get(), &n);
  if (bytes == nullptr || secret_value_get_text(value.get()) == nullptr) return ReadError::Other;
  std::string_view text(bytes, n);
  if (!vault_core::text::is_valid_utf8(text)) return ReadError::Other;
  return SecretText(text);
}

VoidResult KeyEntry::set_secret(const SecretText& secret) const {
  SecretService* service = client();
  if (service == nullptr) return VaultError::Temporary;
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  if (!value) return VaultError::Temporary;

  Search s = search(service, user_, false);
  GError* raw = nullptr;
  switch (s.found) {
    case Found::One: {
      auto* item = static_cast<SecretItem*>(s.items->data);
      if (secret_item_get_locked(item)) return VaultError::Temporary;
      const bool stored = secret_item_set_secret_sync(item, value.get(), nullptr, &raw);
      ErrorPtr err(raw);
      return stored && !err ? vault_core::error::ok() : VaultError::Temporary;
    }
    case Found::None: {
      if (!default_collection_usable(service)) return VaultError::Temporary;
      AttrsPtr attrs = attributes_of(user_);
      if (!attrs) return VaultError::Temporary;
      const std::string label = kLabelPrefix + user_;
      const bool stored = secret_service_store_sync(service, &kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), value.get(), nullptr, &raw);
      ErrorPtr err(raw);
      return stored && !err ? vault_core::error::ok() : VaultError::Temporary;
    }
    case Found::Several:
    case Found::Failed: break;
  }
  return VaultError::Temporary;
}

std::string_view keystore_status(std::string_view vault_dir) {
  auto entry = key_entry(vault_dir);
  if (!entry) return kUnavailable;
  auto secret = entry->get_secret();
  if (secret) {
    secret->clear();
    return kAvailable;
  }
  return secret.error() == ReadError::NoEntry ? kAvailable : kUnavailable;
}

VoidResult store_key(std::string_view vault_dir, const KeystoreSecret& key) {
  SecretText text = encode_key(key);
  auto entry = key_entry(vault_dir);
  if (!entry) return VaultError::Temporary;
  return entry->set_secret(text);
}

Result<KeystoreSecret> read_key(std::string_view vault_dir) {
  auto entry = key_entry(vault_dir);
  if (!entry) return VaultError::Temporary;
  auto secret = entry->get_secret();
  if (!secret) return VaultError::Locked;
  auto key = decode_key(std::move(*secret));
  if (!key) return VaultError::Locked;
  return std::move(*key);
}

SecretText encode_key(const KeystoreSecret& key) {
  std::array<char, kStoredKeyChars + 1> buf;
  sodium_bin2base64(buf.data(), buf.size(), key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  SecretText text(std::string_view(buf.data(), kStoredKeyChars));
  keys::wipe(buf.data(), buf.size());
  return text;
}

std::optional<KeystoreSecret> decode_key(SecretText text) {
  // Decodes straight into a buffer we wipe; the output bound makes a longer
  // text fail instead of being stored anywhere. libsodium's decoder reads its
  // input as plain char and takes some bytes above 0x7F for alphabet letters,
  // so those are refused first.
  std::array<uint8_t, KeystoreSecret::size()> bytes;
  size_t n = 0;
  const char* end = nullptr;
  bool ascii = true;
  for (char c : text.view()) ascii &= static_cast<unsigned char>(c) < 0x80;
  const int rc = ascii ? sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &n, &end,
                                           sodium_base64_VARIANT_ORIGINAL)
                       : -1;
  const bool whole = rc == 0 && end == text.data() + text.size() && n == bytes.size();
  std::optional<KeystoreSecret> key;
  if (whole) key.emplace(bytes.data());
  keys::wipe(bytes.data(), bytes.size());
  text.clear();
  return key;
}

}  // namespace cobalt_bridge::keyring
