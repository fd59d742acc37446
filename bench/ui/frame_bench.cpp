// The bridge client: one operation through the real core until its result
// reaches the continuation on the main loop, and the decoding of a large
// listing into the session's values.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench_support.h"
#include "bridge/api.h"
#include "bridge/core_lib.h"
#include "engine/async.h"
#include "session/vault_session.h"

namespace {

void BM_UiRoundTrip(benchmark::State& state) {
  if (!ui_bench::init_real_core()) {
    state.SkipWithError("the core library did not initialise");
    return;
  }
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    zenquil::SecretText p;
    ui_bench::await(zenquil::bridge::vaultGeneratePassword(20), &p);
    benchmark::DoNotOptimize(p.size());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_UiRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

std::vector<uint8_t> listingReply(int rows) {
  cobalt_bridge::wire::WireWriter w;
  w.byte(0);
  w.count(static_cast<size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    std::string id = "0190a1b2-c3d4-7e5f-8a9b-" + std::to_string(100000000000 + i);
    w.text(id);
    w.u16(static_cast<uint16_t>(i % 17 + 1));
    w.text("Item number " + std::to_string(i));
  }
  return {w.span().begin(), w.span().end()};
}

void BM_ListItemsDecode(benchmark::State& state) {
  auto reply = listingReply(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<zenquil::ItemSummary> items;
    zenquil::bridge::detail::settle(
        reply, true,
        [&](zenquil::bridge::WireReader& r) {
          std::vector<zenquil::bridge::ItemRow> rows;
          zenquil::bridge::get(r, rows);
          items.reserve(rows.size());
          for (auto& row : rows) items.push_back({std::move(row.id), row.kind, std::move(row.title)});
        },
        [](std::exception_ptr) {});
    benchmark::DoNotOptimize(items.data());
  }
}
BENCHMARK(BM_ListItemsDecode)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
