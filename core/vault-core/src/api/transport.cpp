#include "api/transport.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "api/http_client.h"
#include "files/files.h"

namespace vault_core::api {

using error::VaultError;

namespace {

constexpr int kMaxRedirects = 10;
constexpr size_t kMaxReplyBytes = size_t{64} << 20;  // a hostile server cannot exhaust memory
constexpr size_t kMaxHeadBytes = size_t{256} << 10;  // nor with an endless reply head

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

// Certificate bundles; the system's is a few hundred KiB.
constexpr size_t kMaxCaBundle = size_t{16} << 20;

bool read_file(const std::string& path, std::string& out) {
  keys::SecretBytes bytes;
  if (files::read_regular(path, kMaxCaBundle, bytes)) return false;
  out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return true;
}

}  // namespace

bool header_safe(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F;
  });
}

bool transport_allowed(std::string_view url) {
  auto parsed = parse_url(url);
  return parsed && parsed->allowed();
}

// ---- the transport ----

Result<std::unique_ptr<Transport>> Transport::create(const std::string& extra_ca_file) {
  if (!curl_ready()) return VaultError::Temporary;
  std::unique_ptr<Transport> transport(new Transport());
  transport->easy_ = curl_easy_init();
  if (transport->easy_ == nullptr) return VaultError::Temporary;
  if (!extra_ca_file.empty()) {
    // A CA file given here adds to the system store; it never replaces or weakens it.
    std::string extra;
    if (!read_file(extra_ca_file, extra) || extra.empty()) return VaultError::Temporary;
    char* system_path = nullptr;
    if (curl_easy_getinfo(transport->easy_, CURLINFO_CAINFO, &system_path) == CURLE_OK && system_path != nullptr)
      read_file(system_path, transport->ca_bundle_);
    transport->ca_bundle_ += '\n';
    transport->ca_bundle_ += extra;
  }
  return transport;
}

Transport::~Transport() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
}

Result<HttpReply> Transport::send(std::string url, std::string_view method, const std::string& proof,
                                  const keys::SecretText* access_token, const keys::SecretBytes* body,
                                  long timeout_ms) {
  if (easy_ == nullptr) return VaultError::Offline;
  CURL* easy = easy_;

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

  std::string current_method(method);
  const keys::SecretBytes* current_body = body;
  std::string origin_host;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);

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

    HttpReply reply;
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
    if (!ca_bundle_.empty()) {
      curl_blob blob{ca_bundle_.data(), ca_bundle_.size(), CURL_BLOB_NOCOPY};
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

}  // namespace vault_core::api
