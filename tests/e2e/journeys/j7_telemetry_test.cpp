// J7, telemetry opted in: a test key with a valid checksum, QUORVEL_URL at the
// fake ingest service in this process, and the opt-in file "on". What the
// service sees at start, with flags on, and for a failure on a signed-in page
// (sampled out: a discard report; sampled in: nothing, because the app's hook
// drops it); that nothing is sent when the opt-in is off or no key is set; and
// how much a service that accepts and never answers delays the first frame.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/driver.h"
#include "e2e_vaults.h"
#include "fake_ingest.h"
#include "import_steps.h"
#include "import_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr const char* kSdkQuery = "schemaVersion=1&sdkName=quorvel-cpp&sdkVersion=0.4.2&platform=gtk";

std::string policy(double sampleRate, bool flags) {
  Json p = {{"schemaVersion", 1},
            {"revision", "e2e-1"},
            {"active", true},
            {"events", {{"sampleRate", sampleRate}}},
            {"flags", {{"enabled", flags}}},
            {"ttlSeconds", 300}};
  return p.dump();
}

// The small vault in the app's default folder, the opt-in file beside it,
// and the key and the service's address in the environment.
e2e::AppOptions telemetry_options(e2e::Journey& j, const std::string& url, const char* optIn, bool key) {
  e2e::AppOptions options;
  options.data_home = j.fresh_dir("data");
  EXPECT_TRUE(e2e::vaults::install(e2e::vaults::kSmall, options.data_home));
  if (optIn != nullptr)
    std::ofstream(e2e::vaults::app_vault_dir(options.data_home) / "telemetry-opt-in", std::ios::binary) << optIn;
  options.env.push_back("QUORVEL_URL=" + url);
  if (key) options.env.push_back("QUORVEL_API_KEY=" + e2e::telemetry_test_key());
  return options;
}

fs::path preferences_file(const e2e::AppOptions& options) {
  return options.data_home / ZENQUIL_APP_ID / "quorvel_preferences.json";
}

e2e::Node unlock(e2e::App& app) {
  if (!app.find("page.unlock", 20s)) return {};
  if (!app.type_into("unlock.password", e2e::vaults::kPassword)) return {};
  app.key(XK_Return);
  e2e::Node list = app.find("home.list", 30s);
  // The fixture's items, and whatever was imported since.
  if (list && !e2e::wait_until([&] { return list.rows() >= static_cast<int>(e2e::vaults::kSmallItems); }, 20s))
    return {};
  return list;
}

// From home: J3's tree imported with its .env file expanded (and the
// colliding names allowed, which its tree needs).
bool import_tree(e2e::App& app, const fs::path& tree) {
  if (!e2e::import_steps::open_import(app, tree)) return false;
  e2e::Node expand = app.find("import.expandEnv");
  if (!expand || !expand.press() || !e2e::wait_until([&] { return expand.checked(); }, 5s)) return false;
  e2e::Node allow = app.find("import.allowCollisions");
  if (!e2e::wait_until([&] { return allow.sensitive(); }, 20s) || !allow.press()) return false;
  e2e::Node run = e2e::import_steps::import_button(app);
  if (!run || !run.press()) return false;
  e2e::Node title = e2e::import_steps::import_result(app);
  return title && title.text().rfind("Imported. Created ", 0) == 0;
}

// From home: the .env key's item, found by search, opened by keyboard, and
// Reveal pressed; answers the page's error line.
std::string reveal_env_key(e2e::App& app) {
  if (!app.press("shell-rail-item-home") || !app.find("page.home", 20s)) return {};
  if (!app.type_into("home.search", e2e::import_tree::kEnvKeyName)) return {};
  e2e::Node list = app.find("home.list");
  if (!e2e::wait_until([&] { return list.rows() == 1; }, 10s)) return {};
  if (!list.focus()) return {};
  app.key(XK_Return);
  if (!app.find("page.item", 20s) || !app.press("item.reveal")) return {};
  e2e::Node error = app.find("item.error", 10s);
  return error ? error.text() : std::string();
}

bool discarded_for_sample_rate(const fake_ingest::Request& r) {
  Json body = r.json();
  if (!body.is_object() || !body.contains("discards")) return false;
  for (const Json& d : body["discards"])
    if (d.value("reason", "") == "sample_rate" && d.value("signal", "") == "events" && d.value("count", 0) >= 1)
      return true;
  return false;
}

TEST(J7, OptedIn) {
  fake_ingest::FakeIngest ingest;
  ASSERT_TRUE(ingest.running());
  ingest.setDefault("/v1/sdk-config", fake_ingest::Reply(200, policy(0.0, true)));
  ingest.setDefault("/v1/flags/evaluate",
                    fake_ingest::Reply(
                        200, R"({"evaluations":[{"key":"beta","variationKey":"on","version":1,"valueJson":"true"}]})"));
  e2e::Journey j;
  const fs::path tree = j.fresh_dir("tree");
  e2e::import_tree::build(tree);
  e2e::AppOptions options = telemetry_options(j, ingest.url(), "on\n", true);
  e2e::App app(j, options);
  ASSERT_TRUE(app.ready()) << app.read_stderr();

  // At start: the policy, asked with the bearer key and the SDK's query.
  ASSERT_TRUE(ingest.waitForRequests("/v1/sdk-config", 1, 10s)) << app.read_stderr();
  fake_ingest::Request config = ingest.requests("/v1/sdk-config").front();
  EXPECT_EQ(config.method, "GET");
  EXPECT_EQ(config.header("authorization"), "Bearer " + e2e::telemetry_test_key());
  EXPECT_EQ(config.query, kSdkQuery);
  ASSERT_TRUE(app.find("page.unlock", 20s));
  j.shot("unlock-with-telemetry");

  // Flags on: the evaluation request with the anonymous id, which the
  // private preferences file keeps (T6).
  ASSERT_TRUE(ingest.waitForRequests("/v1/flags/evaluate", 1, 10s));
  fake_ingest::Request flags = ingest.requests("/v1/flags/evaluate").front();
  EXPECT_EQ(flags.method, "POST");
  EXPECT_EQ(flags.header("authorization"), "Bearer " + e2e::telemetry_test_key());
  Json evaluate = flags.json();
  ASSERT_TRUE(evaluate.is_object()) << flags.body;
  std::string anonymousId = evaluate.value("anonymousId", "");
  EXPECT_EQ(anonymousId.size(), 32u) << flags.body;
  EXPECT_TRUE(std::all_of(anonymousId.begin(), anonymousId.end(), [](char c) { return std::isxdigit(c); }));
  EXPECT_EQ(evaluate.size(), 1u) << "only the anonymous id: " << flags.body;

  const fs::path prefs = preferences_file(options);
  ASSERT_TRUE(e2e::wait_until([&] { return fs::exists(prefs); }, 10s)) << prefs;
  struct stat st {};
  ASSERT_EQ(stat(prefs.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << prefs;
  std::ifstream in(prefs);
  Json stored = Json::parse(in, nullptr, false);
  ASSERT_TRUE(stored.is_object()) << prefs;
  EXPECT_EQ(stored.value("quorvel.anonymousId", ""), anonymousId);

  // Sampled out (rate 0): J3's "not found" reaches the capture, which counts a
  // sample_rate discard and reports it.
  ASSERT_TRUE(unlock(app)) << app.read_stderr();
  ASSERT_TRUE(import_tree(app, tree)) << app.read_stderr();
  j.shot("imported");
  EXPECT_EQ(ingest.count("/v1/client-reports"), 0u) << "a discard before the failure";
  EXPECT_EQ(reveal_env_key(app), "not found");
  j.shot("not-found-rate-0");
  EXPECT_TRUE(e2e::wait_until(
      [&] {
        auto reports = ingest.requests("/v1/client-reports");
        return std::any_of(reports.begin(), reports.end(), discarded_for_sample_rate);
      },
      15s))
      << "no sample_rate discard was reported";
  EXPECT_EQ(ingest.count("/v1/events"), 0u);
  ASSERT_TRUE(app.close());
  EXPECT_EQ(app.wait_exit(30s), std::optional<int>(0)) << app.read_stderr();

  // Sampled in (rate 1): the same failure, and the app's hook drops the event.
  ingest.clear();
  ingest.setDefault("/v1/sdk-config", fake_ingest::Reply(200, policy(1.0, false)));
  e2e::App again(j, app.options());
  ASSERT_TRUE(again.ready()) << again.read_stderr();
  ASSERT_TRUE(ingest.waitForRequests("/v1/sdk-config", 1, 10s));
  ASSERT_TRUE(unlock(again)) << again.read_stderr();
  EXPECT_EQ(reveal_env_key(again), "not found");
  j.shot("not-found-rate-1");
  // The queue flushes every 2 s: two periods pass without an event.
  e2e::wait_until([] { return false; }, 4500ms, 100ms);
  EXPECT_EQ(ingest.count("/v1/events"), 0u) << "the hook let an event through";
  ASSERT_TRUE(again.close());
  EXPECT_EQ(again.wait_exit(30s), std::optional<int>(0)) << again.read_stderr();
}

// A policy reply holding 200,000 nested arrays (400 KB, under the reply cap)
// once crashed every start a moment after it arrived, in the copy of the
// parsed document; now it is a failed request and the app goes on.
TEST(J7, DeepPolicyReplyIsAFailedRequest) {
  fake_ingest::FakeIngest ingest;
  ASSERT_TRUE(ingest.running());
  ingest.setDefault("/v1/sdk-config",
                    fake_ingest::Reply(200, "{\"schemaVersion\":1,\"x\":" + fake_ingest::nestedArrays(200000) + "}"));
  e2e::Journey j;
  e2e::App app(j, telemetry_options(j, ingest.url(), "on\n", true));
  ASSERT_TRUE(app.ready()) << app.read_stderr();
  ASSERT_TRUE(e2e::wait_until([&] { return ingest.served("/v1/sdk-config") >= 1; }, 20s)) << app.read_stderr();
  // The reply has gone out in full: the app still answers on its
  // accessibility tree, takes typing and ends with status 0.
  ASSERT_TRUE(app.find("page.unlock", 20s)) << app.read_stderr();
  j.shot("unlock-after-deep-policy");
  EXPECT_TRUE(app.type_into("unlock.password", "still here"));
  EXPECT_TRUE(app.find("unlock.password"));
  EXPECT_EQ(ingest.count("/v1/sdk-config"), 1u) << "a failed policy is asked again after 60 s, not at once";
  ASSERT_TRUE(app.close());
  EXPECT_EQ(app.wait_exit(30s), std::optional<int>(0)) << app.read_stderr();
}

// Without the opt-in, or without a key, the app makes no request at all.
TEST(J7, OffOrNoKeySendsNothing) {
  struct Case {
    const char* name;
    const char* optIn;
    bool key;
  };
  for (const Case& c : {Case{"opt-in-off", "off\n", true}, Case{"no-key", "on\n", false}}) {
    SCOPED_TRACE(c.name);
    fake_ingest::FakeIngest ingest;
    ASSERT_TRUE(ingest.running());
    ingest.setDefault("/v1/sdk-config", fake_ingest::Reply(200, policy(1.0, true)));
    e2e::Journey j(std::string("J7.OffOrNoKeySendsNothing_") + c.name);
    e2e::App app(j, telemetry_options(j, ingest.url(), c.optIn, c.key));
    ASSERT_TRUE(app.ready()) << app.read_stderr();
    ASSERT_TRUE(unlock(app)) << app.read_stderr();
    j.shot("home");
    // An opted-in start asks for the policy at once (OptedIn waits for it);
    // here the first frame, an unlock and a flush period pass without a request.
    e2e::wait_until([] { return false; }, 2500ms, 100ms);
    EXPECT_EQ(ingest.count(), 0u);
    ASSERT_TRUE(app.close());
    EXPECT_EQ(app.wait_exit(30s), std::optional<int>(0)) << app.read_stderr();
    EXPECT_EQ(ingest.count(), 0u);
  }
}

// A listener whose kernel backlog accepts connections that nobody ever answers.
class SilentService {
 public:
  SilentService() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 64) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
  }
  ~SilentService() {
    if (fd_ >= 0) close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool ok() const { return port_ > 0; }
  // Connections made to it so far (taken from the backlog and closed).
  int connections() {
    int n = 0;
    for (int c; (c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n) close(c);
    return n;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The first frame (spawn to the window's map) at unlock, telemetry on against
// a silent service versus telemetry off, runs interleaved in this environment.
// Reported, not failed on: the target is at most 20 ms more.
TEST(J7, SilentServiceFirstFrame) {
  SilentService silent;
  ASSERT_TRUE(silent.ok());
  constexpr int kRuns = 7;
  std::vector<double> off, on;
  e2e::Journey j;
  for (int run = 0; run < kRuns; ++run) {
    // Which goes first alternates, so neither pays for following the other.
    for (bool telemetry : {run % 2 == 1, run % 2 == 0}) {
      e2e::AppOptions options = telemetry_options(j, silent.url(), telemetry ? "on\n" : "off\n", true);
      e2e::App app(j, options);
      ASSERT_TRUE(app.ready()) << app.read_stderr();
      (telemetry ? on : off).push_back(app.first_map_ms());
      if (run == 0) {
        ASSERT_TRUE(app.find("page.unlock", 20s));
        j.shot(telemetry ? "unlock-silent-service" : "unlock-telemetry-off");
      }
      ASSERT_TRUE(app.close());
      EXPECT_EQ(app.wait_exit(30s), std::optional<int>(0)) << app.read_stderr();
    }
  }
  EXPECT_GT(silent.connections(), 0) << "the opted-in runs never reached the service";
  char line[200];
  std::snprintf(line, sizeof line,
                "first frame at unlock, median of %d: telemetry off %.1f ms, silent ingest %.1f ms, delta %+.1f ms "
                "(target <= +20 ms)",
                kRuns, median(off), median(on), median(on) - median(off));
  std::printf("J7 %s\n", line);
  RecordProperty("first_frame", line);
}

}  // namespace
