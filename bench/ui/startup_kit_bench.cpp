// zenquil's first frame from a fresh HOME (onboarding, an existing vault,
// telemetry opted in against an ingest that never answers), and the Emergency
// Kit PDF with the UI thread's worst stall meanwhile. Run under the display
// wrapper: tests/gui-harness/run-gui-test build/bench/ui/ui_bench
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <glib.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bridge/api.h"
#include "bridge/core_lib.h"
#include "emergency_kit/emergency_kit_pdf.h"
#include "engine/async.h"
#include "support/temp_dir.h"
#include "ui_kit/theme/fonts.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// build/bundle beside build/runner: the runner with the real UI library and its data.
fs::path bundleDir() { return fs::path(ZENQUIL_EXE).parent_path().parent_path() / "bundle"; }

// The real core, and one local vault made through it (its kit text kept).
struct LocalVault {
  fs::path dir;
  zenquil::SecretText kit;
  zenquil::SecretText password{"correct horse battery"};
  bool ok = false;
};
LocalVault& localVault() {
  static LocalVault v = [] {
    LocalVault lv;
    if (!ui_bench::init_real_core()) return lv;
    lv.dir = qv_test::make_temp_dir("qv-bench-vault") / "quorvel-vault";
    lv.ok = ui_bench::await(zenquil::bridge::vaultCreateLocal(lv.dir.string(), lv.password), &lv.kit) &&
            ui_bench::await(zenquil::bridge::vaultLock());
    return lv;
  }();
  return v;
}

enum class Start { Onboarding, Unlock, Telemetry };

void BM_StartupFirstFrame(benchmark::State& state, Start kind) {
  ui_bench::MapWatch watch;
  if (!watch.ok()) {
    state.SkipWithError("no X display: run under tests/gui-harness/run-gui-test");
    return;
  }

  const fs::path root = qv_test::make_temp_dir("qv-bench-start");
  // The vault folder made once, copied into each run's fresh HOME.
  const fs::path seed = root / "seed";
  fs::create_directories(seed);
  if (kind != Start::Onboarding) {
    if (!localVault().ok) {
      state.SkipWithError("the local vault could not be made");
      return;
    }
    fs::copy(localVault().dir, seed, fs::copy_options::recursive);
  }
  if (kind == Start::Telemetry) std::ofstream(seed / "telemetry-opt-in") << "on\n";

  // An ingest that accepts connections into its backlog and never answers.
  int listener = -1;
  std::string url;
  if (kind == Start::Telemetry) {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(listener, reinterpret_cast<sockaddr*>(&addr), len);
    listen(listener, 16);
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  }

  const std::string program = (bundleDir() / "zenquil").string();
  std::vector<double> runs;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path home = root / ("home" + std::to_string(run++));
    const fs::path vault = home / ".local/share/quorvel-vault";
    fs::create_directories(vault);
    fs::copy(seed, vault, fs::copy_options::recursive);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_", 0) == 0 || v.rfind("QUORVEL_", 0) == 0 ||
          v.rfind("MORDREL_PATH=", 0) == 0)
        continue;
      env.push_back(v);
    }
    env.push_back("HOME=" + home.string());
    if (kind == Start::Telemetry) {
      env.push_back("QUORVEL_API_KEY=qvl_pk_test_self_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA2IVMZK");
      env.push_back("QUORVEL_URL=" + url);
    }
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    state.ResumeTiming();

    const double elapsed = watch.spawn_until_mapped(program, envp.data(), 10000);
    if (elapsed < 0) {
      state.SkipWithError(elapsed == -1 ? ("cannot start " + program).c_str() : "no window was mapped");
      break;
    }
    state.SetIterationTime(elapsed);
    runs.push_back(elapsed);
  }
  if (!runs.empty()) state.counters["median_ms"] = ui_bench::median_ms(runs);
  if (listener >= 0) close(listener);
  fs::remove_all(root);
}

BENCHMARK_CAPTURE(BM_StartupFirstFrame, onboarding, Start::Onboarding)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_StartupFirstFrame, unlock, Start::Unlock)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_StartupFirstFrame, telemetry, Start::Telemetry)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The worst lateness of a 1 ms repeating timeout on the main loop.
struct StallProbe {
  StallProbe() {
    due = Clock::now() + std::chrono::milliseconds(1);
    id = g_timeout_add(1, &StallProbe::tick, this);
  }
  ~StallProbe() { g_source_remove(id); }
  static gboolean tick(gpointer self) {
    auto* p = static_cast<StallProbe*>(self);
    auto now = Clock::now();
    p->worst = std::max(p->worst, std::chrono::duration<double, std::milli>(now - p->due).count());
    p->due = now + std::chrono::milliseconds(1);
    return G_SOURCE_CONTINUE;
  }
  Clock::time_point due;
  double worst = 0;
  guint id = 0;
};

void BM_KitPdf(benchmark::State& state) {
  if (!localVault().ok) {
    state.SkipWithError("the local vault could not be made");
    return;
  }
  static bool fonts = [] { return !quorvel::loadQuorvelFonts((bundleDir() / "data").string()).has_value(); }();
  if (!fonts) {
    state.SkipWithError("the bundled fonts did not load");
    return;
  }
  const std::string kit(localVault().kit.view());
  double worst = 0;
  std::vector<double> stalls;
  const auto start = Clock::now();
  for (auto _ : state) {
    StallProbe probe;
    std::shared_ptr<zenquil::WipingBytes> pdf;
    ui_bench::await(zenquil::buildEmergencyKitPdf(kit), &pdf);
    benchmark::DoNotOptimize(pdf);
    worst = std::max(worst, probe.worst);
    stalls.push_back(probe.worst / 1e3);
  }
  const auto busy = Clock::now() - start;
  state.counters["ui_worst_stall_ms"] = worst;
  state.counters["ui_median_stall_ms"] = ui_bench::median_ms(stalls);
  // The same probe on an idle loop for as long: the machine's own lateness.
  {
    StallProbe idle;
    const auto until = Clock::now() + busy;
    ui_bench::pump_until([&] { return Clock::now() >= until; });
    state.counters["idle_worst_stall_ms"] = idle.worst;
  }
}
BENCHMARK(BM_KitPdf)->Unit(benchmark::kMillisecond);

void BM_MainLoopStallUnlock(benchmark::State& state) {
  LocalVault& v = localVault();
  if (!v.ok) {
    state.SkipWithError("the local vault could not be made");
    return;
  }
  double worst = 0;
  for (auto _ : state) {
    bool good;
    double stall;
    {
      StallProbe probe;
      good = ui_bench::await(zenquil::bridge::vaultUnlock("http://127.0.0.1:9", v.dir.string(), v.password));
      stall = probe.worst;
    }
    if (!good || !ui_bench::await(zenquil::bridge::vaultLock())) {
      state.SkipWithError("the unlock failed");
      return;
    }
    worst = std::max(worst, stall);
    state.SetIterationTime(stall / 1000.0);
  }
  state.counters["worst_stall_ms"] = worst;
}
BENCHMARK(BM_MainLoopStallUnlock)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
