// Account and device endpoints: sign-up, the two-step login, enrolment of a
// further device, the device list, revocation, approval and account deletion.
#include <limits>

#include "api/body_writer.h"
#include "api/http_client.h"
#include "api/messages.h"
#include "text/codec.h"

namespace vault_core::api {

namespace {

using messages::member;
using nlohmann::json;

// Standard padded base64, the wire form of every byte string here.
std::string b64(std::span<const uint8_t> bytes) { return text::base64_encode(bytes); }

// The member must be standard base64; its bytes, or nothing.
std::optional<std::vector<uint8_t>> b64_member(const json& obj, std::string_view key) {
  const std::string* s = messages::text(member(obj, key));
  if (s == nullptr) return std::nullopt;
  return text::base64_decode(*s);
}

// Tokens first (they stay stored whatever follows), then the keyset blob.
Result<std::vector<uint8_t>> tokens_and_keyset(HttpClient& client, json& reply) {
  VoidResult stored = client.store_tokens(reply);
  messages::wipe_member(reply, "access_token");
  messages::wipe_member(reply, "refresh_token");
  if (!stored) return stored.error();
  auto keyset = b64_member(reply, "keyset");
  messages::wipe_member(reply, "keyset");
  if (!keyset) return VaultError::Temporary;
  return std::move(*keyset);
}

}  // namespace

Result<crypto::KdfParams> HttpClient::login_start(std::string_view email) {
  return messages::guarded([&]() -> Result<crypto::KdfParams> {
    json body = json::object();
    body["email"] = std::string(email);
    QV_TRY_ASSIGN(json reply, call("POST", "/v1/account/login/start", &body, false));
    const json* kdf = member(reply, "kdf");
    if (kdf == nullptr || !kdf->is_object()) return VaultError::Temporary;
    uint32_t values[3];
    const char* names[3] = {"m_kib", "t", "p"};
    for (int i = 0; i < 3; ++i) {
      auto v = messages::counter(member(*kdf, names[i]));
      if (!v || *v > std::numeric_limits<uint32_t>::max()) return VaultError::Temporary;
      values[i] = static_cast<uint32_t>(*v);
    }
    return crypto::KdfParams{values[0], values[1], values[2]};
  });
}

Result<std::vector<uint8_t>> HttpClient::login_with_code(std::string_view email, const Uuid& device_id,
                                                         std::span<const uint8_t, 32> ak, std::string_view code) {
  return messages::guarded([&]() -> Result<std::vector<uint8_t>> {
    json body = json::object();
    messages::WipeOnExit wipe(body, {"ak", "totp"});
    messages::put_secret_b64(body, "ak", ak);
    body["device_id"] = device_id.to_string();
    body["email"] = std::string(email);
    messages::put_secret(body, "totp", code);
    auto reply = call("POST", "/v1/account/login/finish", &body, false);
    if (!reply) return reply.error();
    return tokens_and_keyset(*this, *reply);
  });
}

Result<std::vector<uint8_t>> HttpClient::enrol_active(std::string_view email, std::span<const uint8_t, 32> ak,
                                                      const Uuid& device_id, std::string_view code,
                                                      const keys::PublicKey& agree_public) {
  return messages::guarded([&]() -> Result<std::vector<uint8_t>> {
    json device = json::object();
    device["agree_public"] = b64(agree_public);
    device["device_id"] = device_id.to_string();
    // The joining device signs its proofs and its change-log entries with the same key.
    device["sign_public"] = b64(dpop_public_);
    json body = json::object();
    messages::WipeOnExit wipe(body, {"ak", "totp"});
    body["activate"] = true;
    messages::put_secret_b64(body, "ak", ak);
    body["device"] = std::move(device);
    body["email"] = std::string(email);
    messages::put_secret(body, "totp", code);
    auto reply = call("POST", "/v1/device/enrol/start", &body, false);
    if (!reply) return reply.error();
    return tokens_and_keyset(*this, *reply);
  });
}

VoidResult HttpClient::signup(const Signup& s) {
  return messages::guarded([&]() -> VoidResult {
    json device = json::object();
    device["agree_public"] = b64(s.agree_public);
    device["device_id"] = s.device_id.to_string();
    device["sign_public"] = b64(s.sign_public);
    json kdf = json::object();
    kdf["alg"] = "argon2id";
    kdf["m_kib"] = s.kdf.m_kib;
    kdf["p"] = s.kdf.p;
    kdf["t"] = s.kdf.t;
    json body = json::object();
    messages::WipeOnExit wipe(body, {"ask_envelope", "auth_salt", "auth_verifier", "totp_secret"});
    body["account_id"] = s.account_id.to_string();
    messages::put_secret_b64(body, "ask_envelope", s.ask_envelope.span());
    messages::put_secret_b64(body, "auth_salt", s.auth_salt.span());
    messages::put_secret_b64(body, "auth_verifier", s.auth_verifier.span());
    body["device"] = std::move(device);
    body["email"] = s.email;
    body["kdf"] = std::move(kdf);
    messages::put_secret(body, "totp_secret", s.totp_secret.view());
    auto reply = call("POST", "/v1/account/signup", &body, false);
    if (!reply) return reply.error();
    VoidResult stored = store_tokens(*reply);
    messages::wipe_member(*reply, "access_token");
    messages::wipe_member(*reply, "refresh_token");
    return stored;
  });
}

Result<std::vector<RemoteDevice>> HttpClient::list_devices() {
  return messages::guarded([&]() -> Result<std::vector<RemoteDevice>> {
    QV_TRY_ASSIGN(json reply, call("GET", "/v1/device/list", nullptr, true));
    const json* devices = member(reply, "devices");
    if (devices == nullptr || !devices->is_array()) return VaultError::Temporary;
    std::vector<RemoteDevice> out;
    out.reserve(devices->size());
    for (const json& d : *devices) {
      RemoteDevice rd;
      QV_TRY_ASSIGN(rd.device_id, parse_id(member(d, "device_id")));
      if (const std::string* s = messages::text(member(d, "status"))) rd.status = *s;
      if (const std::string* s = messages::text(member(d, "created_at"))) rd.created_at = *s;
      out.push_back(std::move(rd));
    }
    return out;
  });
}

Result<std::vector<ActiveSigner>> HttpClient::active_signers() {
  return messages::guarded([&]() -> Result<std::vector<ActiveSigner>> {
    QV_TRY_ASSIGN(json reply, call("GET", "/v1/device/list", nullptr, true));
    const json* devices = member(reply, "devices");
    if (devices == nullptr || !devices->is_array()) return VaultError::Temporary;
    std::vector<ActiveSigner> out;
    for (const json& d : *devices) {
      const std::string* status = messages::text(member(d, "status"));
      if (status == nullptr || *status != "active") continue;
      ActiveSigner signer;
      QV_TRY_ASSIGN(signer.device_id, parse_id(member(d, "device_id")));
      auto key = b64_member(d, "sign_public");
      if (!key || key->size() != signer.sign_public.size()) return VaultError::Temporary;
      std::copy(key->begin(), key->end(), signer.sign_public.begin());
      out.push_back(signer);
    }
    return out;
  });
}

VoidResult HttpClient::revoke_device(const Uuid& device_id) {
  return messages::guarded([&]() -> VoidResult {
    json body = json::object();
    body["device_id"] = device_id.to_string();
    QV_TRY(call("POST", "/v1/device/revoke", &body, true));
    return error::ok();
  });
}

VoidResult HttpClient::approve_with_wrap(const Uuid& enrol_id, std::optional<std::span<const uint8_t>> wrap) {
  return messages::guarded([&]() -> VoidResult {
    json body = json::object();
    messages::WipeOnExit wipe(body, {"wrap"});
    body["enrol_id"] = enrol_id.to_string();
    if (wrap) messages::put_secret_b64(body, "wrap", *wrap);
    auto reply = call("POST", "/v1/device/enrol/approve", &body, true);
    if (!reply) return reply.error();
    return error::ok();
  });
}

VoidResult HttpClient::delete_account() {
  return messages::guarded([&]() -> VoidResult {
    json body = json::object();
    body["confirm"] = "delete";
    QV_TRY(call("POST", "/v1/account/delete", &body, true));
    return error::ok();
  });
}

}  // namespace vault_core::api
