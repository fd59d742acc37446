// build/bundle/zenquil as a person starts it, on this test's display: the
// first screen of the real app, and the start-up error screen for a core
// library the loader refuses, with telemetry configured and opted in but never
// started (the loopback ingest service sees no request, while the same set-up
// with the real core does reach it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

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

// The telemetry SDK's stored values under the data home (its folder is named
// by the app's id). A started SDK writes its anonymous id there at once and a
// normal exit waits for the write, so after a clean exit the file shows
// whether the SDK ever started, however long its first request would take.
std::vector<fs::path> telemetryStores() {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(std::getenv("XDG_DATA_HOME")))
    if (entry.path().filename() == "quorvel_preferences.json") found.push_back(entry.path());
  return found;
}

struct BundleRun {
  std::string stderrText;
  bool mapped = false;
  uint32_t corner = 0;  // a pixel near the window's corner
  bool storeWritten = false;
};

constexpr uint32_t kBlack = 0xFF000000u;  // the view's own background, before the app draws

// Starts the bundle without a stored SDK state, waits for its window and its
// first screen, saves a screenshot, runs whileShown, closes it.
BundleRun runBundle(const std::vector<std::string>& env, const std::string& step,
                    const std::function<void()>& whileShown = {}) {
  for (const fs::path& store : telemetryStores()) fs::remove(store);
  gui::RootWatch watch;
  gui::Child child = gui::spawn({std::string(ZENQUIL_BUNDLE) + "/zenquil"}, env);
  gui::XWindow shown = watch.wait_map(30s, watch.titled("zenquil"));
  BundleRun run;
  run.mapped = shown != 0;
  if (shown != 0) {
    GdkPixbuf* shot = gui::capture_xwindow_when(shown, [](GdkPixbuf* p) { return gui::pixel(p, 8, 8) != kBlack; });
    if (shot != nullptr) {
      gui::save_png(shot, step);
      run.corner = gui::pixel(shot, 8, 8);
      g_object_unref(shot);
    }
    if (whileShown) whileShown();
    watch.close(shown);
  }
  auto status = gui::wait_exit(child, 30s);
  run.stderrText = child.read_stderr();
  EXPECT_EQ(status, std::optional<int>(0)) << run.stderrText;
  run.storeWritten = !telemetryStores().empty();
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
  // The exit is the moment: an SDK started before it would have left its store.
  EXPECT_FALSE(run.storeWritten) << "the telemetry SDK started";
  EXPECT_EQ(ingest.count(), 0u);
  EXPECT_NE(run.corner, kBlack);  // the screen paints its own background
}

// The control for the case above: the same telemetry set-up with the real core
// starts the SDK, which talks to the ingest service and leaves its store.
TEST(StartupBundle, RealCoreStartsTheAppAndTelemetry) {
  fake_ingest::FakeIngest ingest;
  ASSERT_TRUE(ingest.running());
  BundleRun run = runBundle(telemetryEnv(ingest, COBALT_BRIDGE_DIR_REAL), "first-screen", [&] {
    EXPECT_TRUE(ingest.waitForRequests("/v1/sdk-config", 1, 30s)) << "the SDK never reached the ingest";
  });
  ASSERT_TRUE(run.mapped) << run.stderrText;
  EXPECT_EQ(run.stderrText.find("could not start"), std::string::npos) << run.stderrText;
  EXPECT_TRUE(run.storeWritten) << "a started SDK left no store: the case above would prove nothing";
  EXPECT_NE(run.corner, kBlack);
}

}  // namespace
