#include "transport/ingest.h"

#include <gtest/gtest.h>

#include "await.h"

using namespace quorvel;
using namespace std::chrono;
using qvtest::await;

namespace {

struct Env {
  TimePoint now = *RuntimeContext::parseTime(std::string("2030-01-01T00:00:00Z"));
  double r = 0;
  WallClock clock() {
    return [this] { return now; };
  }
  Random random() {
    return [this] { return r; };
  }
};

TransportException http(int status, const std::string& body = "", std::optional<Millis> retryAfter = {}) {
  return problemFailure("Quorvel v1/events failed: HTTP " + std::to_string(status), status, IngestError::parse(body),
                        retryAfter);
}

}  // namespace

TEST(IngestError, ParseAndClassify) {
  auto e = IngestError::parse(
      R"({"code":" quota_exceeded ","detail":null,"title":" Over ","retryAfterSeconds":"12","resetsAt":"2030-01-01T01:00:00Z","meter":"events","status":402.4})");
  EXPECT_EQ(e.code, "quota_exceeded");
  EXPECT_EQ(e.detail, "Over");
  EXPECT_EQ(e.retryable, true);
  EXPECT_EQ(e.retryAfterSeconds, 12);
  EXPECT_EQ(e.status, 402);
  EXPECT_EQ(RuntimeContext::isoTimestamp(*e.resetAt), "2030-01-01T01:00:00.000Z");
  EXPECT_EQ(RuntimeContext::isoTimestamp(*IngestError::parse(R"({"resetAt":"x","periodEnd":1893459600})").resetAt),
            "2030-01-01T01:00:00.000Z");
  EXPECT_EQ(RuntimeContext::isoTimestamp(*IngestError::parse(R"({"resetAt":1893459600000})").resetAt),
            "2030-01-01T01:00:00.000Z");
  for (const char* bad : {"", "[1]", "not json", R"({"code":5})"}) {
    auto empty = IngestError::parse(bad);
    EXPECT_FALSE(empty.code || empty.detail || empty.retryable) << bad;
  }
  struct Row {
    const char* body;
    bool permanent, global, scopeOnly;
    Text signal;
  } rows[] = {{R"({"code":"invalid_key"})", true, true, false, {}},
              {R"({"code":"insufficient_scope"})", true, false, true, {}},
              {R"({"code":"invalid_body","detail":"Analytics IS disabled"})", true, false, false, "analytics"},
              {R"({"code":"invalid_body","detail":"tracing is disabled"})", true, false, false, "spans"},
              {R"({"code":"invalid_body","detail":"session replay is disabled"})", true, false, false, "replay"},
              {R"({"code":"forbidden_origin","detail":"key lacks required scope"})", true, false, true, {}},
              {R"({"code":"rate_limited"})", false, false, false, {}},
              {R"({"code":"mystery"})", false, false, false, {}},
              {"", false, false, false, {}}};
  for (const auto& r : rows) {
    auto p = IngestError::parse(r.body);
    EXPECT_EQ(p.isPermanent(), r.permanent) << r.body;
    EXPECT_EQ(p.isGlobalCredentialFailure(), r.global) << r.body;
    EXPECT_EQ(p.isScopeOnly(), r.scopeOnly) << r.body;
    EXPECT_EQ(p.disabledSignal(), r.signal) << r.body;
  }
  EXPECT_EQ(tryParseProblemCode(std::string("Invalid_Key")), std::nullopt);
  EXPECT_EQ(tryParseProblemCode(std::string("wrong_cell")), IngestProblemCode::wrongCell);
}

TEST(IngestBackoff, DelayTable) {
  Env env;
  struct Row {
    int attempt;
    double r;
    long long ms;
  } rows[] = {{1, 0, 500},     {1, 0.999999, 1000},    {9, 0, 128000},   {9, 0.999999, 256000},
              {10, 0, 150000}, {10, 0.999999, 300000}, {30, 0.5, 225000}};
  for (const auto& row : rows) {
    IngestBackoff b(env.clock(), env.random());
    env.r = row.r;
    for (int i = 0; i < row.attempt; ++i) b.onFailure(http(503));
    EXPECT_EQ(b.remaining()->count(), row.ms) << row.attempt << " r=" << row.r;
    EXPECT_EQ(b.pauseReason(), "network");
  }
}

TEST(IngestBackoff, VerdictTable) {
  Env env;
  struct Row {
    const char* name;
    TransportException e;
    ExportFailure verdict;
    Text reason;
    long long minMs, maxMs;
  } rows[] = {
      {"503 retry-after 500", http(503, "", seconds(500)), {"network", false}, "network", 500000, 500000},
      {"429 retry-after 10", http(429, "", seconds(10)), {"rate_limited", true}, "rate_limited", 10000, 12000},
      {"402 no body", http(402), {"quota", false}, "quota", 600000, 600000},
      {"402 reset in 2h",
       http(402, R"({"resetAt":"2030-01-01T02:00:00Z"})"),
       {"quota", false},
       "quota",
       3600000,
       3600000},
      {"402 reset passed", http(402, R"({"resetAt":"2029-01-01T00:00:00Z"})"), {"quota", false}, "quota", 1000, 1000},
      {"blocked 60",
       http(403, R"({"code":"ingest_blocked","retryAfterSeconds":60})"),
       {"network", true},
       "ingest_blocked",
       900000,
       900000},
      {"blocked 100000",
       http(403, R"({"code":"ingest_blocked","retryAfterSeconds":100000})"),
       {"network", true},
       "ingest_blocked",
       86400000,
       86400000},
      {"401 invalid key", http(401, R"({"code":"invalid_key"})"), {"network", false}, {}, 0, 0},
      {"bare 404", http(404), {"network", false}, {}, 0, 0},
      {"no response",
       TransportException("Quorvel v1/events failed: refused"),
       {"network", false},
       "network",
       500,
       1000},
  };
  for (const auto& row : rows) {
    for (double r : {0.0, 0.999999}) {
      env.r = r;
      IngestBackoff b(env.clock(), env.random());
      EXPECT_EQ(b.onFailure(row.e), row.verdict) << row.name;
      EXPECT_EQ(b.pauseReason(), row.reason) << row.name;
      long long ms = b.remaining() ? b.remaining()->count() : 0;
      EXPECT_GE(ms, row.minMs) << row.name;
      EXPECT_LE(ms, row.maxMs) << row.name;
    }
  }
  IngestBackoff b(env.clock(), env.random());
  b.onFailure(http(403, R"({"code":"ingest_blocked"})"));
  b.onFailure(http(429, "", seconds(20)));  // a shorter pause never shortens a running one
  EXPECT_EQ(b.pauseReason(), "ingest_blocked");
  EXPECT_EQ(b.remaining(), Millis(900000));
  EXPECT_EQ(b.closeReason(), "ingest_blocked");
  env.now += seconds(901);
  EXPECT_FALSE(b.isPaused());
  EXPECT_EQ(b.closeReason(), "network");
  EXPECT_EQ(b.overflowReason(), "queue_overflow");
}

TEST(SignalControl, ClientReactionTable) {
  Env env;
  std::vector<std::string> log;
  FailSafe::resetForTests();
  FailSafe::setClock(env.clock());
  FailSafe::setDebugSink([&](const std::string& l) { log.push_back(l); });
  struct Row {
    const char* name;
    TransportException e;
    IngestSignal signal;
    bool events, spans, analytics, logged;
  } rows[] = {
      {"invalid key", http(401, R"({"code":"invalid_key"})"), IngestSignal::events, true, true, true, true},
      {"scope on events", http(403, R"({"code":"insufficient_scope"})"), IngestSignal::events, true, false, false,
       true},
      {"scope on spans", http(403, R"({"code":"insufficient_scope"})"), IngestSignal::spans, false, true, false, true},
      {"scope on transactions", http(403, R"({"code":"insufficient_scope"})"), IngestSignal::transactions, true, true,
       false, true},
      {"scope on analytics", http(403, R"({"code":"insufficient_scope"})"), IngestSignal::analytics, false, false, true,
       true},
      {"analytics disabled", http(400, R"({"code":"invalid_body","detail":"analytics is disabled"})"),
       IngestSignal::events, false, false, true, false},
      {"replay disabled", http(400, R"({"code":"invalid_body","detail":"session replay is disabled"})"),
       IngestSignal::events, true, true, true, true},
      {"transient", http(503), IngestSignal::events, false, false, false, false},
      {"bare 400", http(400), IngestSignal::events, false, false, false, false},
  };
  for (const auto& row : rows) {
    log.clear();
    SignalControl c(env.clock(), env.random());
    c._handleTransportError(row.e, row.signal);
    c._handleTransportError(row.e, row.signal);
    EXPECT_EQ(c.eventsSignalOff, row.events) << row.name;
    EXPECT_EQ(c.spansSignalOff, row.spans) << row.name;
    EXPECT_EQ(c.analyticsSignalOff, row.analytics) << row.name;
    EXPECT_EQ(log.size(), row.logged ? 1u : 0u) << row.name;
  }

  log.clear();
  SignalControl c(env.clock(), env.random());
  c._handleTransportError(http(403, R"({"code":"ingest_blocked","reason":"billing"})"), IngestSignal::events);
  c._handleTransportError(http(403, R"({"code":"ingest_blocked","retryAfterSeconds":100000})"), IngestSignal::events);
  for (IngestBackoff* b : {&c.events(), &c.spans(), &c.analytics(), &c.discards(), &c.heatmaps(), &c.flags()}) {
    EXPECT_EQ(b->pauseReason(), "ingest_blocked");
    EXPECT_EQ(b->remaining(), Millis(86400000));
  }
  EXPECT_EQ(log, (std::vector<std::string>{"[Quorvel] Ingest is blocked (billing); backing off for 900s"}));
  c._clearIngestBlock();
  EXPECT_FALSE(c.flags().isPaused());
  EXPECT_FALSE(c.ingestBlockAnnounced);

  c._handleTransportError(http(402, R"({"meter":"transactions"})"), IngestSignal::events);
  EXPECT_EQ(c.spans().pauseReason(), "quota");
  EXPECT_FALSE(c.events().isPaused());
  FailSafe::setDebugSink({});
  FailSafe::setClock({});
}

TEST(SignalControl, GuardedCalls) {
  Env env;
  SignalControl c(env.clock(), env.random());
  int calls = 0;
  auto ok = [&] {
    ++calls;
    return engine::make_ready(Json{{"a", 1}});
  };
  EXPECT_EQ(await(c._guarded(c.flags(), "flags/evaluate", ok)).value->dump(), R"({"a":1})");

  c.flags()._pause(env.now + milliseconds(42700), "network");
  auto paused = await(c._guarded(c.flags(), "flags/evaluate", ok));
  EXPECT_EQ(paused.errorText(), "TransportException: Quorvel flags/evaluate paused (network) for 42s");
  EXPECT_EQ(calls, 1);
  c.flags().onSuccess();

  auto blocked = [&] {
    ++calls;
    return engine::make_failed<Json>(
        std::make_exception_ptr(http(403, R"({"code":"ingest_blocked","retryAfterSeconds":1000})")));
  };
  EXPECT_TRUE(await(c._guarded(c.flags(), "flags/evaluate", blocked)).error);
  EXPECT_EQ(c.events().remaining(), Millis(1000000));
  auto foreign = [&]() -> engine::Future<Json> { throw std::runtime_error("boom"); };
  c._clearIngestBlock();
  auto out = await(c._guarded(c.flags(), "flags/evaluate", foreign));
  EXPECT_EQ(out.errorText(), "boom");
  EXPECT_EQ(c.flags().pauseReason(), "network");
}
