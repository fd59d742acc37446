// The SDK with the real libcurl client against the fake ingest service.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/errors.h"
#include "engine_testing/ui_loop.h"
#include "fake_ingest.h"
#include "integration/client.h"
#include "telemetry/telemetry_opt_in.h"
#include "toolkit/toolkit.h"

using namespace quorvel;
using fake_ingest::FakeIngest;
using fake_ingest::Reply;
using namespace std::chrono;

namespace {

std::string key() {
  std::string body = "qvl_pk_test_self_" + std::string(43, 'C');
  return body + QuorvelCredential::crc32Base62(body);
}

struct EndToEnd : testing::Test {
  FakeIngest server;
  engine::FakeClock clock;  // drives the SDK's timers; HTTP is real
  void SetUp() override {
    clock.set_system(std::chrono::system_clock::now());
    QuorvelClient::_clearPolicyCacheForTests();
    Quorvel::_resetForTests();
    Quorvel::setEnvironment({&clock, [this] { return clock.system_now(); }, [] { return 0.5; }, nullptr});
  }
  void TearDown() override {
    toolkit::QuorvelToolkit::_uninstallHooksForTests();
    Quorvel::_resetForTests();
    Quorvel::setEnvironment({});
  }
  std::shared_ptr<QuorvelClient> start(BeforeSend hook, std::function<void(OptionsInput&)> more = {}) {
    OptionsInput in;
    in.apiKey = "  " + key() + " ";
    in.url = server.url();
    in.serviceName = "quorvel-vault";
    // A loaded machine (CI runs every test at once) must not turn a slow local reply into a
    // time-out, which would pause sending on the backoff's real clock.
    in.httpTimeoutSeconds = 30;
    in.beforeSend = std::move(hook);
    in.storage = std::make_shared<MemoryQuorvelStorage>();
    if (more) more(in);
    std::shared_ptr<QuorvelClient> client;
    toolkit::QuorvelToolkit::init(std::make_shared<QuorvelOptions>(in)).done([&](auto c) { client = c; });
    engine::testing::pump_until([&] { return client != nullptr; });
    return client;
  }
  void raise(const std::string& text) { engine::report_uncaught(std::make_exception_ptr(std::runtime_error(text))); }
  bool pumpFor(const std::string& path, size_t n) {
    return engine::testing::pump_until([&] { return server.count(path) >= n; }, milliseconds(5000));
  }
  void tick(milliseconds by) {
    clock.advance(by);
    engine::testing::pump_pending();
  }
  // Flush ticks until the service has n requests on path: a batch raised while
  // the previous one is still in flight waits for a later tick.
  bool tickUntil(const std::string& path, size_t n) {
    for (int i = 0; i < 40; ++i) {
      tick(milliseconds(2000));
      if (engine::testing::pump_until([&] { return server.count(path) >= n; }, milliseconds(500))) return true;
    }
    return pumpFor(path, n);
  }
};

}  // namespace

TEST_F(EndToEnd, PolicyFlagsDiscardsAndEvents) {
  server.setDefault("/v1/sdk-config",
                    {200, R"({"schemaVersion":1,"revision":"r1","ttlSeconds":60,"flags":{"enabled":true},)"
                          R"("events":{"sampleRate":0},"capabilities":{"gzipRequests":true}})"});
  auto client = start([](BeforeSendEvent e, const BeforeSendHint&) { return std::optional<BeforeSendEvent>(e); });
  ASSERT_FALSE(client->disabled);
  ASSERT_TRUE(pumpFor("/v1/sdk-config", 1));
  auto cfg = server.requests("/v1/sdk-config")[0];
  EXPECT_EQ(cfg.query, "schemaVersion=1&sdkName=quorvel-cpp&sdkVersion=0.4.2&platform=gtk");
  EXPECT_EQ(cfg.header("authorization"), "Bearer " + key());

  // Flags enabled: evaluated at once, then polled on the policy's freshness.
  ASSERT_TRUE(pumpFor("/v1/flags/evaluate", 1));
  EXPECT_EQ(server.requests("/v1/flags/evaluate")[0].json()["anonymousId"], client->identity->anonymousId());
  ASSERT_TRUE(engine::testing::pump_until([&] { return !client->flags->refreshing(); }));
  // The refresh due with the next poll answers with an hour's freshness, so no
  // later refresh can land between the steps below however long a loaded
  // machine takes; the test goes on once that answer is applied (the heatmaps
  // switch, which nothing reads, marks it).
  server.setDefault(
      "/v1/sdk-config",
      {200, R"({"schemaVersion":1,"revision":"r2","ttlSeconds":3600,"flags":{"enabled":true},)"
            R"("heatmaps":{"enabled":true},"events":{"sampleRate":0},"capabilities":{"gzipRequests":true}})"});
  tick(seconds(60));
  ASSERT_TRUE(pumpFor("/v1/flags/evaluate", 2));
  ASSERT_TRUE(engine::testing::pump_until([&] { return client->options->policy.heatmapsEnabled; }));

  // Sample rate 0: a discard report instead of events.
  raise("first");
  raise("second");
  engine::testing::pump_pending();
  ASSERT_TRUE(tickUntil("/v1/client-reports", 1));
  EXPECT_EQ(server.requests("/v1/client-reports")[0].body,
            R"({"discards":[{"signal":"events","reason":"sample_rate","count":2}]})");

  // Rate 1: events through the test hook arrive, gzipped as the policy allows.
  client->options->policy.eventsSampleRate = 1;
  for (int i = 0; i < 5; ++i) raise("kept " + std::to_string(i));
  engine::testing::pump_pending();
  ASSERT_TRUE(tickUntil("/v1/events", 1));
  auto sent = server.requests("/v1/events")[0];
  EXPECT_EQ(sent.header("content-encoding"), "gzip");
  EXPECT_LT(*sent.contentLength, static_cast<long long>(sent.body.size()));
  auto events = sent.json()["events"];
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0]["message"], "kept 0");
  EXPECT_EQ(events[0]["serviceName"], "quorvel-vault");
  EXPECT_EQ(events[0]["tags"]["gtk"], "true");
  EXPECT_EQ(events[0]["exception"]["values"][0]["mechanism"]["type"], "platform_dispatcher");

  // Without the capability the same batch goes plain.
  client->http->applyCapabilities(Json::object());
  for (int i = 0; i < 5; ++i) raise("plain " + std::to_string(i));
  engine::testing::pump_pending();
  ASSERT_TRUE(tickUntil("/v1/events", 2));
  EXPECT_EQ(server.requests("/v1/events")[1].header("content-encoding"), "");
}

TEST_F(EndToEnd, TheAppsHookDropsEveryEvent) {
  int calls = 0;
  auto client = start([&](BeforeSendEvent e, const BeforeSendHint& h) {
    ++calls;
    return zenquil::telemetryBeforeSend(std::move(e), h);
  });
  ASSERT_TRUE(pumpFor("/v1/sdk-config", 1));
  for (int i = 0; i < 3; ++i) raise("error " + std::to_string(i));
  engine::report_framework_error(std::make_exception_ptr(std::logic_error("in a handler")), "ui-widgets", "on click");
  engine::testing::pump_pending();
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(client->queue->size(), 0u);
  // close() sends whatever is queued or counted and completes only once the
  // service has answered it, so anything that got through is logged by then.
  bool closed = false;
  client->close().done([&](engine::Unit) { closed = true; });
  ASSERT_TRUE(engine::testing::pump_until([&] { return closed; }, milliseconds(30000)));
  EXPECT_EQ(server.count("/v1/events"), 0u);
  EXPECT_EQ(server.count("/v1/client-reports"), 0u);
}

// Switching the reports off withdraws consent in the running process: with
// events queued, their timed flush due, discards counted and an event kept
// offline, the service sees no request of any kind afterwards, however long
// the timers run.
TEST_F(EndToEnd, SwitchingOffStopsTheRunningClientAtOnce) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("zq-withdraw-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  ASSERT_EQ(::setenv("MORDREL_PATH", folder.c_str(), 1), 0);
  server.setDefault("/v1/sdk-config",
                    {200, R"({"schemaVersion":1,"revision":"r1","ttlSeconds":60,"flags":{"enabled":true}})"});
  std::shared_ptr<QuorvelStorage> storage;
  auto client = start([](BeforeSendEvent e, const BeforeSendHint&) { return std::optional<BeforeSendEvent>(e); },
                      [&](OptionsInput& in) {
                        in.offlineBufferSize = 20;
                        storage = in.storage;
                      });
  ASSERT_TRUE(pumpFor("/v1/sdk-config", 1));
  ASSERT_TRUE(pumpFor("/v1/flags/evaluate", 1));
  ASSERT_TRUE(engine::testing::pump_until([&] { return !client->flags->refreshing(); }));
  ASSERT_TRUE(client->offlineStore);

  client->options->policy.eventsSampleRate = 0;
  raise("sampled out");
  client->options->policy.eventsSampleRate = 1;
  for (int i = 0; i < 3; ++i) raise("queued " + std::to_string(i));
  engine::testing::pump_pending();
  ASSERT_FALSE(client->discards.isEmpty());
  ASSERT_EQ(client->queue->size(), 3u);
  storage->write(OfflineEventStore::kKey, R"([{"savedAt":"2026-01-01T00:00:00.000Z","event":{}}])");
  tick(milliseconds(1999));  // the flush interval is 2000 ms: its flush is next
  ASSERT_EQ(client->queue->size(), 3u);
  const size_t before = server.count();

  bool written = false;
  zenquil::setTelemetryOptIn(false).done([&](engine::Unit) { written = true; });
  ASSERT_TRUE(engine::testing::pump_until([&] { return written; }));
  EXPECT_EQ(client->queue->size(), 0u);
  EXPECT_TRUE(client->discards.isEmpty());
  EXPECT_FALSE(storage->read(OfflineEventStore::kKey).has_value());

  // Past the flush's due time, the flag poll and the policy's refresh (60 s).
  raise("after the switch");
  for (int i = 0; i < 45; ++i) tick(milliseconds(2000));
  engine::testing::pump_until([] { return false; }, milliseconds(300));
  EXPECT_EQ(server.count(), before) << "a request reached the service after the switch went off";
  EXPECT_EQ(client->queue->size(), 0u);
  EXPECT_TRUE(client->discards.isEmpty());
  EXPECT_FALSE(storage->read(OfflineEventStore::kKey).has_value());
  std::ifstream in(folder / "telemetry-opt-in");
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "off\n");
  ::unsetenv("MORDREL_PATH");
  fs::remove_all(folder);
}
