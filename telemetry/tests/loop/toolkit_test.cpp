#include "toolkit/toolkit.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "await.h"
#include "fakes.h"
#include "support/temp_dir.h"

using namespace quorvel;
using namespace quorvel::toolkit;
using namespace qvtest;

namespace {

struct ToolkitRig {
  engine::FakeClock clock;
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  ToolkitRig() {
    clock.set_system(at("2030-01-01T12:00:00Z"));
    QuorvelClient::_clearPolicyCacheForTests();
    Quorvel::_resetForTests();
    Quorvel::setEnvironment({&clock, [this] { return clock.system_now(); }, [] { return 0.5; }, http});
    FailSafe::resetForTests();
    FailSafe::setDebugSink([](const std::string&) {});
  }
  ~ToolkitRig() {
    QuorvelToolkit::_uninstallHooksForTests();
    Quorvel::_resetForTests();
    Quorvel::setEnvironment({});
    FailSafe::setDebugSink({});
  }
  std::shared_ptr<QuorvelClient> start(const std::string& key, std::shared_ptr<QuorvelStorage> storage = {}) {
    OptionsInput in;
    in.apiKey = key;
    in.url = "http://ingest.test";
    in.flushIntervalMs = 0;
    in.storage = std::move(storage);
    return qvtest::await(QuorvelToolkit::init(std::make_shared<QuorvelOptions>(in))).value.value();
  }
};

std::string keyOf(const std::string& head) {
  std::string body = head + "_" + std::string(43, 'B');
  return body + QuorvelCredential::crc32Base62(body);
}

}  // namespace

TEST(QuorvelToolkit, OnlyPublishableKeys) {
  ToolkitRig rig;
  testing::internal::CaptureStdout();
  auto c = rig.start(keyOf("qvl_sk_prod_eu1"));
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(c->disabled);
  const std::string& reason = *c->options->offReason;
  EXPECT_EQ(reason.rfind(
                "The API key (qvl_sk_p\u2026) is not a qvl_pk_ key. QuorvelToolkit accepts only publishable keys", 0),
            0u)
      << reason;
  EXPECT_TRUE(reason.ends_with("qvl_sk_ and qvl_mon_ keys are refused"));
  EXPECT_EQ(c->options->platform, "gtk");
  EXPECT_FALSE(QuorvelToolkit::hooksInstalled());
  EXPECT_NE(out.find(reason), std::string::npos);
  EXPECT_TRUE(rig.http->sent.empty());
}

TEST(QuorvelToolkit, StorageFallsBackToMemory) {
  ToolkitRig rig;
  // No application id here, so the preference store cannot open.
  auto c = rig.start(selfKey());
  ASSERT_FALSE(c->disabled);
  EXPECT_FALSE(c->offlineStore);
  EXPECT_FALSE(c->options->storage->persistent());
  EXPECT_EQ(c->sdkPlatform, "gtk");
  EXPECT_EQ(c->options->platform, "gtk");
  EXPECT_EQ(c->tags["gtk"], "true");
  EXPECT_EQ(c->tags["os"], "Linux");
  EXPECT_EQ(c->tags["device"], "desktop");
  EXPECT_EQ(c->extra["os"], "Linux");
  EXPECT_TRUE(QuorvelToolkit::hooksInstalled());
  EXPECT_FALSE(c->options->defaultIntegrations);
  auto cfg = rig.http->to("/v1/sdk-config");
  ASSERT_EQ(cfg.size(), 1u);
  EXPECT_NE(cfg[0].url.find("&platform=gtk"), std::string::npos);
  qvtest::await(c->close());
}

TEST(QuorvelToolkit, PreferenceStorageGetsAnOfflineStore) {
  ToolkitRig rig;
  const std::string dir = qv_test::make_temp_dir("qvtk");
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  g_set_prgname("org.example.ToolkitTest");
  auto c = rig.start(selfKey());
  ASSERT_TRUE(c->offlineStore);
  EXPECT_TRUE(c->options->storage->persistent());
  EXPECT_EQ(*c->options->offlineBufferSize, 100);
  EXPECT_TRUE(c->options->storage->read("quorvel.anonymousId"));
  qvtest::await(c->close());
  PreferencesQuorvelStorage::waitForWrites();  // the folder goes only once nothing writes into it
  unsetenv("XDG_DATA_HOME");
  std::filesystem::remove_all(dir);
}

TEST(ToolkitRuntime, DeviceClassTable) {
  struct Row {
    std::optional<ViewMetrics> view;
    const char* cls;
  } rows[] = {{std::nullopt, "desktop"},
              {ViewMetrics{1, 1920, 1080}, "desktop"},
              {ViewMetrics{2, 1920, 1080}, "mobile"},
              {ViewMetrics{2, 1600, 1200}, "tablet"},
              {ViewMetrics{0, 1300, 1100}, "desktop"},
              {ViewMetrics{1, 0, 0}, "desktop"}};
  for (const auto& r : rows) EXPECT_EQ(ToolkitRuntime::_deviceClass(r.view), r.cls);
  EXPECT_FALSE(ToolkitRuntime::localeTag().empty());
}

TEST(QuorvelToolkit, ErrorHooks) {
  ToolkitRig rig;
  std::vector<std::string> previousFramework, previousDispatcher;
  engine::set_framework_handler([&](const engine::FrameworkErrorDetails& d) { previousFramework.push_back(d.text); });
  engine::set_dispatcher_handler([&](std::exception_ptr, const std::string&) {
    previousDispatcher.push_back("seen");
    return false;
  });
  auto c = rig.start(selfKey(), std::make_shared<MemoryQuorvelStorage>());
  ASSERT_TRUE(QuorvelToolkit::hooksInstalled());

  auto boom = std::make_exception_ptr(std::runtime_error("boom"));
  engine::report_framework_error(boom, engine::kPageLibrary, engine::building_context("UnlockPage"));
  engine::report_framework_error(boom, "ui-widgets", "While Building the list");
  engine::testing::pump_pending();
  EXPECT_EQ(c->queue->size(), 0u);  // build errors are presented, not captured
  EXPECT_EQ(previousFramework.size(), 2u);

  engine::report_framework_error(boom, "ui-widgets", "in a click handler");
  engine::testing::pump_pending();
  EXPECT_EQ(c->queue->size(), 1u);
  EXPECT_EQ(previousFramework.size(), 3u);

  bool handled = engine::dispatcher_handler()(boom, "#0 f (/opt/a)");
  engine::testing::pump_pending();
  EXPECT_TRUE(handled);
  EXPECT_EQ(previousDispatcher.size(), 1u);
  EXPECT_EQ(c->queue->size(), 2u);

  qvtest::await(c->flush());
  auto sent = rig.http->to("/v1/events");
  ASSERT_EQ(sent.size(), 1u);
  Json events = Json::parse(sent[0].body)["events"];
  EXPECT_EQ(events[0]["exception"]["values"][0]["mechanism"].dump(),
            R"({"type":"gtk_error","handled":false,"synthetic":false})");
  EXPECT_EQ(events[1]["exception"]["values"][0]["mechanism"].dump(),
            R"({"type":"platform_dispatcher","handled":false,"synthetic":false})");
  EXPECT_EQ(events[1]["stackTrace"], "#0 f (/opt/a)");

  // A second installation (for another client) leaves the first in place.
  auto handlerBefore = engine::dispatcher_handler();
  OptionsInput in;
  in.apiKey = selfKey();
  in.url = "http://other.test";
  auto other = QuorvelClient::create(std::make_shared<QuorvelOptions>(in), {&rig.clock, {}, {}, rig.http});
  QuorvelToolkit::installErrorHooks(other);
  engine::dispatcher_handler()(boom, "");
  engine::testing::pump_pending();
  EXPECT_EQ(c->queue->size(), 1u);  // the first client's hooks still capture
  EXPECT_EQ(other->queue->size(), 0u);
  qvtest::await(other->close());
  qvtest::await(c->close());
}
