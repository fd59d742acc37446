#include "session/internal.h"

#include "crypto/crypto.h"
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
