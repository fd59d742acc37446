#include "api/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>

#include "api/wire.h"
#include "crypto/crypto.h"
#include "files/files.h"
#include "text/codec.h"
#include "text/unicode.h"

namespace vault_core::api {

namespace {

using nlohmann::json;

constexpr long kDefaultTimeoutMs = 30000;
constexpr uint64_t kRefreshMargin = 30;      // seconds before expiry at which a refresh is due
constexpr uint64_t kDefaultLifetime = 600;   // seconds, when a token reply names none
constexpr int kMaxRedirects = 10;
constexpr size_t kMaxReplyBytes = size_t{64} << 20;  // a hostile server cannot exhaust memory
constexpr size_t kMaxHeadBytes = size_t{256} << 10;   // nor with an endless reply head
constexpr size_t kJtiBytes = 16;
constexpr char kRefreshPath[] = "/v1/session/refresh";

// ---- URLs ----

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8; the URL parser has already turned every numeric form into a dotted quad.
  if (host.rfind("127.", 0) != 0) return false;
  int parts = 0;
  size_t i = 0;
  while (i <= host.size()) {
    size_t j = host.find('.', i);
    if (j == std::string::npos) j = host.size();
    std::string_view part(host.data() + i, j - i);
    if (part.empty() || part.size() > 3) return false;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    ++parts;
    i = j + 1;
  }
  return parts == 4;
}

// A URL as libcurl itself parses it, so the policy check and the request see the same host.
struct ParsedUrl {
  CURLU* handle = nullptr;
  std::string host;  // lower case; IPv6 in brackets
  bool https = false;
  bool loopback = false;

  ParsedUrl() = default;
  ParsedUrl(ParsedUrl&& o) noexcept
      : handle(std::exchange(o.handle, nullptr)), host(std::move(o.host)), https(o.https), loopback(o.loopback) {}
  ParsedUrl(const ParsedUrl&) = delete;
  ParsedUrl& operator=(const ParsedUrl&) = delete;
  ParsedUrl& operator=(ParsedUrl&&) = delete;
  ~ParsedUrl() {
    if (handle != nullptr) curl_url_cleanup(handle);
  }

  bool allowed() const { return !host.empty() && (https || loopback); }
};

std::string url_part(CURLU* h, CURLUPart part) {
  char* p = nullptr;
  if (curl_url_get(h, part, &p, 0) != CURLUE_OK || p == nullptr) return {};
  std::string out(p);
  curl_free(p);
  return out;
}

std::optional<ParsedUrl> parse_url(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  ParsedUrl parsed;
  parsed.handle = curl_url();
  if (parsed.handle == nullptr) return std::nullopt;
  // No scheme guessing: an address without "http://" or "https://" is refused.
  if (curl_url_set(parsed.handle, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  std::string scheme = lower_ascii(url_part(parsed.handle, CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  parsed.https = scheme == "https";
  parsed.host = lower_ascii(url_part(parsed.handle, CURLUPART_HOST));
  parsed.loopback = is_loopback_host(parsed.host);
  return parsed;
}

// ---- libcurl ----

std::once_flag g_curl_once;
bool g_curl_ready = false;

bool curl_ready() {
  std::call_once(g_curl_once, [] { g_curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return g_curl_ready;
}

// Tracks whether the final reply head has arrived: failures before it are Offline, after it Temporary.
struct HeadState {
  long status = 0;
  bool done = false;
  size_t bytes = 0;
};

size_t on_header(char* p, size_t size, size_t n, void* user) noexcept {
  auto* st = static_cast<HeadState*>(user);
  size_t len = size * n;
  st->bytes += len;
  if (st->bytes > kMaxHeadBytes) return 0;  // aborts the transfer
  std::string_view line(p, len);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    st->done = false;
    st->status = 0;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      long code = 0;
      auto rest = line.substr(sp + 1);
      std::from_chars(rest.data(), rest.data() + rest.size(), code);
      st->status = code;
    }
  } else if (line == "\r\n" || line == "\n") {
    if (st->status >= 200) st->done = true;
  }
  return len;
}

size_t on_body(char* p, size_t size, size_t n, void* user) noexcept {
  auto* body = static_cast<keys::SecretBytes*>(user);
  size_t len = size * n;
  if (len > kMaxReplyBytes - body->size()) return 0;  // aborts the transfer
  try {
    body->append(reinterpret_cast<const uint8_t*>(p), len);
  } catch (...) {
    return 0;
  }
  return len;
}

// Header lines that may carry the token: every copy libcurl made is wiped before it is freed.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    for (curl_slist* n = head_; n != nullptr; n = n->next)
      if (n->data != nullptr) keys::wipe(n->data, std::strlen(n->data));
    curl_slist_free_all(head_);
  }
  void add(const char* line) {
    curl_slist* h = curl_slist_append(head_, line);
    if (h == nullptr) ok_ = false;
    else head_ = h;
  }
  curl_slist* get() const { return head_; }
  bool ok() const { return ok_; }

 private:
  curl_slist* head_ = nullptr;
  bool ok_ = true;
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Header values are sent as they are; a control byte would end the line and start another.
bool header_safe(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F;
  });
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Certificate bundles; the system's is a few hundred KiB.
constexpr size_t kMaxCaBundle = size_t{16} << 20;

bool read_file(const std::string& path, std::string& out) {
  keys::SecretBytes bytes;
  if (files::read_regular(path, kMaxCaBundle, bytes)) return false;
  out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return true;
}

Result<json> parse_reply(const keys::SecretBytes& body) {
  json v = wire::parse_reply_text(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (v.is_discarded()) return VaultError::Temporary;
  return v;
}

void wipe_tokens(json& reply) {
  wire::wipe_member(reply, "access_token");
  wire::wipe_member(reply, "refresh_token");
}

// ---- JSON writer ----

struct SecretOut {
  keys::SecretBytes& b;
  void push_back(char c) { b.push_back(static_cast<uint8_t>(c)); }
  void append(std::string_view s) { b.append(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
};

bool write_string(std::string_view s, SecretOut& out) {
  if (!text::is_valid_utf8(s)) return false;
  text::append_json_string(out, s);
  return true;
}

template <typename T>
void write_integer(T value, SecretOut& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

bool write_value(const json& v, SecretOut& out) {
  switch (v.type()) {
    case json::value_t::null:
      out.append("null");
      return true;
    case json::value_t::boolean:
      out.append(v.get<bool>() ? "true" : "false");
      return true;
    case json::value_t::number_unsigned:
      write_integer(v.get<uint64_t>(), out);
      return true;
    case json::value_t::number_integer:
      write_integer(v.get<int64_t>(), out);
      return true;
    case json::value_t::number_float:
      if (!std::isfinite(v.get<double>())) return false;
      out.append(v.dump());
      return true;
    case json::value_t::string:
      return write_string(v.get_ref<const std::string&>(), out);
    case json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (!write_value(e, out)) return false;
      }
      out.push_back(']');
      return true;
    }
    case json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (!write_string(it.key(), out)) return false;
        out.push_back(':');
        if (!write_value(it.value(), out)) return false;
      }
      out.push_back('}');
      return true;
    }
    default:
      return false;  // binary, discarded
  }
}

}  // namespace

// ---- wire helpers ----

namespace wire {

bool write_json(const nlohmann::json& v, keys::SecretBytes& out) {
  SecretOut o{out};
  return write_value(v, o);
}

void wipe_member(nlohmann::json& v, std::string_view key) {
  if (!v.is_object()) return;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return;
  keys::wipe_and_clear(it->get_ref<std::string&>());
}

void put_secret(nlohmann::json& obj, const char* key, std::string_view value) {
  constexpr size_t kPastSmallString = 32;
  std::string& s = (obj[key] = nlohmann::json::string_t()).get_ref<std::string&>();
  s.reserve(std::max(value.size(), kPastSmallString));
  s.assign(value);
}

void put_secret_b64(nlohmann::json& obj, const char* key, std::span<const uint8_t> bytes) {
  std::string encoded = text::base64_encode(bytes);
  try {
    put_secret(obj, key, encoded);
  } catch (...) {
    keys::wipe_and_clear(encoded);
    throw;
  }
  keys::wipe_and_clear(encoded);
}

nlohmann::json parse_reply_text(std::string_view text) {
  bool too_deep = false;
  // The callback parser keeps nothing of a value it is told to drop, so a deep
  // reply costs no tree and no recursion.
  nlohmann::json::parser_callback_t limit = [&too_deep](int depth, nlohmann::json::parse_event_t event,
                                                        nlohmann::json&) {
    if (depth >= kMaxReplyDepth && (event == nlohmann::json::parse_event_t::object_start ||
                                    event == nlohmann::json::parse_event_t::array_start)) {
      too_deep = true;
      return false;
    }
    return true;
  };
  nlohmann::json v = nlohmann::json::parse(text.begin(), text.end(), limit, false);
  if (too_deep) return nlohmann::json(nlohmann::json::value_t::discarded);
  return v;
}

}  // namespace wire

bool transport_allowed(std::string_view url) {
  auto parsed = parse_url(url);
  return parsed && parsed->allowed();
}

// ---- the client ----

struct HttpClient::Transport {
  CURL* easy = nullptr;
  std::string ca_bundle;  // system bundle plus the test-only extra CA; empty when not set

  Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  ~Transport() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

struct HttpClient::Reply {
  long status = 0;
  keys::SecretBytes body;
};

HttpClient::HttpClient(std::string base_url, keys::Ed25519Secret key, ClientOptions options)
    : base_url_(std::move(base_url)), dpop_key_(std::move(key)), options_(std::move(options)) {
  dpop_public_ = dpop_key_.public_key();
}

HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(std::string base_url, keys::Ed25519Secret dpop_key, ClientOptions options) {
  try {
    if (!curl_ready()) return VaultError::Temporary;
    auto transport = std::make_unique<Transport>();
    transport->easy = curl_easy_init();
    if (transport->easy == nullptr) return VaultError::Temporary;
    if (!options.extra_ca_file.empty()) {
      // A CA file given here adds to the system store; it never replaces or weakens it.
      std::string extra;
      if (!read_file(options.extra_ca_file, extra) || extra.empty()) return VaultError::Temporary;
      char* system_path = nullptr;
      if (curl_easy_getinfo(transport->easy, CURLINFO_CAINFO, &system_path) == CURLE_OK && system_path != nullptr)
        read_file(system_path, transport->ca_bundle);
      transport->ca_bundle += '\n';
      transport->ca_bundle += extra;
    }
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

Result<HttpClient::Reply> HttpClient::send(std::string_view method, std::string_view path, const std::string& proof,
                                           const keys::SecretText* access_token, const keys::SecretBytes* body) {
  if (!transport_ || transport_->easy == nullptr) return VaultError::Offline;
  CURL* easy = transport_->easy;

  if (access_token != nullptr && !header_safe(access_token->view())) return VaultError::Offline;
  // The content type goes only with a body; without one, libcurl's own default is suppressed for a POST.
  auto build_headers = [&](HeaderList& list, bool with_body, bool post) {
    std::string dpop_line = "dpop: " + proof;
    list.add(dpop_line.c_str());
    if (access_token != nullptr) {
      keys::SecretText line("authorization: DPoP ");
      line.append(access_token->view());
      line.push_back('\0');
      list.add(line.data());
    }
    if (with_body) list.add("content-type: application/json");
    else if (post) list.add("Content-Type:");
    list.add("Expect:");  // no 100-continue round trip for large pushes
  };

  std::string url = base_url_;
  url += path;
  std::string current_method(method);
  const keys::SecretBytes* current_body = body;
  std::string origin_host;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.timeout_ms);

  for (int hop = 0;; ++hop) {
    auto parsed = parse_url(url);
    if (!parsed || !parsed->allowed()) return VaultError::Offline;
    // A redirect may move along the same server, never to another host.
    if (hop == 0) origin_host = parsed->host;
    else if (parsed->host != origin_host) return VaultError::Offline;

    auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (remaining <= 0) return VaultError::Offline;

    HeaderList headers;
    build_headers(headers, current_body != nullptr, current_method != "GET");
    if (!headers.ok()) return VaultError::Offline;

    Reply reply;
    HeadState head;
    curl_easy_reset(easy);
    bool ok = true;
    auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(easy, CURLOPT_CURLU, parsed->handle));
    set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));  // followed here, hop by hop, under the same rule
    set(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining)));
    if (parsed->loopback) set(curl_easy_setopt(easy, CURLOPT_NOPROXY, "*"));
    if (!transport_->ca_bundle.empty()) {
      curl_blob blob{transport_->ca_bundle.data(), transport_->ca_bundle.size(), CURL_BLOB_NOCOPY};
      set(curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob));
    }
    set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get()));
    set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header));
    set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &head));
    set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body));
    set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply.body));
    static const char kEmpty[] = "";
    if (current_method == "GET" && current_body == nullptr) {
      set(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
    } else {
      // libcurl reads the body from this buffer and keeps no copy of its own.
      set(curl_easy_setopt(easy, CURLOPT_POST, 1L));
      set(curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                           current_body != nullptr ? reinterpret_cast<const char*>(current_body->data()) : kEmpty));
      set(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(current_body != nullptr ? current_body->size() : 0)));
      if (current_method != "POST") set(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, current_method.c_str()));
    }
    if (!ok) {
      curl_easy_reset(easy);
      return VaultError::Offline;
    }

    CURLcode rc = curl_easy_perform(easy);
    long status = 0;
    char* location = nullptr;
    if (rc == CURLE_OK) {
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    }
    std::string next = rc == CURLE_OK && is_redirect(status) && location != nullptr ? std::string(location) : "";
    // Drop every reference to this hop's buffers and headers before they go.
    curl_easy_reset(easy);
    if (rc != CURLE_OK) return head.done ? VaultError::Temporary : VaultError::Offline;
    // A connection closed inside the head is no reply, even where libcurl takes what came as complete.
    if (!head.done) return VaultError::Offline;
    if (next.empty()) {
      reply.status = status;
      return reply;
    }
    if (hop == kMaxRedirects) return VaultError::Offline;
    url = std::move(next);
    // As browsers and libcurl do: 303 always, 301 and 302 after a POST, continue as a GET without body.
    if (status == 303 || ((status == 301 || status == 302) && current_method == "POST")) {
      current_method = "GET";
      current_body = nullptr;
    }
  }
}

VoidResult HttpClient::refresh() {
  if (!refresh_token_) return VaultError::Locked;
  keys::SecretBytes body;
  {
    SecretOut out{body};
    out.append("{\"refresh_token\":");
    if (!write_string(refresh_token_->view(), out)) return VaultError::Temporary;
    out.push_back('}');
  }
  QV_TRY_ASSIGN(std::string proof,
                dpop(dpop_key_, dpop_public_, "POST", kRefreshPath, access_token_ ? &*access_token_ : nullptr, now()));
  if (!access_token_) return VaultError::Locked;
  QV_TRY_ASSIGN(Reply reply, send("POST", kRefreshPath, proof, &*access_token_, &body));
  std::string_view text(reinterpret_cast<const char*>(reply.body.data()), reply.body.size());
  if (reply.status < 200 || reply.status > 299) return map_status(text);
  if (reply.body.empty()) return VaultError::Temporary;
  QV_TRY_ASSIGN(json value, parse_reply(reply.body));
  VoidResult stored = store_tokens(value);
  wipe_tokens(value);
  return stored;
}

Result<json> HttpClient::call(std::string_view method, std::string_view path, const json* body,
                              bool authenticated) {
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
  if (body != nullptr && !wire::write_json(*body, bytes)) return VaultError::Temporary;

  QV_TRY_ASSIGN(Reply reply, send(method, path, proof, token, body != nullptr ? &bytes : nullptr));
  bytes.clear();
  std::string_view text(reinterpret_cast<const char*>(reply.body.data()), reply.body.size());
  if (reply.status < 200 || reply.status > 299) return map_status(text);
  if (reply.body.empty()) return json(nullptr);
  return parse_reply(reply.body);
}

VoidResult HttpClient::store_tokens(const json& reply) {
  try {
    const std::string* access = wire::text(wire::member(reply, "access_token"));
    const std::string* refresh = wire::text(wire::member(reply, "refresh_token"));
    if (access == nullptr || refresh == nullptr) return VaultError::Temporary;
    // A token that could not go into a header line is refused before it is kept.
    if (!header_safe(*access) || !header_safe(*refresh)) return VaultError::Temporary;
    uint64_t lifetime = wire::counter(wire::member(reply, "expires_in")).value_or(kDefaultLifetime);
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
  json v = wire::parse_reply_text(body);
  const std::string* word = wire::text(wire::member(v, "error"));
  if (word == nullptr) return VaultError::Temporary;
  if (*word == "denied") return VaultError::PermissionDenied;
  if (*word == "bad_request" || *word == "signup_failed") return VaultError::SchemaInvalid;
  if (*word == "unauthorized" || *word == "login_failed") return VaultError::Locked;
  return VaultError::Temporary;
}

Result<std::string> dpop(const keys::Ed25519Secret& key, const keys::PublicKey& public_key, std::string_view method,
                         std::string_view path, const keys::SecretText* access_token, uint64_t now) {
  try {
    std::string_view htu = path.substr(0, path.find('?'));
    if (!text::is_valid_utf8(method) || !text::is_valid_utf8(htu)) return VaultError::Temporary;

    std::string header = R"({"alg":"EdDSA","jwk":{"crv":"Ed25519","kty":"OKP","x":")";
    header += text::base64url_encode(public_key);
    header += R"("},"typ":"dpop+jwt"})";

    std::array<uint8_t, kJtiBytes> jti_raw;
    if (!keys::fill_random(jti_raw.data(), jti_raw.size())) {
      keys::wipe(jti_raw.data(), jti_raw.size());
      return VaultError::Temporary;
    }
    std::string jti = keys::hex(jti_raw);
    keys::wipe(jti_raw.data(), jti_raw.size());

    std::string claims = "{";
    if (access_token != nullptr) {
      auto digest = crypto::sha256(access_token->bytes().span());
      claims += "\"ath\":\"";
      claims += text::base64url_encode(digest);
      claims += "\",";
    }
    claims += "\"htm\":";
    text::append_json_string(claims, method);
    claims += ",\"htu\":";
    text::append_json_string(claims, htu);
    claims += ",\"iat\":";
    claims += std::to_string(now);
    claims += ",\"jti\":\"";
    claims += jti;
    claims += "\"}";

    std::string proof = text::base64url_encode(std::span(reinterpret_cast<const uint8_t*>(header.data()), header.size()));
    proof += '.';
    proof += text::base64url_encode(std::span(reinterpret_cast<const uint8_t*>(claims.data()), claims.size()));
    auto sig = crypto::sign(key, std::span(reinterpret_cast<const uint8_t*>(proof.data()), proof.size()));
    if (!sig) return error::to_vault(sig.error());
    proof += '.';
    proof += text::base64url_encode(*sig);
    return proof;
  } catch (const std::exception&) {
    return VaultError::Temporary;
  }
}

Result<Uuid> parse_id(const nlohmann::json* value) {
  const std::string* s = wire::text(value);
  if (s == nullptr) return VaultError::Temporary;
  auto id = Uuid::parse(*s);
  if (!id) return VaultError::Temporary;
  return *id;
}

}  // namespace vault_core::api
