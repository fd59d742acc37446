// Peak resident memory (VmHWM) of the real bundle, build/bundle/zenquil, from
// its start until a screen is painted: the onboarding page of a fresh machine,
// and the home list of the 10,000-item fixture vault (qv_vault_fixture) after
// the password unlock. The app runs with the accessibility bridge on, as the
// driver reads it through AT-SPI. Each iteration is a fresh process.
// Run in a desktop of its own: tests/e2e/run-e2e build/bench/bundle_memory_bench
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "e2e/driver.h"
#include "vault_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kPassword[] = "correct horse battery staple";
constexpr size_t kItems = 10000;

// VmHWM of a running process, in kibibytes; 0 when it cannot be read.
double peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
  }
  return 0;
}

// Two captures of the window in a row that are the same: the last frame is on screen.
bool settled(const e2e::App& app) {
  e2e::Picture before = app.capture();
  return e2e::wait_until(
      [&] {
        e2e::Picture now = app.capture();
        bool same = before && now && now.width() == before.width() && now.height() == before.height();
        for (int y = 0; same && y < now.height(); y += 4)
          for (int x = 0; same && x < now.width(); x += 4) same = now.at(x, y) == before.at(x, y);
        before = now;
        return same;
      },
      20s, 100ms);
}

// The figure, read while the screen is up; then the app is closed.
void report(benchmark::State& state, e2e::Journey& j, e2e::App& app, const std::string& step) {
  j.shot(step);
  const double kib = peak_rss_kib(app.pid());
  if (kib <= 0) state.SkipWithError("VmHWM unreadable");
  state.counters["peak_rss_MiB"] = kib / 1024.0;
  app.close();
  app.wait_exit(30s);
}

void BM_BundlePeakRss_Onboarding(benchmark::State& state) {
  for (auto _ : state) {
    e2e::Journey j("memory-onboarding");
    e2e::AppOptions options;
    options.data_home = j.fresh_dir("data");
    e2e::App app(j, options);
    if (!app.ready() || !app.find("onboarding.title", 30s) || !settled(app)) {
      state.SkipWithError("the onboarding page did not show");
      return;
    }
    report(state, j, app, "onboarding");
  }
}
BENCHMARK(BM_BundlePeakRss_Onboarding)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BundlePeakRss_Home(benchmark::State& state) {
  const size_t items = static_cast<size_t>(state.range(0));
  const fs::path vault = vault_core::bench::disk_scratch_base() / ("qv-memory-bench-" + std::to_string(getpid()));
  if (!vault_core::bench::build_local_vault(vault / "quorvel-vault", items, kPassword)) {
    state.SkipWithError("could not build the fixture vault");
    return;
  }
  for (auto _ : state) {
    e2e::Journey j("memory-home");
    e2e::AppOptions options;
    options.data_home = vault;
    e2e::App app(j, options);
    e2e::Node list;
    const bool shown = app.ready() && app.find("unlock.password", 30s) && app.type_into("unlock.password", kPassword) &&
                       e2e::wait_until([&] { return app.find("unlock.unlock").sensitive(); }, 5s) &&
                       app.press("unlock.unlock") &&
                       e2e::wait_until(
                           [&] {
                             if (!list) list = app.try_find("home.list");
                             return list && list.rows() == static_cast<int>(items);
                           },
                           120s, 20ms) &&
                       settled(app);
    if (!shown) {
      state.SkipWithError("the home list did not show every item");
      break;
    }
    report(state, j, app, "home");
  }
  std::error_code ec;
  fs::remove_all(vault, ec);
}
BENCHMARK(BM_BundlePeakRss_Home)->Arg(kItems)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The driver reports through GoogleTest.
  testing::InitGoogleTest(&argc, argv);
  benchmark::Initialize(&argc, argv);
  gtk_init(&argc, &argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
