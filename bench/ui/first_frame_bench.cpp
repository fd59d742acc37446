// From exec to the MapNotify of a program's 1280x720 window on the root window
// (SubstructureNotify): a bare GTK program (the floor) and zenquil in a
// bundle whose UI library is the test one. Run under the display wrapper:
//   tests/gui-harness/run-gui-test build/bench/ui/ui_bench
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Watch {
  Watch() {
    // A server still busy with the last run's clients can refuse a moment.
    for (int attempt = 0; attempt < 50 && display == nullptr; ++attempt) {
      display = XOpenDisplay(nullptr);
      if (display == nullptr) usleep(20'000);
    }
    if (display != nullptr) {
      XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
      XSync(display, False);
    }
  }
  ~Watch() {
    if (display != nullptr) XCloseDisplay(display);
  }
  // Waits for the next MapNotify of a root child.
  Window wait_map(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(display)) return event.xmap.window;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 0;
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left.count()));
    }
  }
  Display* display = nullptr;
};

void first_frame(benchmark::State& state, const std::string& program) {
  Watch watch;
  if (watch.display == nullptr) {
    state.SkipWithError("no X display: run under tests/gui-harness/run-gui-test");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError(("cannot start " + program).c_str());
      return;
    }
    Window mapped = watch.wait_map(30000);
    const auto end = std::chrono::steady_clock::now();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (mapped == 0) {
      state.SkipWithError("no window was mapped");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  // The mean suffers from the odd slow start of a busy machine; the median less.
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) state.counters["median_ms"] = ms[ms.size() / 2];
}

void BM_FirstFrameBareGtk(benchmark::State& state) { first_frame(state, BARE_GTK_WINDOW); }

void BM_RunnerFirstFrame(benchmark::State& state) {
  // A bundle of zenquil with the test UI library, which installs its root at
  // once; an empty one, like the bare window, so no fonts are loaded.
  setenv("QV_TEST_UI_EMPTY_ROOT", "1", 1);
  char pattern[] = "/tmp/qv-bench-bundle.XXXXXX";
  fs::path dir = mkdtemp(pattern);
  fs::copy_file(ZENQUIL_EXE, dir / "zenquil");
  fs::create_directories(dir / "lib");
  fs::create_directories(dir / "data");
  fs::create_symlink(TEST_UI_APP, dir / "lib" / "libzenquil_app.so");
  first_frame(state, (dir / "zenquil").string());
  fs::remove_all(dir);
  unsetenv("QV_TEST_UI_EMPTY_ROOT");
}

BENCHMARK(BM_FirstFrameBareGtk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_RunnerFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
