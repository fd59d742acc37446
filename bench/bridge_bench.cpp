// The bridge through its real exports, driven by the test host (dlopen, the
// host's post function and reply queue), as the UI drives it.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/host.h"
#include "support/temp_dir.h"

namespace {

using namespace cobalt_bridge::wire;
using cobalt_test::Host;
using Clock = std::chrono::steady_clock;

// vault_generate_password(20) from core_dispatcher_primary until its reply is
// taken off the host's queue. p50/p99 are over the single round trips.
void BM_BridgeRoundTrip(benchmark::State& state) {
  Host& host = Host::attached();
  host.take(host.call<VaultGeneratePasswordOp>({20}));  // the pool is started by the first call
  std::vector<double> micros;
  micros.reserve(1 << 20);
  for (auto _ : state) {
    auto start = Clock::now();
    std::optional<cobalt_test::Reply> reply = host.take(host.call<VaultGeneratePasswordOp>({20}));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!reply || reply->action() != 0) state.SkipWithError("no Success reply");
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  }
}
BENCHMARK(BM_BridgeRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One 10 MiB vault_import_bytes argument buffer decoded and queued on the
// calling thread: the time core_dispatcher_primary takes to return.
void BM_BridgeDecode(benchmark::State& state) {
  Host& host = Host::attached();
  host.take(host.call<VaultLockOp>({}));
  VaultImportBytesArgs args{"env", std::vector<uint8_t>(10u << 20, 'k')};
  for (auto _ : state) {
    WireWriter w(host.core_buffers(), 8);
    encode(w, args);
    int32_t size = w.size();
    WireWriter::Buffer b = w.release();
    int64_t port = host.new_port();
    auto start = Clock::now();
    host.dispatcher_primary(VaultImportBytesOp::id, port, b.data, b.capacity, size);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!host.take(port)) state.SkipWithError("no reply");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(args.bytes.size()));
}
BENCHMARK(BM_BridgeDecode)->UseManualTime()->Unit(benchmark::kMillisecond);

// A local vault of `n` items on disk under /var/tmp (not tmpfs), made once
// through the bridge and open in its session slot; the folder is removed when
// the program ends.
class SearchVault {
 public:
  explicit SearchVault(int n) {
    Host& host = Host::attached();
    try {
      root_ = qv_test::make_temp_dir("cobalt-bench", "/var/tmp");
    } catch (const std::runtime_error&) {
      return;
    }
    const std::string folder = root_ + "/vault";
    auto created = host.take(host.call<VaultCreateLocalOp>({folder, "bench password"}));
    if (!created || created->action() != 0) return;
    // One import call writes all of them; every item's title matches the query.
    std::string doc = "{\"items\":[";
    for (int i = 0; i < n; ++i) {
      if (i != 0) doc += ",";
      doc += "{\"type_id\":1,\"overview\":{\"name\":\"bench item " + std::to_string(i) +
             "\",\"url\":\"https://example.test/" + std::to_string(i) + "\"},\"secrets\":{\"password\":\"p" +
             std::to_string(i) + "\"}}";
    }
    doc += "]}";
    auto imported = host.take(host.call<VaultImportBytesOp>({"vault", std::vector<uint8_t>(doc.begin(), doc.end())}),
                              std::chrono::minutes(30));
    ready_ = imported && imported->action() == 0;
  }
  ~SearchVault() {
    Host& host = Host::attached();
    host.take(host.call<VaultLockOp>({}));
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  bool ready() const { return ready_; }

 private:
  std::string root_;
  bool ready_ = false;
};

// vault_search whose query hits every item of the vault, from
// core_dispatcher_primary until the reply is taken off the host's queue.
void BM_BridgeSearch(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  static SearchVault vault(n);
  if (!vault.ready()) {
    state.SkipWithError("cannot build the vault");
    return;
  }
  Host& host = Host::attached();
  size_t rows = 0;
  for (auto _ : state) {
    std::optional<cobalt_test::Reply> reply = host.take(host.call<VaultSearchOp>({"bench item"}));
    if (!reply || reply->action() != 0) {
      state.SkipWithError("no Success reply");
      break;
    }
    state.PauseTiming();
    DecodedReply<List<ItemRow>> out;
    std::string problem;
    if (decode_reply<List<ItemRow>>(reply->bytes, out, problem)) rows = out.value.size();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
  if (rows != static_cast<size_t>(n)) state.SkipWithError("the query did not hit every item");
}
BENCHMARK(BM_BridgeSearch)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
