#include "transport/transport.h"

#include <curl/curl.h>
#include <zlib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quorvel {

// ---- the curl worker pool --------------------------------------------------

namespace {

struct Job {
  HttpRequest request;
  engine::Promise<HttpResponse> promise;
};

struct Collected {
  HttpResponse* response;
  bool tooLarge = false;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* c = static_cast<Collected*>(user);
  size_t bytes = size * n;
  if (c->response->body.size() + bytes > CurlHttpClient::kMaxResponseBytes) {
    c->tooLarge = true;
    return 0;
  }
  c->response->body.append(data, bytes);
  return bytes;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* c = static_cast<Collected*>(user);
  std::string line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    c->response->headers.clear();  // a new response (after an interim one) starts over
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    c->response->headers[name] = trim(line.substr(colon + 1));
  }
  return size * n;
}

HttpResponse perform(CURL* h, const HttpRequest& req) {
  HttpResponse resp;
  Collected collected{&resp};
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.timeout.count()));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(CurlHttpClient::kMaxResponseBytes));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &collected);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &collected);
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  for (const auto& [k, v] : req.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (req.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  CURLcode rc = curl_easy_perform(h);
  curl_slist_free_all(headers);
  if (collected.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    resp = HttpResponse{};
    resp.error = "the response body exceeds 1 MiB";
  } else if (rc != CURLE_OK) {
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    resp = HttpResponse{};
    resp.error = text;
  } else {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    resp.status = static_cast<int>(status);
  }
  return resp;
}

class Pool {
 public:
  void submit(Job job) {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(job));
    if (idle_ == 0 && workers_ < 4) {
      ++workers_;
      std::thread([this] { run(); }).detach();
    }
    cv_.notify_one();
  }

 private:
  void run() {
    // Global set-up (TLS library included) runs once, here rather than on the
    // UI thread; libcurl's global init is thread-safe in this version.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* handle = curl_easy_init();
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        ++idle_;
        cv_.wait(lock, [this] { return !jobs_.empty(); });
        --idle_;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      HttpResponse resp;
      if (handle) {
        resp = perform(handle, job.request);
      } else {
        resp.error = "could not create an HTTP handle";
      }
      // The promise travels on to the UI thread; nothing of it is released here.
      engine::post_to_ui([p = std::move(job.promise), r = std::move(resp)]() mutable { p.resolve(std::move(r)); });
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  int workers_ = 0, idle_ = 0;
};

Pool& pool() {
  static Pool* p = new Pool();  // never destroyed: workers may still be running at exit
  return *p;
}

}  // namespace

engine::Future<HttpResponse> CurlHttpClient::send(HttpRequest request) {
  if (closed_) {
    HttpResponse r;
    r.error = "the HTTP client is closed";
    return engine::make_ready(std::move(r));
  }
  Job job{std::move(request), {}};
  auto future = job.promise.future();
  pool().submit(std::move(job));
  return future;
}

// ---- encoding helpers ------------------------------------------------------

std::string gzipBytes(const std::string& plain) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, plain.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

std::string urlEncode(std::string_view value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string cutUtf8(const std::string& text, size_t chars) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == chars) return text.substr(0, i);
      ++count;
    }
  return text;
}

static std::string decodeBody(const HttpResponse& r) {
  auto it = r.headers.find("content-type");
  if (it != r.headers.end()) {
    std::string ct = it->second;
    for (auto& c : ct) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ct.find("charset=iso-8859-1") != std::string::npos || ct.find("charset=latin1") != std::string::npos) {
      std::string out;
      for (unsigned char c : r.body) {
        if (c < 0x80) {
          out += static_cast<char>(c);
        } else {
          out += static_cast<char>(0xC0 | (c >> 6));
          out += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      return out;
    }
  }
  return r.body;  // UTF-8 unless the response says otherwise
}

// ---- HttpTransport ---------------------------------------------------------

HttpTransport::HttpTransport(std::string baseUrl, std::string apiKey, Millis timeout,
                             std::shared_ptr<HttpClient> client, WallClock clock)
    : baseUrl_(std::move(baseUrl)),
      apiKey_(std::move(apiKey)),
      timeout_(timeout),
      client_(client ? std::move(client) : std::make_shared<CurlHttpClient>()),
      clock_(std::move(clock)) {}

void HttpTransport::applyCapabilities(const Json& value) {
  gzip_ = value.is_object() && value.contains("gzipRequests") && value["gzipRequests"].is_boolean() &&
          value["gzipRequests"].get<bool>();
}

EncodedBody HttpTransport::encodeBody(const std::string& json) const {
  if (gzip_ && !finalFlush_ && json.size() >= 1024) {
    std::string z = gzipBytes(json);
    if (!z.empty() && z.size() < json.size()) return {std::move(z), true};
  }
  return {json, false};
}

std::string HttpTransport::buildUrl(const std::string& path,
                                    const std::vector<std::pair<std::string, std::string>>& query) const {
  std::string base = baseUrl_, own;
  if (auto q = base.find('?'); q != std::string::npos) {
    own = base.substr(q + 1);
    base.resize(q);
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string url = base + path;
  if (query.empty()) return own.empty() ? url : url + "?" + own;
  std::vector<std::string> params;
  size_t pos = 0;
  while (!own.empty() && pos <= own.size()) {
    size_t amp = own.find('&', pos);
    std::string piece = own.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    std::string name = piece.substr(0, piece.find('='));
    bool replaced = false;
    for (const auto& [k, v] : query) replaced = replaced || urlEncode(k) == name;
    if (!piece.empty() && !replaced) params.push_back(piece);
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  for (const auto& [k, v] : query) params.push_back(urlEncode(k) + "=" + urlEncode(v));
  for (size_t i = 0; i < params.size(); ++i) url += (i ? "&" : "?") + params[i];
  return url;
}

HttpRequest HttpTransport::makeRequest(const std::string& method, const std::string& url,
                                       const std::optional<EncodedBody>& body, Millis timeout) const {
  HttpRequest r;
  r.method = method;
  r.url = url;
  r.timeout = timeout;
  r.headers.push_back({"Authorization", "Bearer " + apiKey_});
  if (body) {
    r.headers.push_back({"Content-Type", "application/json; charset=utf-8"});
    if (body->gzipped) r.headers.push_back({"Content-Encoding", "gzip"});
    r.body = body->bytes;
  }
  return r;
}

static const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

std::optional<Millis> HttpTransport::retryAfterOf(const Text& header, TimePoint now) {
  if (!header) return std::nullopt;
  std::string v = trim(*header);
  if (v.empty()) return std::nullopt;
  size_t start = (v[0] == '-' || v[0] == '+') ? 1 : 0;
  bool integer = start < v.size() && v.find_first_not_of("0123456789", start) == std::string::npos;
  if (integer) {
    if (v[0] == '-') return std::nullopt;
    long long secs = intMember(Json(v)).value_or(0);
    if (secs < 0) return std::nullopt;
    return delayOfSeconds(secs);
  }
  // "Www, DD Mon YYYY HH:MM:SS GMT" and nothing else.
  if (v.size() != 29) return std::nullopt;
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  auto num = [&](size_t at, size_t n, int& out) {
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(v[i]))) return false;
      out = out * 10 + (v[i] - '0');
    }
    return true;
  };
  int day, year, hh, mm, ss;
  if (!word(v[0]) || !word(v[1]) || !word(v[2]) || v.compare(3, 2, ", ") != 0 || !num(5, 2, day) || v[7] != ' ' ||
      v[11] != ' ' || !num(12, 4, year) || v[16] != ' ' || !num(17, 2, hh) || v[19] != ':' || !num(20, 2, mm) ||
      v[22] != ':' || !num(23, 2, ss) || v.compare(25, 4, " GMT") != 0)
    return std::nullopt;
  std::string mon = v.substr(8, 3);
  for (auto& c : mon) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  int month = -1;
  for (int i = 0; i < 12; ++i)
    if (mon == kMonths[i]) month = i;
  if (month < 0 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hh;
  tm.tm_min = mm;
  tm.tm_sec = ss;
  TimePoint at = clampedTime(static_cast<long long>(timegm(&tm)));
  if (at <= now) return Millis(0);
  return std::min(std::chrono::duration_cast<Millis>(at - now), kMaxDelay);
}

std::string HttpTransport::_formatErrorDetail(const IngestError& problem, const std::string& body) {
  if (problem.code && problem.detail) return *problem.code + ": " + *problem.detail;
  if (problem.code) return *problem.code;
  if (problem.detail) return *problem.detail;
  return cutUtf8(body, 400);
}

Json HttpTransport::handle(const std::string& op, const HttpResponse& r) const {
  return readIngestReply(op, r, clock_());
}

Json readIngestReply(const std::string& op, const HttpResponse& r, TimePoint now) {
  if (r.status == 0) throw TransportException("Quorvel " + op + " failed: " + r.error);
  std::string text = decodeBody(r);
  if (r.status >= 200 && r.status <= 299) {
    if (text.empty()) return Json::object();
    Json parsed;
    try {
      parsed = parseJsonOrThrow(text);  // not JSON: the parser's error, not a TransportException
    } catch (const JsonTooDeep& e) {
      throw TransportException("Quorvel " + op + " failed: " + e.what());  // no status: transient
    }
    if (!parsed.is_object()) return Json::object();
    return parsed;
  }
  IngestError problem = IngestError::parse(text);
  std::string detail = HttpTransport::_formatErrorDetail(problem, text);
  auto header = r.headers.find("retry-after");
  throw problemFailure(
      "Quorvel " + op + " failed: HTTP " + std::to_string(r.status) + (detail.empty() ? "" : " \u2014 " + detail),
      r.status, problem, HttpTransport::retryAfterOf(header == r.headers.end() ? Text() : Text(header->second), now));
}

engine::Future<Json> HttpTransport::_request(const std::string& op, const std::string& method, const std::string& path,
                                             const std::optional<Json>& payload,
                                             const std::vector<std::pair<std::string, std::string>>& query,
                                             std::optional<Millis> timeout) {
  auto self = shared_from_this();
  std::string url = buildUrl(path, query);
  std::optional<std::string> json;
  std::optional<EncodedBody> body;
  if (payload) {
    json = dumpJson(*payload);
    body = encodeBody(*json);
  }
  Millis t = timeout.value_or(timeout_);
  return client_->send(makeRequest(method, url, body, t))
      .then([self, op, method, url, json, body, t](HttpResponse r) -> engine::Future<Json> {
        bool refused = r.status == 415 || IngestError::parse(decodeBody(r)).code == Text("unsupported_encoding");
        if (body && body->gzipped && r.status != 0 && refused) {
          self->gzip_ = false;
          return self->client_->send(self->makeRequest(method, url, EncodedBody{*json, false}, t))
              .then([self, op](HttpResponse plain) { return self->handle(op, plain); });
        }
        return engine::make_ready(self->handle(op, r));
      });
}

engine::Future<engine::Unit> HttpTransport::post(const std::string& op, const std::string& path, Json payload) {
  return _request(op, "POST", path, payload).then([](Json) {});
}

engine::Future<engine::Unit> HttpTransport::sendBatch(const std::vector<Event>& events) {
  if (events.empty()) return engine::make_ready(engine::Unit{});
  Json list = Json::array();
  for (const auto& e : events) list.push_back(e.toWire());
  return post("v1/events", "/v1/events", Json{{"events", std::move(list)}});
}

engine::Future<engine::Unit> HttpTransport::sendSpanBatch(const Json& spans) {
  if (!spans.is_array() || spans.empty()) return engine::make_ready(engine::Unit{});
  return post("v1/spans", "/v1/spans", Json{{"spans", spans}});
}

engine::Future<engine::Unit> HttpTransport::sendAnalyticsBatch(const Json& events) {
  if (!events.is_array() || events.empty()) return engine::make_ready(engine::Unit{});
  return post("v1/analytics", "/v1/analytics", Json{{"events", events}});
}

engine::Future<engine::Unit> HttpTransport::reportDiscards(const std::vector<DiscardRow>& rows) {
  if (rows.empty()) return engine::make_ready(engine::Unit{});
  Json list = Json::array();
  for (const auto& r : rows) list.push_back(Json{{"signal", r.signal}, {"reason", r.reason}, {"count", r.count}});
  return post("v1/client-reports", "/v1/client-reports", Json{{"discards", std::move(list)}});
}

engine::Future<Json> HttpTransport::evaluateFlags(const Json& body) {
  return _request("v1/flags/evaluate", "POST", "/v1/flags/evaluate", body);
}

engine::Future<Json> HttpTransport::downloadFlagDefinitions(const Json& query) {
  std::vector<std::pair<std::string, std::string>> q;
  if (query.is_object() && query.contains("keys")) {
    const Json& keys = query["keys"];
    if (keys.is_array() && !keys.empty()) {
      std::string joined;
      for (size_t i = 0; i < keys.size(); ++i) joined += (i ? "," : "") + textForm(keys[i]);
      q.push_back({"keys", joined});
    } else if (keys.is_string() && !keys.get<std::string>().empty()) {
      q.push_back({"keys", keys.get<std::string>()});
    }
  }
  return _request("v1/flags", "GET", "/v1/flags", std::nullopt, q);
}

engine::Future<Json> HttpTransport::fetchSdkConfig(const std::string& platform, const Text& revision) {
  std::vector<std::pair<std::string, std::string>> q = {
      {"schemaVersion", "1"}, {"sdkName", kSdkName}, {"sdkVersion", kSdkVersion}, {"platform", platform}};
  if (revision) q.push_back({"revision", *revision});
  return _request("v1/sdk-config", "GET", "/v1/sdk-config", std::nullopt, q, Millis(5000));
}

}  // namespace quorvel
