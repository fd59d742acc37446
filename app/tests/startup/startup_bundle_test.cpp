// build/bundle/zenquil as a person starts it, on this test's display: the
// first screen of the real app, and the start-up error screen for a core
// library the loader refuses, with telemetry configured and opted in but never
// started (the loopback ingest service sees no request, while the same set-up
// with the real core does reach it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fake_ingest.h"
#include "gui_harness/harness.h"
#include "identity/identity.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string apiKey() {
  std::string body = "qvl_pk_test_self_" + std::string(43, 'C');
  return body + quorvel::QuorvelCredential::crc32Base62(body);
}

std::function<bool(gui::XWindow)> titled(gui::RootWatch& watch, const std::string& title) {
  return [&watch, title](gui::XWindow w) { return watch.title(w) == title; };
}

struct BundleRun {
  std::string stderrText;
  bool mapped = false;
  uint32_t corner = 0;  // a pixel near the window's corner
};

// Starts the bundle, waits for its window, saves a screenshot, closes it.
BundleRun runBundle(const std::vector<std::string>& env, const std::string& step) {
  gui::RootWatch watch;
  gui::Child child = gui::spawn({std::string(ZENQUIL_BUNDLE) + "/zenquil"}, env);
  gui::XWindow shown = watch.wait_map(30s, titled(watch, "zenquil"));
  BundleRun run;
  run.mapped = shown != 0;
  if (shown != 0) {
    usleep(1'500'000);  // the first screen settles; a started SDK has time to reach the ingest
    GdkPixbuf* shot = gui::capture_xwindow(shown);
    if (shot != nullptr) {
      gui::save_png(shot, step);
      run.corner = gui::pixel(shot, 8, 8);
      g_object_unref(shot);
    }
    watch.close(shown);
  }
  auto status = gui::wait_exit(child, 30s);
  run.stderrText = child.read_stderr();
  EXPECT_EQ(status, std::optional<int>(0)) << run.stderrText;
  return run;
}

std::vector<std::string> telemetryEnv(const fake_ingest::FakeIngest& ingest, const std::string& coreDir) {
  fs::path prefs = fs::path(std::getenv("XDG_DATA_HOME")) / "prefs";
  fs::create_directories(prefs);
  std::ofstream(prefs / "telemetry-opt-in") << "on\n";
  return {"COBALT_BRIDGE_DIR=" + coreDir, "QUORVEL_API_KEY=" + apiKey(), "QUORVEL_URL=" + ingest.url(),
          "MORDREL_PATH=" + prefs.string()};
}

TEST(StartupBundle, UnloadableCoreShowsTheLoadersMessageAndStartsNoTelemetry) {
  fake_ingest::FakeIngest ingest;
  ASSERT_TRUE(ingest.running());
  std::string garbage = std::string(FAKE_CORES_DIR) + "/garbage";
  BundleRun run = runBundle(telemetryEnv(ingest, garbage), "error-screen");
  ASSERT_TRUE(run.mapped) << run.stderrText;
  EXPECT_NE(run.stderrText.find("Quorvel Vault could not start: "), std::string::npos) << run.stderrText;
  EXPECT_NE(run.stderrText.find(garbage + "/libcobalt_bridge.so"), std::string::npos) << run.stderrText;
  EXPECT_EQ(ingest.count(), 0u);
  EXPECT_NE(run.corner, 0xFF000000u);  // the screen paints its own background
}

// The control for the case above: the same telemetry set-up with the real core
// starts the SDK, which talks to the ingest service.
TEST(StartupBundle, RealCoreStartsTheAppAndTelemetry) {
  fake_ingest::FakeIngest ingest;
  ASSERT_TRUE(ingest.running());
  BundleRun run = runBundle(telemetryEnv(ingest, COBALT_BRIDGE_DIR_REAL), "first-screen");
  ASSERT_TRUE(run.mapped) << run.stderrText;
  EXPECT_EQ(run.stderrText.find("could not start"), std::string::npos) << run.stderrText;
  EXPECT_GT(ingest.count(), 0u);
  EXPECT_NE(run.corner, 0xFF000000u);
}

}  // namespace
