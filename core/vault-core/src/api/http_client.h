// The vault server client. Every open vault holds one; a vault without a server
// gets the unreachable placeholder address, which the transport rule refuses
// before any network use, so its server calls are Offline.
//
// Transport: https with the system trust store for every host; plain http only
// to loopback, which also bypasses proxies from the environment. Redirects are
// followed along the same host only, at most 10 hops, each under the same rule.
// Every request carries a DPoP proof signed with the device key; authenticated
// requests carry the access token, refreshed shortly before expiry. Nothing here
// logs; bodies, tokens and the header lines that carry them are wiped after use.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/dpop.h"
#include "crypto/kdf.h"
#include "error/error.h"
#include "keys/keys.h"
#include "model/uuid.h"
#include "sync/remote.h"

namespace vault_core::api {

using error::Result;
using error::VaultError;
using error::VoidResult;
using model::Uuid;

// Base URL of a vault that has no server; never answered.
inline constexpr char kPlaceholderUrl[] = "http://offline.invalid";

// Plain http only to loopback; https everywhere. Anything else is refused before sending.
bool transport_allowed(std::string_view url);

// Settings only C++ callers (tests) can change; nothing outside the process reaches them.
// There is deliberately no way to switch certificate checks off.
struct ClientOptions {
  std::string extra_ca_file;  // PEM file of a test-only trust anchor, added to the system store
  long timeout_ms = 30000;    // per request
  // The clock, in whole seconds since the epoch; the system clock when unset.
  uint64_t (*clock)() = nullptr;
};

struct Signup {
  std::string email;
  keys::SecretBytes ask_envelope;  // the whole keyset blob
  keys::SecretText totp_secret;
  Uuid account_id;
  Uuid device_id;
  keys::SecretBytes auth_verifier;  // 32 bytes
  keys::SecretBytes auth_salt;      // 16 bytes
  keys::PublicKey sign_public{};
  keys::PublicKey agree_public{};
  crypto::KdfParams kdf{};
};

struct RemoteDevice {
  Uuid device_id;
  std::string status;
  std::string created_at;
  bool is_current = false;
};

struct ActiveSigner {
  Uuid device_id;
  keys::PublicKey sign_public{};
};

class Transport;  // api/transport.h: libcurl, the URL rule and the caps
struct HttpReply;

class HttpClient final : public sync::Remote {
 public:
  // Takes the signing seed over; trailing "/" characters of the base URL are removed.
  static Result<HttpClient> create(std::string base_url, keys::Ed25519Secret dpop_key, ClientOptions options = {});

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient() override;

  // One request: GET or POST, path beginning with "/", optional JSON body.
  Result<nlohmann::json> call(std::string_view method, std::string_view path, const nlohmann::json* body,
                              bool authenticated);
  VoidResult store_tokens(const nlohmann::json& reply);

  // Account and device endpoints.
  Result<crypto::KdfParams> login_start(std::string_view email);
  Result<std::vector<uint8_t>> login_with_code(std::string_view email, const Uuid& device_id,
                                               std::span<const uint8_t, 32> ak, std::string_view code);
  Result<std::vector<uint8_t>> enrol_active(std::string_view email, std::span<const uint8_t, 32> ak,
                                            const Uuid& device_id, std::string_view code,
                                            const keys::PublicKey& agree_public);
  VoidResult signup(const Signup& signup);
  Result<std::vector<RemoteDevice>> list_devices();
  Result<std::vector<ActiveSigner>> active_signers();
  VoidResult revoke_device(const Uuid& device_id);
  VoidResult approve_with_wrap(const Uuid& enrol_id, std::optional<std::span<const uint8_t>> wrap);
  VoidResult delete_account();

  // Sync messages (the engine's Remote).
  Result<std::vector<sync::Head>> heads() override;
  Result<sync::ChangePage> changes(const Uuid& container_id, uint64_t after) override;
  Result<sync::PushReply> push(const sync::PushRequest& request) override;

  const std::string& base_url() const { return base_url_; }
  bool has_tokens() const { return access_token_.has_value(); }
  uint64_t token_expiry() const { return token_expiry_; }
  const keys::Ed25519Secret& dpop_key() const { return dpop_key_; }
  uint64_t now() const;

 private:
  HttpClient(std::string base_url, keys::Ed25519Secret key, ClientOptions options);

  Result<nlohmann::json> call_unguarded(std::string_view method, std::string_view path, const nlohmann::json* body,
                                        bool authenticated);
  // The refresh exchange; stores the new tokens on success.
  VoidResult refresh();
  // One request to base_url_ + path through the transport, redirects included.
  Result<HttpReply> send(std::string_view method, std::string_view path, const std::string& proof,
                         const keys::SecretText* access_token, const keys::SecretBytes* body);

  std::string base_url_;
  std::optional<keys::SecretText> access_token_;
  std::optional<keys::SecretText> refresh_token_;
  uint64_t token_expiry_ = 0;
  keys::Ed25519Secret dpop_key_;
  keys::PublicKey dpop_public_{};  // derived once
  ClientOptions options_;
  std::unique_ptr<Transport> transport_;
};

// The error word of a non-2xx reply body as a VaultError.
VaultError map_status(std::string_view body);
// A UUID member of a reply.
Result<Uuid> parse_id(const nlohmann::json* value);

}  // namespace vault_core::api
