// From exec to the MapNotify of a program's 1280x720 window on the root window
// (SubstructureNotify): a bare GTK program (the floor) and zenquil in a
// bundle whose UI library is the test one. Run under the display wrapper:
//   tests/gui-harness/run-gui-test build/bench/ui/ui_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void first_frame(benchmark::State& state, const std::string& program) {
  ui_bench::MapWatch watch;
  if (!watch.ok()) {
    state.SkipWithError("no X display: run under tests/gui-harness/run-gui-test");
    return;
  }
  std::vector<double> runs;
  for (auto _ : state) {
    const double elapsed = watch.spawn_until_mapped(program, nullptr, 30000);
    if (elapsed < 0) {
      state.SkipWithError(elapsed == -1 ? ("cannot start " + program).c_str() : "no window was mapped");
      return;
    }
    state.SetIterationTime(elapsed);
    runs.push_back(elapsed);
  }
  // The mean suffers from the odd slow start of a busy machine; the median less.
  if (!runs.empty()) state.counters["median_ms"] = ui_bench::median_ms(runs);
}

void BM_FirstFrameBareGtk(benchmark::State& state) { first_frame(state, BARE_GTK_WINDOW); }

void BM_RunnerFirstFrame(benchmark::State& state) {
  // A bundle of zenquil with the test UI library, which installs its root at
  // once; an empty one, like the bare window, so no fonts are loaded.
  setenv("QV_TEST_UI_EMPTY_ROOT", "1", 1);
  fs::path dir = qv_test::make_temp_dir("qv-bench-bundle");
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
