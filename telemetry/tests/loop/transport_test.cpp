#include "transport/transport.h"

#include <gtest/gtest.h>

#include "await.h"
#include "fake_ingest.h"

using namespace quorvel;
using fake_ingest::FakeIngest;
using fake_ingest::Reply;
using qvtest::await;

namespace {

std::shared_ptr<HttpTransport> transportFor(const std::string& base, Millis timeout = Millis(3000)) {
  return std::make_shared<HttpTransport>(base, "key-1", timeout);
}

std::vector<Event> eventsOfSize(size_t bytes, bool repetitive) {
  // One event whose encoded batch is exactly `bytes` long.
  EventFields f;
  f.message = "x";
  std::string wire = Json{{"events", Json::array({Event(f).toWire()})}}.dump();
  size_t fill = bytes - wire.size() + 1;
  std::string msg;
  uint32_t seed = 12345;
  for (size_t i = 0; i < fill; ++i) {
    seed = seed * 1103515245 + 12345;
    msg += repetitive ? 'a' : "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[(seed >> 16) % 62];
  }
  f.message = msg;
  return {Event(f)};
}

}  // namespace

TEST(Transport, UrlQueryAndHeaders) {
  FakeIngest server;
  auto t = transportFor(server.url() + "/pfx//");
  ASSERT_TRUE(await(t->sendBatch(eventsOfSize(200, true))).value);
  auto r = server.requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].path, "/pfx/v1/events");
  EXPECT_EQ(r[0].header("authorization"), "Bearer key-1");
  EXPECT_EQ(r[0].header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(r[0].header("content-encoding"), "");
  EXPECT_EQ(r[0].header("expect"), "");

  auto q = std::make_shared<HttpTransport>(server.url() + "/?a=1&platform=x", "k", Millis(3000));
  EXPECT_EQ(q->buildUrl("/v1/sdk-config", {{"platform", "g t&k"}, {"revision", "r/1"}}),
            server.url() + "/v1/sdk-config?a=1&platform=g%20t%26k&revision=r%2F1");
  ASSERT_TRUE(await(t->fetchSdkConfig("gtk", std::string("r 1"))).value);
  auto cfg = server.requests("/pfx/v1/sdk-config");
  ASSERT_EQ(cfg.size(), 1u);
  EXPECT_EQ(cfg[0].query, "schemaVersion=1&sdkName=quorvel-cpp&sdkVersion=0.4.2&platform=gtk&revision=r%201");
  EXPECT_EQ(cfg[0].header("content-type"), "");

  // Empty batches and reports send nothing.
  ASSERT_TRUE(await(t->sendBatch({})).value);
  ASSERT_TRUE(await(t->reportDiscards({})).value);
  EXPECT_EQ(server.count(), 2u);
}

TEST(Transport, GzipTable) {
  FakeIngest server;
  struct Row {
    size_t bytes;
    bool repetitive, enabled, finalFlush, gzipped;
  } rows[] = {{1023, true, true, false, false},
              {1024, true, true, false, true},
              {1024, true, false, false, false},
              {1024, true, true, true, false}};
  for (const auto& row : rows) {
    server.clear();
    auto t = transportFor(server.url());
    t->applyCapabilities(Json{{"gzipRequests", row.enabled}});
    if (row.finalFlush) t->beginFinalFlush();
    auto events = eventsOfSize(row.bytes, row.repetitive);
    std::string plain = Json{{"events", Json::array({events[0].toWire()})}}.dump();
    ASSERT_EQ(plain.size(), row.bytes);
    ASSERT_TRUE(await(t->sendBatch(events)).value);
    auto r = server.requests("/v1/events");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].header("content-encoding") == "gzip", row.gzipped) << row.bytes << row.repetitive;
    EXPECT_EQ(r[0].body, plain);  // decoded by the server either way
    EXPECT_EQ(*r[0].contentLength < static_cast<long long>(plain.size()), row.gzipped);
  }
  auto t = transportFor(server.url());
  t->applyCapabilities(Json{{"gzipRequests", true}});
  std::string noise;
  uint32_t seed = 7;
  for (int i = 0; i < 1024; ++i) noise += static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
  EXPECT_FALSE(t->encodeBody(noise).gzipped);  // compressed form not shorter: sent plain
  EXPECT_EQ(t->encodeBody(noise).bytes, noise);
  for (const Json& caps : {Json("true"), Json::array(), Json{{"gzipRequests", "true"}}, Json()}) {
    t->applyCapabilities(Json{{"gzipRequests", true}});
    t->applyCapabilities(caps);
    EXPECT_FALSE(t->gzipEnabled()) << caps.dump();
  }
}

TEST(Transport, UnsupportedEncodingFallsBackOnce) {
  FakeIngest server;
  auto events = eventsOfSize(4000, true);
  struct Row {
    std::vector<Reply> replies;
    bool gzipFirst;
    size_t sends;
    std::string error;  // empty: success
  } rows[] = {
      {{{415, ""}, {415, ""}}, true, 2, "TransportException: Quorvel v1/events failed: HTTP 415"},
      {{{415, ""}, {202, "{}"}}, true, 2, ""},
      {{{415, ""}}, false, 1, "TransportException: Quorvel v1/events failed: HTTP 415"},
      {{{400, R"({"code":"unsupported_encoding"})"}, {202, ""}}, true, 2, ""},
      {{{400, R"({"code":"invalid_body","detail":"bad"})"}},
       true,
       1,
       "TransportException: Quorvel v1/events failed: HTTP 400 \u2014 invalid_body: bad"},
  };
  for (const auto& row : rows) {
    server.clear();
    for (const auto& r : row.replies) server.script("/v1/events", r);
    auto t = transportFor(server.url());
    t->applyCapabilities(Json{{"gzipRequests", row.gzipFirst}});
    auto out = await(t->sendBatch(events));
    ASSERT_TRUE(out.done);
    EXPECT_EQ(out.errorText(), row.error);
    auto sent = server.requests("/v1/events");
    ASSERT_EQ(sent.size(), row.sends);
    if (row.sends == 2) {
      EXPECT_EQ(sent[0].header("content-encoding"), "gzip");
      EXPECT_EQ(sent[1].header("content-encoding"), "");
      EXPECT_FALSE(t->gzipEnabled());
    }
  }
}

TEST(Transport, SuccessBodies) {
  FakeIngest server;
  auto t = transportFor(server.url());
  struct Row {
    Reply reply;
    std::string result;  // dump of the answer, or "!" for a non-transport failure
  } rows[] = {
      {{204, ""}, "{}"},
      {{200, ""}, "{}"},
      {{200, "[1,2]"}, "{}"},
      {{200, "null"}, "{}"},
      {{200, R"({"b":1,"a":2})"}, R"({"b":1,"a":2})"},
      {{200, "<html>ok</html>", {}, Millis(0), "text/html"}, "!"},
      {{200, "{\"t\":\"caf\xe9\"}", {}, Millis(0), "application/json; charset=iso-8859-1"}, "{\"t\":\"caf\xc3\xa9\"}"}};
  for (const auto& row : rows) {
    server.script("/v1/flags/evaluate", row.reply);
    auto out = await(t->evaluateFlags(Json::object()));
    ASSERT_TRUE(out.done);
    if (row.result == "!") {
      ASSERT_TRUE(out.error);
      EXPECT_THROW(
          try { std::rethrow_exception(out.error); } catch (const TransportException&) { throw 1; } catch (...) {
            throw std::string("other");
          },
          std::string);
    } else {
      ASSERT_TRUE(out.value) << out.errorText();
      EXPECT_EQ(out.value->dump(), row.result);
    }
  }
}

TEST(Transport, RetryAfterTable) {
  TimePoint now = *RuntimeContext::parseTime(std::string("2015-10-21T07:00:00Z"));
  struct Row {
    Text header;
    std::optional<long long> seconds;
  } rows[] = {{"120", 120},
              {" 0 ", 0},
              {"-1", std::nullopt},
              {"", std::nullopt},
              {std::nullopt, std::nullopt},
              {"99999999999999999999", kMaxDelay.count() / 1000},
              {"Wed, 21 Oct 2015 07:28:00 GMT", 1680},
              {"Wed, 21 OCT 2015 07:28:00 GMT", 1680},
              {"Wed, 21 Oct 2015 06:28:00 GMT", 0},
              {"Wed, 21 Oct 2015 07:28:00 UTC", std::nullopt},
              {" Wed, 21 Oct 2015 07:28:00 GMTx", std::nullopt},
              {"Wed, 32 Oct 2015 07:28:00 GMT", std::nullopt},
              {"soon", std::nullopt}};
  for (const auto& r : rows) {
    auto got = HttpTransport::retryAfterOf(r.header, now);
    EXPECT_EQ(got.has_value(), r.seconds.has_value()) << r.header.value_or("<none>");
    if (got && r.seconds) {
      EXPECT_EQ(got->count() / 1000, *r.seconds) << *r.header;
    }
  }
}

TEST(Transport, ErrorAnswers) {
  FakeIngest server;
  auto t = transportFor(server.url());
  auto failure = [&](Reply reply) {
    server.script("/v1/events", reply);
    auto out = await(t->sendBatch(eventsOfSize(100, true)));
    try {
      std::rethrow_exception(out.error);
    } catch (const TransportException& e) {
      return e;
    }
  };
  auto e = failure({503, "", {{"Retry-After", "120"}}});
  EXPECT_EQ(e.status, 503);
  EXPECT_EQ(e.retryAfter, Millis(120000));
  e = failure({503, R"({"retryAfterSeconds":30})", {{"Retry-After", "-1"}}});
  EXPECT_EQ(e.retryAfter, Millis(30000));
  e = failure({503, R"({"retryAfterSeconds":30})", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}});
  EXPECT_EQ(e.retryAfter, Millis(0));
  e = failure({429, R"({"retryAfterSeconds":1e300,"code":"rate_limited","meter":"events","resetAt":1e20})"});
  EXPECT_EQ(e.retryAfter, kMaxDelay);
  EXPECT_EQ(e.code, "rate_limited");
  EXPECT_EQ(e.retryable, true);

  std::string html = "<html>" + std::string(588, 'x') + "\xc3\xa9" + "</html>";  // 600 characters
  e = failure({500, html, {}, Millis(0), "text/html"});
  EXPECT_EQ(e.message, "Quorvel v1/events failed: HTTP 500 \u2014 " + cutUtf8(html, 400));
  EXPECT_EQ(cutUtf8(html, 400).size(), 400u);

  e = failure({302, "", {{"Location", server.url() + "/v1/other"}}});
  EXPECT_EQ(e.status, 302);
  EXPECT_EQ(server.count("/v1/other"), 0u);

  e = failure({200, std::string(10 << 20, ' ')});
  EXPECT_FALSE(e.status);
  EXPECT_EQ(e.message, "Quorvel v1/events failed: the response body exceeds 1 MiB");

  auto slow = transportFor(server.url(), Millis(500));
  server.script("/v1/events", {200, "{}", {}, Millis(1500)});
  auto start = std::chrono::steady_clock::now();
  auto out = await(slow->sendBatch(eventsOfSize(100, true)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
  EXPECT_NE(out.errorText().find("Quorvel v1/events failed: "), std::string::npos);
}

TEST(Transport, RefusedConnectionAndNoop) {
  int port;
  {
    FakeIngest gone;
    port = gone.port();
  }
  auto t = transportFor("http://127.0.0.1:" + std::to_string(port));
  auto out = await(t->fetchSdkConfig("gtk", std::nullopt));
  try {
    std::rethrow_exception(out.error);
  } catch (const TransportException& e) {
    EXPECT_EQ(e.message.rfind("Quorvel v1/sdk-config failed: ", 0), 0u) << e.message;
    EXPECT_GT(e.message.size(), std::string("Quorvel v1/sdk-config failed: ").size());
    EXPECT_FALSE(e.status);
  }
  t->close();
  EXPECT_EQ(await(t->evaluateFlags(Json::object())).errorText(),
            "TransportException: Quorvel v1/flags/evaluate failed: the HTTP client is closed");

  NoopTransport noop;
  EXPECT_EQ(await(noop.evaluateFlags(Json{{"a", 1}})).value->dump(), "{}");
  EXPECT_TRUE(await(noop.sendBatch(eventsOfSize(100, true))).value);
}
