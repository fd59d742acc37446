// A reply posted from another thread through the post function, until the
// continuation of the future it completes runs on the main loop.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/async.h"
#include "engine/reply_ports.h"

namespace {

using Clock = std::chrono::steady_clock;

void no_finaliser(void*, void*) {}

// A worker that posts one reply to a port each time it is asked.
class Poster {
 public:
  Poster() : thread_([this] { run(); }) {}
  ~Poster() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  void post(int64_t port) {
    {
      std::lock_guard lock(mu_);
      port_ = port;
    }
    cv_.notify_one();
  }
  Clock::time_point sent() const { return Clock::time_point(Clock::duration(sent_.load())); }

 private:
  void run() {
    static uint8_t bytes[] = {0, 1, 2, 3};
    for (;;) {
      int64_t port;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return stop_ || port_ != 0; });
        if (stop_) return;
        port = port_;
        port_ = 0;
      }
      cobalt_message m{COBALT_MESSAGE_EXTERNAL_BYTES, 0, bytes, sizeof bytes, nullptr, no_finaliser};
      sent_.store(Clock::now().time_since_epoch().count());
      engine::post_function()(port, &m);
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t port_ = 0;
  bool stop_ = false;
  std::atomic<Clock::rep> sent_{0};
  std::thread thread_;
};

void BM_ReplyDelivery(benchmark::State& state) {
  engine::init_ui_context();
  GMainContext* ctx = g_main_context_default();
  Poster poster;
  std::vector<double> us;
  us.reserve(1 << 16);
  for (auto _ : state) {
    bool done = false;
    Clock::time_point arrived;
    engine::Promise<engine::Unit> reply;
    reply.future().done([&](engine::Unit) {
      arrived = Clock::now();
      done = true;
    });
    int64_t port = engine::open_reply_port([reply](std::span<const uint8_t>) mutable { reply.resolve({}); });
    poster.post(port);
    while (!done) g_main_context_iteration(ctx, TRUE);
    double elapsed = std::chrono::duration<double>(arrived - poster.sent()).count();
    state.SetIterationTime(elapsed);
    us.push_back(elapsed * 1e6);
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
}
BENCHMARK(BM_ReplyDelivery)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace
