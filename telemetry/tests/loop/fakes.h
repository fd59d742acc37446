// Test doubles for the SDK's seams: a transport that records what it is given
// and answers as scripted, and a fake clock that also serves as wall clock.
#pragma once

#include "integration/client.h"

#include <deque>

namespace qvtest {

using namespace quorvel;

inline TimePoint at(const char* iso) { return *RuntimeContext::parseTime(std::string(iso)); }

inline TransportException failure(int status, const std::string& body = "") {
  return problemFailure("Quorvel v1/events failed: HTTP " + std::to_string(status), status, IngestError::parse(body),
                        std::nullopt);
}

class FakeTransport : public Transport {
 public:
  using Answer = std::function<engine::Future<engine::Unit>()>;
  std::vector<std::vector<Event>> batches;
  std::vector<std::vector<DiscardRow>> reports;
  std::deque<Answer> answers, reportAnswers;

  static Answer fail(TransportException e) {
    return [e] { return engine::make_failed<engine::Unit>(std::make_exception_ptr(e)); };
  }
  // An answer that stays open until the test resolves it.
  Answer held(std::shared_ptr<engine::Promise<engine::Unit>>& out) {
    out = std::make_shared<engine::Promise<engine::Unit>>();
    auto p = out;
    return [p] { return p->future(); };
  }

  engine::Future<engine::Unit> sendBatch(const std::vector<Event>& events) override {
    batches.push_back(events);
    return next(answers);
  }
  std::vector<Json> spanBatches, analyticsBatches;
  std::deque<Answer> spanAnswers;
  engine::Future<engine::Unit> sendSpanBatch(const Json& spans) override {
    spanBatches.push_back(spans);
    return next(spanAnswers);
  }
  engine::Future<engine::Unit> sendAnalyticsBatch(const Json& events) override {
    analyticsBatches.push_back(events);
    return engine::make_ready(engine::Unit{});
  }
  engine::Future<engine::Unit> reportDiscards(const std::vector<DiscardRow>& rows) override {
    reports.push_back(rows);
    return next(reportAnswers);
  }
  engine::Future<Json> downloadFlagDefinitions(const Json&) override { return engine::make_ready(Json::object()); }

 private:
  static engine::Future<engine::Unit> next(std::deque<Answer>& q) {
    if (q.empty()) return engine::make_ready(engine::Unit{});
    auto a = q.front();
    q.pop_front();
    return a();
  }
};

inline Event event(const std::string& message) {
  EventFields f;
  f.message = message;
  return Event(f);
}

}  // namespace qvtest

namespace qvtest {

// An HTTP client that answers from a script per path, at once, on the loop.
class FakeHttp : public HttpClient {
 public:
  std::vector<HttpRequest> sent;
  std::map<std::string, std::deque<HttpResponse>> script;

  static std::string pathOf(const std::string& url) {
    auto start = url.find('/', url.find("//") + 2);
    return url.substr(start, url.find('?') == std::string::npos ? std::string::npos : url.find('?') - start);
  }
  static HttpResponse reply(int status, std::string body = "{}", std::map<std::string, std::string> headers = {}) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
  }
  engine::Future<HttpResponse> send(HttpRequest request) override {
    std::string path = pathOf(request.url);
    sent.push_back(std::move(request));
    auto& q = script[path];
    if (!q.empty()) {
      HttpResponse r = q.front();
      q.pop_front();
      return engine::make_ready(std::move(r));
    }
    return engine::make_ready(reply(200, path == "/v1/flags/evaluate" ? R"({"evaluations":[]})" : "{}"));
  }
  void close() override {}
  std::vector<HttpRequest> to(const std::string& path) const {
    std::vector<HttpRequest> out;
    for (const auto& r : sent)
      if (pathOf(r.url) == path) out.push_back(r);
    return out;
  }
};

}  // namespace qvtest
