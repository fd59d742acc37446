// zenquil's first frame from a fresh HOME (onboarding, an existing vault,
// telemetry opted in against an ingest that never answers), and the Emergency
// Kit PDF with the UI thread's worst stall meanwhile. Run under the display
// wrapper: tests/gui-harness/run-gui-test build/bench/ui/ui_bench
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge/api.h"
#include "bridge/core_lib.h"
#include "engine/async.h"
#include "kit/emergency_kit.h"
#include "ui_kit/theme/fonts.h"

// Last: Xlib's macros (Success, None) would clash with the names above.
#include <X11/Xlib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// build/bundle beside build/runner: the runner with the real UI library and its data.
fs::path bundleDir() { return fs::path(ZENQUIL_EXE).parent_path().parent_path() / "bundle"; }

// The MapNotify of the next root child, or 0 after timeout_ms.
Window waitMap(Display* display, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(display)) return event.xmap.window;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left));
  }
}

// Waits on the main loop for a bridge call; false on failure.
template <typename T>
bool await(engine::Future<T> f, T* out = nullptr) {
  bool done = false, good = false;
  f.done([&](T v) { if (out != nullptr) *out = std::move(v); done = good = true; },
         [&](std::exception_ptr) { done = true; });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  return good;
}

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
    engine::init_ui_context();
    setenv("COBALT_BRIDGE_DIR", COBALT_BRIDGE_DIR_REAL, 1);
    if (!await(zenquil::bridge::CoreLib::instance().init())) return lv;
    char pattern[] = "/tmp/qv-bench-vault.XXXXXX";
    lv.dir = fs::path(mkdtemp(pattern)) / "quorvel-vault";
    lv.ok = await(zenquil::bridge::vaultCreateLocal(lv.dir.string(), lv.password), &lv.kit) &&
            await(zenquil::bridge::vaultLock());
    return lv;
  }();
  return v;
}

enum class Start { Onboarding, Unlock, Telemetry };

void BM_StartupFirstFrame(benchmark::State& state, Start kind) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    state.SkipWithError("no X display: run under tests/gui-harness/run-gui-test");
    return;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  char pattern[] = "/tmp/qv-bench-start.XXXXXX";
  const fs::path root = mkdtemp(pattern);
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
  std::vector<double> ms;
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
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    state.ResumeTiming();

    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
      state.SkipWithError(("cannot start " + program).c_str());
      break;
    }
    Window mapped = waitMap(display, 10000);
    const auto end = Clock::now();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (mapped == 0) {
      state.SkipWithError("no window was mapped");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) state.counters["median_ms"] = ms[ms.size() / 2];
  if (listener >= 0) close(listener);
  XCloseDisplay(display);
  fs::remove_all(root);
}

BENCHMARK_CAPTURE(BM_StartupFirstFrame, onboarding, Start::Onboarding)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_StartupFirstFrame, unlock, Start::Unlock)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_StartupFirstFrame, telemetry, Start::Telemetry)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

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
  static bool fonts = [] {
    return !quorvel::loadQuorvelFonts((bundleDir() / "data").string()).has_value();
  }();
  if (!fonts) {
    state.SkipWithError("the bundled fonts did not load");
    return;
  }
  const std::string kit(localVault().kit.view());
  double worst = 0;
  for (auto _ : state) {
    StallProbe probe;
    bool done = false;
    zenquil::buildEmergencyKitPdf(kit).done(
        [&](std::shared_ptr<zenquil::WipingBytes> pdf) {
          benchmark::DoNotOptimize(pdf->size());
          done = true;
        },
        [&](std::exception_ptr) { done = true; });
    while (!done) g_main_context_iteration(nullptr, TRUE);
    worst = std::max(worst, probe.worst);
  }
  state.counters["ui_worst_stall_ms"] = worst;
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
      good = await(zenquil::bridge::vaultUnlock("http://127.0.0.1:9", v.dir.string(), v.password));
      stall = probe.worst;
    }
    if (!good || !await(zenquil::bridge::vaultLock())) {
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
