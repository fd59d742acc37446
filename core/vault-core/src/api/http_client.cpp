#include "api/http_client.h"

#include <chrono>
#include <exception>
#include <limits>

#include "api/body_writer.h"
#include "api/messages.h"
#include "api/transport.h"

namespace vault_core::api {

namespace {

using nlohmann::json;

constexpr long kDefaultTimeoutMs = 30000;
constexpr uint64_t kRefreshMargin = 30;     // seconds before expiry at which a refresh is due
constexpr uint64_t kDefaultLifetime = 600;  // seconds, when a token reply names none
constexpr char kRefreshPath[] = "/v1/session/refresh";

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

Result<json> parse_reply(const keys::SecretBytes& body) {
  json v = messages::parse_reply_text(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (v.is_discarded()) return VaultError::Temporary;
  return v;
}

void wipe_tokens(json& reply) {
  messages::wipe_member(reply, "access_token");
  messages::wipe_member(reply, "refresh_token");
}

}  // namespace

// ---- the client ----

HttpClient::HttpClient(std::string base_url, keys::Ed25519Secret key, ClientOptions options)
    : base_url_(std::move(base_url)), dpop_key_(std::move(key)), options_(std::move(options)) {
  dpop_public_ = dpop_key_.public_key();
}

HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(std::string base_url, keys::Ed25519Secret dpop_key, ClientOptions options) {
  try {
    QV_TRY_ASSIGN(std::unique_ptr<Transport> transport, Transport::create(options.extra_ca_file));
    if (options.timeout_ms <= 0) options.timeout_ms = kDefaultTimeoutMs;
    while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
    HttpClient client(std::move(base_url), std::move(dpop_key), std::move(options));
    client.transport_ = std::move(transport);
    return client;
  } catch (const std::exception&) {
    return VaultError::Temporary;
  }
}

uint64_t HttpClient::now() const {
  if (options_.clock != nullptr) return options_.clock();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return secs.count() < 0 ? 0 : static_cast<uint64_t>(secs.count());
}

Result<HttpReply> HttpClient::send(std::string_view method, std::string_view path, const std::string& proof,
                                   const keys::SecretText* access_token, const keys::SecretBytes* body) {
  if (!transport_) return VaultError::Offline;
  std::string url = base_url_;
  url += path;
  return transport_->send(std::move(url), method, proof, access_token, body, options_.timeout_ms);
}

VoidResult HttpClient::refresh() {
  if (!refresh_token_) return VaultError::Locked;
  keys::SecretBytes body;
  constexpr std::string_view kOpen = "{\"refresh_token\":";
  body.append(reinterpret_cast<const uint8_t*>(kOpen.data()), kOpen.size());
  if (!messages::write_json_string(refresh_token_->view(), body)) return VaultError::Temporary;
  body.push_back('}');
  QV_TRY_ASSIGN(std::string proof,
                dpop(dpop_key_, dpop_public_, "POST", kRefreshPath, access_token_ ? &*access_token_ : nullptr, now()));
  if (!access_token_) return VaultError::Locked;
  QV_TRY_ASSIGN(HttpReply reply, send("POST", kRefreshPath, proof, &*access_token_, &body));
  std::string_view text(reinterpret_cast<const char*>(reply.body.data()), reply.body.size());
  if (reply.status < 200 || reply.status > 299) return map_status(text);
  if (reply.body.empty()) return VaultError::Temporary;
  QV_TRY_ASSIGN(json value, parse_reply(reply.body));
  VoidResult stored = store_tokens(value);
  wipe_tokens(value);
  return stored;
}

Result<json> HttpClient::call(std::string_view method, std::string_view path, const json* body, bool authenticated) {
  try {
    return call_unguarded(method, path, body, authenticated);
  } catch (const std::exception&) {
    return VaultError::Temporary;
  }
}

Result<json> HttpClient::call_unguarded(std::string_view method, std::string_view path, const json* body,
                                        bool authenticated) {
  // Checked before anything else, a refresh included, so a wrong method sends nothing.
  if (method != "GET" && method != "POST") return VaultError::Usage;
  // An address the transport rule refuses can never be reached, so every call to
  // it is Offline, authenticated or not (the placeholder of a vault without a server).
  if (!base_url_.empty() && !transport_allowed(base_url_)) return VaultError::Offline;

  if (authenticated && token_expiry_ != 0 && saturating_add(now(), kRefreshMargin) >= token_expiry_) {
    QV_TRY(refresh());
  }

  const keys::SecretText* token = authenticated && access_token_ ? &*access_token_ : nullptr;
  QV_TRY_ASSIGN(std::string proof, dpop(dpop_key_, dpop_public_, method, path, token, now()));
  if (authenticated && token == nullptr) return VaultError::Locked;

  keys::SecretBytes bytes;
  if (body != nullptr && !messages::write_json(*body, bytes)) return VaultError::Temporary;

  QV_TRY_ASSIGN(HttpReply reply, send(method, path, proof, token, body != nullptr ? &bytes : nullptr));
  bytes.clear();
  std::string_view text(reinterpret_cast<const char*>(reply.body.data()), reply.body.size());
  if (reply.status < 200 || reply.status > 299) return map_status(text);
  if (reply.body.empty()) return json(nullptr);
  return parse_reply(reply.body);
}

VoidResult HttpClient::store_tokens(const json& reply) {
  try {
    const std::string* access = messages::text(messages::member(reply, "access_token"));
    const std::string* refresh = messages::text(messages::member(reply, "refresh_token"));
    if (access == nullptr || refresh == nullptr) return VaultError::Temporary;
    // A token that could not go into a header line is refused before it is kept.
    if (!header_safe(*access) || !header_safe(*refresh)) return VaultError::Temporary;
    uint64_t lifetime = messages::counter(messages::member(reply, "expires_in")).value_or(kDefaultLifetime);
    keys::SecretText new_access(*access);
    keys::SecretText new_refresh(*refresh);
    uint64_t expiry = saturating_add(now(), lifetime);
    access_token_ = std::move(new_access);
    refresh_token_ = std::move(new_refresh);
    token_expiry_ = expiry;
    return error::ok();
  } catch (const std::exception&) {
    return VaultError::Temporary;
  }
}

VaultError map_status(std::string_view body) {
  json v = messages::parse_reply_text(body);
  const std::string* word = messages::text(messages::member(v, "error"));
  if (word == nullptr) return VaultError::Temporary;
  if (*word == "denied") return VaultError::PermissionDenied;
  if (*word == "bad_request" || *word == "signup_failed") return VaultError::SchemaInvalid;
  if (*word == "unauthorized" || *word == "login_failed") return VaultError::Locked;
  return VaultError::Temporary;
}

Result<Uuid> parse_id(const nlohmann::json* value) {
  const std::string* s = messages::text(value);
  if (s == nullptr) return VaultError::Temporary;
  auto id = Uuid::parse(*s);
  if (!id) return VaultError::Temporary;
  return *id;
}

}  // namespace vault_core::api
