// Helpers shared by the session's source files; not part of the module's interface.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "secret_key/secret_key.h"
#include "session/vault.h"
#include "store/store.h"
#include "sync/item.h"

namespace vault_core::exchange {
struct ExportedItem;
}

namespace vault_core::session {

// An item read from an import file as a draft: SchemaInvalid for a kind outside
// the valid set; the secret values move into the draft without a copy.
Result<ItemDraft> into_draft(exchange::ExportedItem item);

// Account-record helpers.
aad::Aad wrap_aad(const Id16& kid, const Uuid& account_id, std::string_view name);
aad::Aad device_aad(const Id16& kid, const Uuid& account_id);
Result<Id16> kid_of(const nlohmann::json& layout, std::string_view member);
Result<keys::SecretBytes> open_raw(crypto::KeyRef key, const Id16& kid, const Uuid& account_id, std::string_view name,
                                   std::span<const uint8_t> blob);
Result<keys::SymKey> open_key(crypto::KeyRef key, const Id16& kid, const Uuid& account_id, std::string_view name,
                              std::span<const uint8_t> blob);
VoidResult write_secret(const std::string& folder, std::span<const uint8_t, 16> secret_key);
// Creates the vault folder (mode 0700 for what it creates).
VoidResult make_vault_folder(const std::string& folder);

// Everything a join has gathered before it writes the new device's folder.
struct JoinState {
  Config config;
  std::string email;
  Uuid account_id;
  secret_key::SecretKey secret_key;
  crypto::KdfParams kdf{};
  Uuid device_id;
  keys::Ed25519Secret seed;
  OpenedKeyset keyset;
  api::HttpClient client;
  keys::SecretText totp_secret;
};
Result<Vault> finish_join(JoinState state);

}  // namespace vault_core::session

namespace vault_core::session::detail {

// The one way the session's source files construct a Vault.
struct VaultAccess {
  static Vault make(OpenKeys keys, api::HttpClient client, const Config& config, sync::SyncEngine engine) {
    return Vault(std::move(keys), std::move(client), config, std::move(engine));
  }
};

Result<Created> provision(const Config& config, std::string_view email, keys::SecretText password, bool server_mode);
Result<Vault> unlock_inner(const Config& config, keys::SecretText password, std::optional<std::string_view> code);

// A one-time code as people type it: exactly six ASCII digits.
inline bool six_digits(std::string_view code) {
  if (code.size() != 6) return false;
  for (char c : code)
    if (c < '0' || c > '9') return false;
  return true;
}

inline constexpr char kDeviceSecret[] = "device-secret";
inline constexpr char kVaultDb[] = "vault.db";
inline constexpr char kAuditLog[] = "audit.log";
inline constexpr char kModeLocal[] = "local";
inline constexpr char kModeServer[] = "server";

inline std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

using error::crypto_ok;

inline sync::ItemContext item_context(const OpenKeys& k, const Uuid& item_id, uint64_t version, ItemType type) {
  return sync::ItemContext{k.cmk, k.cmk_kid, k.csk, k.csk_kid, k.container_id, item_id, version, type};
}

// A wrapped record that must exist: absent is Integrity.
Result<std::vector<uint8_t>> required_record(store::LocalStore& store, std::string_view name);

// Whether a record's envelope carries this vault's ASK key id. A device that
// joined in a folder which held another vault keeps that vault's "totp"
// record, which belongs to no key of this one: it counts as absent. A blob that
// is no envelope at all counts as this vault's, so opening it reports the damage.
bool sealed_under(std::span<const uint8_t> blob, const Id16& ask_kid);

// The plain layout record: its three key ids and the container.
struct Layout {
  Id16 ask_kid{}, cmk_kid{}, csk_kid{};
  Uuid container_id;
};
Result<Layout> parse_layout(std::span<const uint8_t> json);

// The records every unlock opens under the ASK: "cmk", "csk" and the signing seed.
struct AccountRecords {
  keys::SymKey cmk, csk;
  keys::Ed25519Secret seed;
};
// The last step of every unlock: the engine over the store, the open keys, and the rebuild.
Result<Vault> open_vault(const Config& config, store::LocalStore store, const store::AccountProfile& profile,
                         const Layout& layout, keys::SymKey ask, AccountRecords records, keys::SecretText totp_secret,
                         api::HttpClient client);
Result<AccountRecords> open_records(store::LocalStore& store, const keys::SymKey& ask, const Id16& ask_kid,
                                    const Uuid& account_id);

inline OpenKeys open_keys(std::string email, keys::SecretText totp_secret, keys::SymKey ask, keys::SymKey cmk,
                          keys::SymKey csk, const Layout& layout, const Uuid& account_id, const Uuid& device_id) {
  return OpenKeys{std::move(email), std::move(totp_secret), std::move(ask), std::move(cmk),      std::move(csk),
                  layout.cmk_kid,   layout.csk_kid,         layout.ask_kid, layout.container_id, account_id,
                  device_id};
}

// The server client for a stored or configured address (the placeholder when empty).
Result<api::HttpClient> make_client(const std::string& server, const keys::Ed25519Secret& seed,
                                    const api::ClientOptions& options);

// Every device key the server lists, whatever the device's status; elements that
// do not carry a usable id and key are skipped.
Result<sync::DeviceKeys> fetch_device_keys(api::HttpClient& client);

}  // namespace vault_core::session::detail
