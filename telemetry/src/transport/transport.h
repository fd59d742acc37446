// The ingest transport: builds every request the SDK makes (event batches,
// discard reports, the policy document, flag requests), sends it on the HTTP
// worker pool and turns the answer into a JSON object or a
// TransportException. Called on the UI thread; results come back there.
#pragma once

#include "transport/ingest.h"

#include <map>
#include <vector>

namespace quorvel {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Millis timeout{3000};
};

struct HttpResponse {
  int status = 0;  // 0: no response, see error
  std::string error;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Always completes with a response; a failure without one has status 0.
  virtual engine::Future<HttpResponse> send(HttpRequest request) = 0;
  virtual void close() = 0;
};

// libcurl on a process-wide pool of up to four workers, each with its own
// easy handle. Redirects are not followed, TLS checks stay on, bodies over
// 1 MiB are refused. The pool is never torn down, so no static destructor
// races a worker at exit.
class CurlHttpClient final : public HttpClient {
 public:
  engine::Future<HttpResponse> send(HttpRequest request) override;
  void close() override { closed_ = true; }
  static constexpr size_t kMaxResponseBytes = 1 << 20;

 private:
  bool closed_ = false;
};

struct DiscardRow {
  std::string signal, reason;
  long long count = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual engine::Future<engine::Unit> sendBatch(const std::vector<Event>& events) = 0;
  virtual engine::Future<engine::Unit> sendSpanBatch(const Json& spans) = 0;
  virtual engine::Future<engine::Unit> sendAnalyticsBatch(const Json& events) = 0;
  virtual engine::Future<engine::Unit> reportDiscards(const std::vector<DiscardRow>& rows) = 0;
  virtual engine::Future<Json> evaluateFlags(const Json&) { return engine::make_ready(Json::object()); }
  virtual engine::Future<Json> downloadFlagDefinitions(const Json& query) = 0;
};

class NoopTransport final : public Transport {
 public:
  engine::Future<engine::Unit> sendBatch(const std::vector<Event>&) override { return done(); }
  engine::Future<engine::Unit> sendSpanBatch(const Json&) override { return done(); }
  engine::Future<engine::Unit> sendAnalyticsBatch(const Json&) override { return done(); }
  engine::Future<engine::Unit> reportDiscards(const std::vector<DiscardRow>&) override { return done(); }
  engine::Future<Json> downloadFlagDefinitions(const Json&) override { return engine::make_ready(Json::object()); }

 private:
  static engine::Future<engine::Unit> done() { return engine::make_ready(engine::Unit{}); }
};

struct EncodedBody {
  std::string bytes;
  bool gzipped = false;
};

class HttpTransport final : public Transport, public std::enable_shared_from_this<HttpTransport> {
 public:
  HttpTransport(std::string baseUrl, std::string apiKey, Millis timeout, std::shared_ptr<HttpClient> client = {},
                WallClock clock = systemWallClock());

  engine::Future<engine::Unit> sendBatch(const std::vector<Event>& events) override;
  engine::Future<engine::Unit> sendSpanBatch(const Json& spans) override;
  engine::Future<engine::Unit> sendAnalyticsBatch(const Json& events) override;
  engine::Future<engine::Unit> reportDiscards(const std::vector<DiscardRow>& rows) override;
  engine::Future<Json> evaluateFlags(const Json& body) override;
  engine::Future<Json> downloadFlagDefinitions(const Json& query) override;
  engine::Future<Json> fetchSdkConfig(const std::string& platform, const Text& revision);

  void applyCapabilities(const Json& value);
  void beginFinalFlush() { finalFlush_ = true; }
  void close() { client_->close(); }
  bool gzipEnabled() const { return gzip_; }

  EncodedBody encodeBody(const std::string& json) const;
  std::string buildUrl(const std::string& path, const std::vector<std::pair<std::string, std::string>>& query) const;
  static std::optional<Millis> retryAfterOf(const Text& header, TimePoint now);
  static std::string _formatErrorDetail(const IngestError& problem, const std::string& body);

 private:
  engine::Future<Json> _request(const std::string& op, const std::string& method, const std::string& path,
                                const std::optional<Json>& payload,
                                const std::vector<std::pair<std::string, std::string>>& query = {},
                                std::optional<Millis> timeout = std::nullopt);
  engine::Future<engine::Unit> post(const std::string& op, const std::string& path, Json payload);
  HttpRequest makeRequest(const std::string& method, const std::string& url, const std::optional<EncodedBody>& body,
                          Millis timeout) const;
  Json handle(const std::string& op, const HttpResponse& response) const;

  std::string baseUrl_, apiKey_;
  Millis timeout_;
  std::shared_ptr<HttpClient> client_;
  WallClock clock_;
  bool gzip_ = false, finalFlush_ = false;
};

// What an answer to the request `op` comes to: the JSON object of a 2xx body
// (an empty one for anything else), the parser's error for a 2xx body that is
// not JSON, or a TransportException (no status for a body nested too deep);
// `now` dates the Retry-After header.
Json readIngestReply(const std::string& op, const HttpResponse& response, TimePoint now);

std::string gzipBytes(const std::string& plain);  // RFC 1952 at level 6
std::string urlEncode(std::string_view value);
std::string cutUtf8(const std::string& text, size_t chars);

}  // namespace quorvel
