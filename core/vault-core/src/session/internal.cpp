#include "session/internal.h"

#include <chrono>

#include "crypto/crypto.h"
#include "files/files.h"
#include "session/files.h"
#include "text/codec.h"

namespace vault_core::session::detail {

Result<std::vector<uint8_t>> required_record(store::LocalStore& store, std::string_view name) {
  QV_TRY_ASSIGN(auto blob, store.wrapped(name));
  if (!blob) return VaultError::Integrity;
  return std::move(*blob);
}

bool sealed_under(std::span<const uint8_t> blob, const Id16& ask_kid) {
  auto env = crypto::Envelope::parse(blob);
  return !env || env->kid == ask_kid;
}

Result<AccountRecords> open_records(store::LocalStore& store, const keys::SymKey& ask, const Id16& ask_kid,
                                    const Uuid& account_id) {
  AccountRecords out;
  QV_TRY_ASSIGN(auto rec_cmk, required_record(store, "cmk"));
  QV_TRY_ASSIGN(out.cmk, open_key(ask.bytes(), ask_kid, account_id, "cmk", rec_cmk));
  QV_TRY_ASSIGN(auto rec_csk, required_record(store, "csk"));
  QV_TRY_ASSIGN(out.csk, open_key(ask.bytes(), ask_kid, account_id, "csk", rec_csk));
  QV_TRY_ASSIGN(auto rec_sign, required_record(store, "sign"));
  QV_TRY_ASSIGN(keys::SecretBytes seed_bytes, open_raw(ask.bytes(), ask_kid, account_id, "sign", rec_sign));
  if (seed_bytes.size() != keys::kKeyBytes) return VaultError::Integrity;
  out.seed = keys::Ed25519Secret(seed_bytes.data());
  return out;
}

Result<Vault> open_vault(const Config& config, store::LocalStore store, const store::AccountProfile& profile,
                         const Layout& layout, keys::SymKey ask, AccountRecords records, keys::SecretText totp_secret,
                         api::HttpClient client) {
  QV_TRY_ASSIGN(sync::SyncEngine engine,
                sync::SyncEngine::open(std::move(store), std::move(records.seed), profile.device_id));
  OpenKeys k = open_keys(profile.email, std::move(totp_secret), std::move(ask), std::move(records.cmk),
                         std::move(records.csk), layout, profile.account_id, profile.device_id);
  Vault vault = VaultAccess::make(std::move(k), std::move(client), config, std::move(engine));
  QV_TRY(vault.rebuild());
  return vault;
}

Result<Layout> parse_layout(std::span<const uint8_t> bytes) {
  nlohmann::json layout = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (layout.is_discarded() || !layout.is_object()) return VaultError::Integrity;
  Layout out;
  QV_TRY_ASSIGN(out.ask_kid, kid_of(layout, "ask_kid"));
  QV_TRY_ASSIGN(out.cmk_kid, kid_of(layout, "cmk_kid"));
  QV_TRY_ASSIGN(out.csk_kid, kid_of(layout, "csk_kid"));
  auto container = layout.find("container");
  if (container == layout.end() || !container->is_string()) return VaultError::Integrity;
  auto id = Uuid::parse(container->get_ref<const std::string&>());
  if (!id) return VaultError::Integrity;
  out.container_id = *id;
  return out;
}

Result<api::HttpClient> make_client(const std::string& server, const keys::Ed25519Secret& seed,
                                    const api::ClientOptions& options) {
  return api::HttpClient::create(server.empty() ? std::string(api::kPlaceholderUrl) : server, seed.clone(), options);
}

Result<sync::DeviceKeys> fetch_device_keys(api::HttpClient& client) {
  QV_TRY_ASSIGN(nlohmann::json reply, client.call("GET", "/v1/device/list", nullptr, true));
  if (!reply.is_object()) return VaultError::Temporary;
  auto devices = reply.find("devices");
  if (devices == reply.end() || !devices->is_array()) return VaultError::Temporary;
  sync::DeviceKeys out;
  for (const auto& d : *devices) {
    if (!d.is_object()) continue;
    auto id = d.find("device_id");
    auto key = d.find("sign_public");
    auto status = d.find("status");
    if (id == d.end() || !id->is_string() || key == d.end() || !key->is_string()) continue;
    // A pending device has not been approved: nothing it signs is trusted.
    if (status == d.end() || !status->is_string() ||
        (status->get_ref<const std::string&>() != "active" && status->get_ref<const std::string&>() != "revoked"))
      continue;
    auto uuid = Uuid::parse(id->get_ref<const std::string&>());
    auto bytes = text::base64_decode(key->get_ref<const std::string&>());
    if (!uuid || !bytes || bytes->size() != 32) continue;
    keys::PublicKey pk;
    std::copy(bytes->begin(), bytes->end(), pk.begin());
    out.emplace_back(*uuid, pk);
  }
  return out;
}

}  // namespace vault_core::session::detail

namespace vault_core::session {

using keys::SecretBytes;

aad::Aad wrap_aad(const Id16& kid, const Uuid& account_id, std::string_view name) {
  aad::Aad a;
  a.kid = kid;
  a.purpose = aad::kAccountSecret;
  a.object_id = account_id.bytes;
  a.object_version = 1;
  a.name = std::string(name);
  return a;
}

aad::Aad device_aad(const Id16& kid, const Uuid& account_id) {
  aad::Aad a = wrap_aad(kid, account_id, "device-ask");
  a.purpose = aad::kDeviceWrap;
  return a;
}

Result<Id16> kid_of(const nlohmann::json& layout, std::string_view member) {
  if (!layout.is_object()) return VaultError::Integrity;
  auto it = layout.find(std::string(member));
  if (it == layout.end() || !it->is_string()) return VaultError::Integrity;
  const auto& s = it->get_ref<const std::string&>();
  Id16 kid;
  if (!text::hex_decode(s, kid.data(), kid.size())) return VaultError::Integrity;
  return kid;
}

Result<SecretBytes> open_raw(crypto::KeyRef key, const Id16& kid, const Uuid& account_id, std::string_view name,
                             std::span<const uint8_t> blob) {
  auto env = crypto::Envelope::parse(blob);
  if (!env) return VaultError::Integrity;
  auto plain = crypto::open(key, wrap_aad(kid, account_id, name), *env);
  if (!plain) return VaultError::Integrity;
  return std::move(plain).value();
}

Result<keys::SymKey> open_key(crypto::KeyRef key, const Id16& kid, const Uuid& account_id, std::string_view name,
                              std::span<const uint8_t> blob) {
  QV_TRY_ASSIGN(SecretBytes plain, open_raw(key, kid, account_id, name, blob));
  if (plain.size() != keys::kKeyBytes) return VaultError::Integrity;
  return keys::SymKey(plain.data());
}

VoidResult write_secret(const std::string& folder, std::span<const uint8_t, 16> secret_key) {
  if (files::write_private(join(folder, detail::kDeviceSecret), secret_key)) return VaultError::Temporary;
  return error::ok();
}

VoidResult make_vault_folder(const std::string& folder) {
  if (files::make_private_dir(folder)) return VaultError::Temporary;
  return error::ok();
}

uint64_t unix_secs() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

}  // namespace vault_core::session
