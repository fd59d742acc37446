#include "integration/client.h"

#include <gtest/gtest.h>

#include "await.h"
#include "fakes.h"

using namespace quorvel;
using namespace qvtest;
using namespace std::chrono;

namespace {

struct ClientRig {
  engine::FakeClock clock;
  double r = 0.5;
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  std::vector<std::string> log;

  ClientRig() {
    clock.set_system(at("2030-01-01T12:00:00Z"));
    FailSafe::resetForTests();
    FailSafe::setClock([this] { return clock.system_now(); });
    FailSafe::setDebugSink([this](const std::string& l) { log.push_back(l); });
    QuorvelClient::_clearPolicyCacheForTests();
    Quorvel::_resetForTests();
    Quorvel::setEnvironment(env());
  }
  ~ClientRig() {
    Quorvel::_resetForTests();
    Quorvel::setEnvironment({});
    FailSafe::setDebugSink({});
    FailSafe::setClock({});
  }
  ClientEnvironment env() {
    return {&clock, [this] { return clock.system_now(); }, [this] { return r; }, http};
  }
  OptionsInput input(const std::string& key = selfKey()) {
    OptionsInput in;
    in.apiKey = key;
    in.url = "http://ingest.test";
    return in;
  }
  std::shared_ptr<QuorvelClient> client(OptionsInput in) {
    auto c = QuorvelClient::create(std::make_shared<QuorvelOptions>(std::move(in)), env());
    engine::testing::pump_pending();
    return c;
  }
  void capture(QuorvelClient& c, const std::string& text = "boom", CaptureContext ctx = {}) {
    c.captureException(std::make_exception_ptr(std::runtime_error(text)), ctx, std::string("#0 main (/opt/x)"));
    engine::testing::pump_pending();
  }
  std::vector<Json> sentEvents() {
    std::vector<Json> out;
    for (const auto& req : http->to("/v1/events")) {
      Json body = Json::parse(req.body);
      for (const auto& e : body["events"]) out.push_back(e);
    }
    return out;
  }
  void flush(QuorvelClient& c) { qvtest::await(c.flush()); }
  void advance(milliseconds by) {
    clock.advance(by);
    engine::testing::pump_pending();
  }
};

}  // namespace

TEST(QuorvelClient, DisabledClientPrintsOnceAndStaysQuiet) {
  ClientRig rig;
  testing::internal::CaptureStdout();
  OptionsInput empty;
  auto first = qvtest::await(Quorvel::init(std::make_shared<QuorvelOptions>(empty))).value.value();
  EXPECT_TRUE(first->disabled);
  EXPECT_FALSE(first->hasFlushTimer());
  EXPECT_FALSE(first->hasPolicyTimer());
  EXPECT_EQ(rig.clock.pending(), 0u);
  rig.capture(*first);
  qvtest::await(first->flush());
  EXPECT_TRUE(rig.http->sent.empty());
  // A valid start after the disabled one closes it and builds an enabled client.
  auto second = qvtest::await(Quorvel::init(std::make_shared<QuorvelOptions>(rig.input()))).value.value();
  EXPECT_NE(second, first);
  EXPECT_TRUE(first->closed);
  EXPECT_FALSE(second->disabled);
  auto third = qvtest::await(Quorvel::init(std::make_shared<QuorvelOptions>(rig.input()))).value.value();
  EXPECT_EQ(third, second);
  Quorvel::_resetForTests();
  OptionsInput other;
  other.disabledReason = "later";
  qvtest::await(Quorvel::init(std::make_shared<QuorvelOptions>(other)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Quorvel] Quorvel is disabled: no API key is set (pass apiKey, e.g. set the QUORVEL_API_KEY build "
            "setting). The app keeps running and nothing is sent.\n");
  qvtest::await(second->close());
}

TEST(QuorvelClient, TimersAndTimedFlush) {
  ClientRig rig;
  auto c = rig.client(rig.input());
  EXPECT_TRUE(c->hasFlushTimer());
  EXPECT_TRUE(c->hasPolicyTimer());
  ASSERT_EQ(rig.http->to("/v1/sdk-config").size(), 1u);
  rig.capture(*c);
  EXPECT_TRUE(rig.sentEvents().empty());
  rig.advance(milliseconds(2000));  // the next tick sends it
  ASSERT_EQ(rig.sentEvents().size(), 1u);

  auto in = rig.input();
  in.flushIntervalMs = 0;
  auto noTimer = rig.client(in);
  EXPECT_FALSE(noTimer->hasFlushTimer());
  qvtest::await(c->close());
  EXPECT_FALSE(c->hasFlushTimer());
  EXPECT_FALSE(c->hasPolicyTimer());
  qvtest::await(noTimer->close());
}

TEST(QuorvelClient, GateTable) {
  struct Row {
    const char* name;
    std::function<void(OptionsInput&)> options;
    std::function<void(QuorvelClient&)> state;
    size_t events;
    std::string discard;
  } rows[] = {
      {"kept", {}, {}, 1, ""},
      {"closed", {}, [](QuorvelClient& c) { c.closed = true; }, 0, ""},
      {"signal off", {}, [](QuorvelClient& c) { c.signals->eventsSignalOff = true; }, 0, "signal_disabled"},
      {"meter paused", {}, [](QuorvelClient& c) { c.options->policy.eventsIngestPaused = true; }, 0, "signal_disabled"},
      {"min level fatal", [](OptionsInput& in) { in.minLevel = "fatal"; }, {}, 0, ""},
      {"min level warn", [](OptionsInput& in) { in.minLevel = "warn"; }, {}, 1, ""},
      {"ignore plain", [](OptionsInput& in) { in.ignoreErrors = {Pattern::plain("oo")}; }, {}, 0, ""},
      {"ignore regex", [](OptionsInput& in) { in.ignoreErrors = {Pattern::re("^b.o")}; }, {}, 0, ""},
      {"ignore regex no match", [](OptionsInput& in) { in.ignoreErrors = {Pattern::re("^x")}; }, {}, 1, ""},
      {"ignore url in stack", [](OptionsInput& in) { in.ignoreUrls = {Pattern::plain("/opt/x")}; }, {}, 0, ""},
      {"sample 0", {}, [](QuorvelClient& c) { c.options->policy.eventsSampleRate = 0; }, 0, "sample_rate"},
      {"sample 0.4 with r 0.5",
       {},
       [](QuorvelClient& c) { c.options->policy.eventsSampleRate = 0.4; },
       0,
       "sample_rate"},
      {"sample 0.6 with r 0.5", {}, [](QuorvelClient& c) { c.options->policy.eventsSampleRate = 0.6; }, 1, ""},
  };
  for (const auto& row : rows) {
    ClientRig rig;
    auto in = rig.input();
    in.flushIntervalMs = 0;
    if (row.options) row.options(in);
    auto c = rig.client(in);
    if (row.state) row.state(*c);
    rig.capture(*c);
    EXPECT_EQ(c->queue->size(), row.events) << row.name;
    auto rows = c->discards.drain();
    EXPECT_EQ(rows.empty() ? "" : rows[0].reason, row.discard) << row.name;
    c->closed = false;
    qvtest::await(c->close());
  }
}

TEST(QuorvelClient, BeforeSendContract) {
  ClientRig rig;
  int calls = 0;
  std::function<std::optional<BeforeSendEvent>(BeforeSendEvent)> behaviour;
  auto in = rig.input();
  in.flushIntervalMs = 0;
  in.beforeSend = [&](BeforeSendEvent e, const BeforeSendHint&) {
    ++calls;
    return behaviour(std::move(e));
  };
  auto c = rig.client(in);
  rig.log.clear();  // the once-per-process key warning, when this test runs first
  behaviour = [](BeforeSendEvent) { return std::nullopt; };
  rig.capture(*c);
  EXPECT_EQ(c->queue->size(), 0u);
  EXPECT_TRUE(rig.log.empty());
  behaviour = [](BeforeSendEvent) -> std::optional<BeforeSendEvent> { throw std::runtime_error("hook broke"); };
  rig.capture(*c);
  EXPECT_EQ(rig.log, (std::vector<std::string>{"[Quorvel] beforeSend failed: hook broke"}));
  behaviour = [](BeforeSendEvent e) {
    e.message = "  ";
    return std::optional<BeforeSendEvent>(e);
  };
  rig.capture(*c);
  ASSERT_EQ(rig.log.size(), 2u);
  EXPECT_EQ(rig.log[1], "[Quorvel] capture failed (ignored): Event message must not be empty.");
  behaviour = [](BeforeSendEvent e) {
    EXPECT_EQ(e.message, "boom");
    EXPECT_EQ(e.title, "boom");
    EXPECT_EQ(e.exception["values"][0]["type"], "runtime_error");
    e.message = "kept";
    e.exception = Json();
    return std::optional<BeforeSendEvent>(e);
  };
  rig.capture(*c);
  EXPECT_EQ(calls, 4);
  EXPECT_TRUE(c->discards.isEmpty());  // hook drops are never counted
  rig.flush(*c);
  auto sent = rig.sentEvents();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["message"], "kept");
  EXPECT_FALSE(sent[0].contains("exception"));
  EXPECT_EQ(sent[0]["stackTrace"], "#0 main (/opt/x)");
  qvtest::await(c->close());
}

TEST(QuorvelClient, EventShapeAndTagOrder) {
  ClientRig rig;
  auto in = rig.input();
  in.flushIntervalMs = 0;
  in.tags = Json{{"gtk", "true"}};
  in.serviceName = "quorvel-vault";
  in.release = "1.0";
  auto c = rig.client(in);
  c->sdkPlatform = "gtk";
  c->setTags(Json{{"os", "Linux"}, {"locale", "en-US"}, {"device", "desktop"}});
  c->setExtra(Json{{"os", "Linux"}});
  rig.capture(*c, "", {Json{{"screen", "unlock"}}, ExceptionMechanism{"gtk_error", false, false}});
  rig.flush(*c);
  auto sent = rig.sentEvents();
  ASSERT_EQ(sent.size(), 1u);
  Json e = sent[0];
  std::vector<std::string> tagKeys;
  for (auto& [k, v] : e["tags"].items()) tagKeys.push_back(k);
  EXPECT_EQ(tagKeys, (std::vector<std::string>{"runtime", "os", "cpp.version", "gtk", "locale", "device"}));
  EXPECT_EQ(e["tags"]["os"], "Linux");
  EXPECT_EQ(e["message"], "std.runtime_error");  // an empty text gives the run-time type name
  EXPECT_EQ(e["platform"], "gtk");
  EXPECT_EQ(e["serviceName"], "quorvel-vault");
  EXPECT_EQ(e["serviceVersion"], "1.0");
  EXPECT_EQ(e["timestamp"], "2030-01-01T12:00:00.000Z");
  EXPECT_EQ(e["exception"]["values"][0]["mechanism"]["type"], "gtk_error");
  EXPECT_EQ(e["exception"]["values"][0]["stacktrace"]["frames"][0]["absPath"], "file:///opt/x");
  Json extra = Json::parse(e["extraJson"].get<std::string>());
  EXPECT_EQ(extra["screen"], "unlock");
  EXPECT_TRUE(extra.contains("cpp_version"));
  EXPECT_EQ(e["anonymousId"].get<std::string>().size(), 32u);
  qvtest::await(c->close());
}

TEST(QuorvelClient, DiscardReportsAndPermanentFailure) {
  ClientRig rig;
  auto in = rig.input();
  in.flushIntervalMs = 0;
  auto c = rig.client(in);
  c->options->policy.eventsSampleRate = 0;
  rig.capture(*c);
  rig.capture(*c);
  rig.http->script["/v1/client-reports"].push_back(FakeHttp::reply(500, "oops"));
  rig.flush(*c);
  ASSERT_EQ(rig.http->to("/v1/client-reports").size(), 1u);
  EXPECT_FALSE(c->discards.isEmpty());  // added back
  rig.flush(*c);                        // still paused: nothing sent
  EXPECT_EQ(rig.http->to("/v1/client-reports").size(), 1u);
  rig.advance(seconds(2));
  rig.capture(*c);
  rig.flush(*c);
  auto reports = rig.http->to("/v1/client-reports");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].body, R"({"discards":[{"signal":"events","reason":"sample_rate","count":3}]})");

  // A permanent credential failure switches every signal off: nothing is counted afterwards.
  c->options->policy.eventsSampleRate = 1;
  rig.capture(*c);
  rig.http->script["/v1/events"].push_back(FakeHttp::reply(401, R"({"code":"invalid_key"})"));
  rig.flush(*c);
  EXPECT_TRUE(c->signals->allSignalsOff());
  rig.capture(*c);
  rig.flush(*c);
  EXPECT_EQ(rig.http->to("/v1/client-reports").size(), 2u);
  auto left = c->discards.drain();  // only the failed batch, counted before the signals went off
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].reason + std::to_string(left[0].count), "network1");
  EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(),
                       "[Quorvel] ingest disabled after permanent client error: Quorvel v1/events failed: HTTP 401 "
                       "\u2014 invalid_key"),
            1);
  qvtest::await(c->close());
}

// Consent withdrawn while a batch is on its way: its failure neither puts it
// back nor keeps it offline, and nothing is sent again.
TEST(QuorvelClient, AWithdrawnClientDropsABatchInFlight) {
  ClientRig rig;
  struct Held : HttpClient {
    std::vector<HttpRequest> sent;
    std::vector<engine::Promise<HttpResponse>> events;
    engine::Future<HttpResponse> send(HttpRequest request) override {
      bool event = FakeHttp::pathOf(request.url) == "/v1/events";
      sent.push_back(std::move(request));
      if (!event) return engine::make_ready(FakeHttp::reply(200));
      events.emplace_back();
      return events.back().future();
    }
    void close() override {}
  };
  auto http = std::make_shared<Held>();
  auto in = rig.input();
  auto storage = std::make_shared<MemoryQuorvelStorage>();
  in.storage = storage;
  in.offlineBufferSize = 10;
  ClientEnvironment env = rig.env();
  env.http = http;
  auto c = QuorvelClient::create(std::make_shared<QuorvelOptions>(std::move(in)), env);
  engine::testing::pump_pending();
  rig.capture(*c, "first");
  rig.advance(milliseconds(2000));
  ASSERT_EQ(http->events.size(), 1u);
  rig.capture(*c, "second");
  const size_t sent = http->sent.size();

  c->withdraw();
  EXPECT_EQ(c->queue->size(), 0u);
  HttpResponse lost;  // no answer: a network failure, which is retried or kept offline otherwise
  lost.error = "connection reset";
  http->events[0].resolve(lost);
  engine::testing::pump_pending();
  for (int i = 0; i < 40; ++i) rig.advance(milliseconds(2000));
  EXPECT_EQ(c->queue->size(), 0u);
  EXPECT_FALSE(storage->read(OfflineEventStore::kKey).has_value());
  EXPECT_EQ(http->sent.size(), sent);
  rig.capture(*c, "third");
  c->flush();
  engine::testing::pump_pending();
  EXPECT_EQ(http->sent.size(), sent);
  EXPECT_EQ(c->queue->size(), 0u);
}

TEST(RemotePolicy, TtlAndScheduling) {
  struct Row {
    const char* doc;
    long long ms;
  } rows[] = {{"{}", 300000},
              {R"({"ttlSeconds":10})", 60000},
              {R"({"ttlSeconds":86400})", 3600000},
              {R"({"ttlSeconds":90.9})", 90000}};
  for (const auto& row : rows) {
    EXPECT_EQ(QuorvelClient::_ttlMs(Json::parse(row.doc)), row.ms) << row.doc;
    ClientRig rig;
    rig.http->script["/v1/sdk-config"].push_back(FakeHttp::reply(200, row.doc));
    auto c = rig.client(rig.input());
    rig.advance(milliseconds(row.ms - 1));
    EXPECT_EQ(rig.http->to("/v1/sdk-config").size(), 1u) << row.doc;
    rig.advance(milliseconds(1));
    EXPECT_EQ(rig.http->to("/v1/sdk-config").size(), 2u) << row.doc;
    qvtest::await(c->close());
  }
  EXPECT_THROW(QuorvelClient::_ttlMs(Json::parse(R"({"ttlSeconds":"60"})")), std::runtime_error);
}

TEST(RemotePolicy, FailuresReschedule) {
  struct Row {
    HttpResponse reply;
    long long ms;
  } rows[] = {{FakeHttp::reply(503, "", {{"retry-after", "5"}}), 60000},
              {FakeHttp::reply(503, "", {{"retry-after", "7200"}}), 3600000},
              {FakeHttp::reply(0), 60000},
              {FakeHttp::reply(200, "<html>"), 60000},
              {FakeHttp::reply(200, R"({"ttlSeconds":"soon"})"), 60000}};
  for (auto& row : rows) {
    ClientRig rig;
    if (row.reply.status == 0) row.reply.error = "Connection refused";
    rig.http->script["/v1/sdk-config"].push_back(row.reply);
    auto c = rig.client(rig.input());
    rig.advance(milliseconds(row.ms - 1));
    EXPECT_EQ(rig.http->to("/v1/sdk-config").size(), 1u);
    rig.advance(milliseconds(1));
    EXPECT_EQ(rig.http->to("/v1/sdk-config").size(), 2u) << row.reply.status << row.reply.body;
    qvtest::await(c->close());
  }
}

TEST(RemotePolicy, DocumentsApply) {
  ClientRig rig;
  auto c = rig.client(rig.input());
  auto& p = c->options->policy;
  c->_applyPolicyDocument(Json::parse(
      R"({"events":{"sampleRate":7},"flags":{"enabled":true},"heatmaps":{"enabled":true},"ingest":{"events":{"state":"paused"}}})"));
  EXPECT_EQ(p.eventsSampleRate, 1);
  EXPECT_TRUE(p.flagsEnabled);
  EXPECT_TRUE(p.heatmapsEnabled);
  EXPECT_TRUE(p.eventsIngestPaused);
  EXPECT_TRUE(c->flags->pollPending());
  c->_applyPolicyDocument(Json::parse(R"({"schemaVersion":2,"flags":{"enabled":false}})"));
  EXPECT_TRUE(p.flagsEnabled);
  c->_applyPolicyDocument(Json::parse(R"({"events":{"sampleRate":0.25}})"));
  EXPECT_TRUE(p.flagsEnabled);  // no "flags": unchanged
  EXPECT_FALSE(p.heatmapsEnabled);
  EXPECT_FALSE(p.eventsIngestPaused);
  EXPECT_EQ(p.eventsSampleRate, 0.25);
  c->_applyPolicyDocument(Json::parse(
      R"({"active":false,"flags":{"enabled":true},"ingestBlock":{"state":"blocked","retryAfterSeconds":200000}})"));
  EXPECT_EQ(p.eventsSampleRate, 0);
  EXPECT_FALSE(p.flagsEnabled);
  EXPECT_TRUE(p.eventsIngestPaused && p.transactionsIngestPaused && p.analyticsIngestPaused);
  EXPECT_FALSE(c->flags->pollPending());
  EXPECT_EQ(c->signals->flags().remaining(), Millis(86400000));
  c->_applyPolicyDocument(Json::parse(R"({"ingestBlock":{"state":"ok"}})"));
  EXPECT_FALSE(c->signals->events().isPaused());
  c->_applyPolicyDocument(Json::parse(R"({"ingestBlock":{"state":"blocked"}})"));
  EXPECT_EQ(c->signals->discards().remaining(), Millis(900000));
  qvtest::await(c->close());
}

TEST(RemotePolicy, CacheUnchangedRevisionAndSharing) {
  ClientRig rig;
  rig.http->script["/v1/sdk-config"].push_back(
      FakeHttp::reply(200, R"({"revision":"r1","ttlSeconds":60,"capabilities":{"gzipRequests":true}})"));
  auto c = rig.client(rig.input());
  EXPECT_TRUE(c->http->gzipEnabled());
  EXPECT_EQ(rig.http->sent[0].url,
            "http://ingest.test/v1/sdk-config?schemaVersion=1&sdkName=quorvel-cpp&sdkVersion=0.4.2&platform=cpp");
  EXPECT_EQ(rig.http->sent[0].timeout, Millis(5000));

  // A second client with the same key starts from the fresh cached document.
  auto twin = rig.client(rig.input());
  EXPECT_EQ(rig.http->to("/v1/sdk-config").size(), 1u);
  EXPECT_TRUE(twin->http->gzipEnabled());
  qvtest::await(twin->close());

  rig.http->script["/v1/sdk-config"].push_back(FakeHttp::reply(200, R"({"unchanged":true})"));
  c->options->policy.eventsSampleRate = 0.5;
  rig.advance(seconds(60));
  auto cfg = rig.http->to("/v1/sdk-config");
  ASSERT_EQ(cfg.size(), 2u);
  EXPECT_NE(cfg[1].url.find("&revision=r1"), std::string::npos);
  EXPECT_FALSE(c->http->gzipEnabled());                 // no capabilities in the answer
  EXPECT_EQ(c->options->policy.eventsSampleRate, 0.5);  // not applied again

  // A revision that is not a text is not sent back.
  rig.http->script["/v1/sdk-config"].push_back(FakeHttp::reply(200, R"({"revision":7,"ttlSeconds":60})"));
  rig.advance(seconds(60));
  rig.advance(seconds(60));
  cfg = rig.http->to("/v1/sdk-config");
  ASSERT_EQ(cfg.size(), 4u);
  EXPECT_EQ(cfg[3].url.find("revision"), std::string::npos);
  qvtest::await(c->close());
}
