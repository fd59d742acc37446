#include "engine/async.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine_testing/ui_loop.h"

using engine::testing::pump_pending;
using engine::testing::pump_until;

namespace {

// Captures what reaches the dispatcher handler during one test.
struct DispatcherSpy {
  std::vector<std::string> texts;
  DispatcherSpy() {
    engine::set_dispatcher_handler([this](std::exception_ptr e, const std::string&) {
      texts.push_back(engine::describe(e).text);
      return true;
    });
  }
  ~DispatcherSpy() { engine::set_dispatcher_handler({}); }
};

std::exception_ptr failure(const char* text) { return std::make_exception_ptr(std::runtime_error(text)); }

TEST(Future, ContinuationsRunFromTheLoopNeverInsideTheCompletingCall) {
  engine::Promise<int> p;
  int seen = 0;
  p.future().done([&](int v) { seen = v; });
  p.resolve(7);
  EXPECT_EQ(seen, 0);
  ASSERT_TRUE(pump_until([&] { return seen == 7; }));

  // Ready futures and continuations attached after completion also wait for the loop.
  int late = 0;
  auto f = engine::make_ready(3);
  f.done([&](int v) { late = v; });
  EXPECT_EQ(late, 0);
  ASSERT_TRUE(pump_until([&] { return late == 3; }));
}

TEST(Future, ThenChainsValuesVoidAndNestedFutures) {
  std::vector<std::string> steps;
  engine::Promise<engine::Unit> inner;
  bool finished = false;
  std::string last;
  engine::make_ready(20)
      .then([&](int v) {
        steps.push_back("int " + std::to_string(v));
        return v + 1;
      })
      .then([&](int v) { steps.push_back("void " + std::to_string(v)); })
      .then([&](engine::Unit) {
        steps.push_back("future");
        return inner.future();
      })
      .then([&] {
        steps.push_back("unit without argument");
        return std::string("end");
      })
      .done([&](const std::string& s) {
        last = s;
        finished = true;
      });
  ASSERT_TRUE(pump_until([&] { return steps.size() == 3; }));
  pump_pending();
  EXPECT_FALSE(finished);  // waits for the nested future
  inner.resolve({});
  ASSERT_TRUE(pump_until([&] { return finished; }));
  EXPECT_EQ(steps, (std::vector<std::string>{"int 20", "void 21", "future", "unit without argument"}));
  EXPECT_EQ(last, "end");
}

TEST(Future, FailuresPassThroughThenAndReachOnErrorOrRecover) {
  DispatcherSpy spy;
  std::string got;
  bool skipped = true;
  engine::make_failed<int>(failure("boom"))
      .then([&](int) {
        skipped = false;
        return 1;
      })
      .done([](int) {}, [&](std::exception_ptr e) { got = engine::describe(e).text; });
  ASSERT_TRUE(pump_until([&] { return !got.empty(); }));
  EXPECT_EQ(got, "boom");
  EXPECT_TRUE(skipped);

  int recovered = 0;
  engine::make_ready(1)
      .then([](int) -> int { throw std::runtime_error("thrown in then"); })
      .recover([](std::exception_ptr e) { return engine::describe(e).text == "thrown in then" ? 42 : -1; })
      .done([&](int v) { recovered = v; });
  ASSERT_TRUE(pump_until([&] { return recovered == 42; }));
  EXPECT_TRUE(spy.texts.empty());
}

TEST(Future, UnhandledFailuresGoToTheDispatcherHandler) {
  DispatcherSpy spy;
  // done() without on_error, a throwing continuation, and a failed future dropped unseen.
  engine::make_failed<int>(failure("no on_error")).done([](int) {});
  engine::make_ready(1).done([](int) { throw std::runtime_error("continuation threw"); });
  {
    engine::Promise<int> p;
    (void)p.future();
    p.reject(failure("dropped"));
  }
  engine::make_ready(1).then([](int) -> int { throw std::runtime_error("then threw, result dropped"); });
  ASSERT_TRUE(pump_until([&] { return spy.texts.size() == 4; }));
  std::sort(spy.texts.begin(), spy.texts.end());
  EXPECT_EQ(spy.texts,
            (std::vector<std::string>{"continuation threw", "dropped", "no on_error", "then threw, result dropped"}));
}

TEST(Future, DeadTokensSkipTheContinuationButStillReportFailures) {
  DispatcherSpy spy;
  auto owner = std::make_unique<engine::Liveness>();
  engine::Promise<int> ok, bad;
  bool ran = false;
  ok.future().then(owner->token(), [&](int) { ran = true; });
  bad.future().done(
      owner->token(), [&](int) { ran = true; }, [&](std::exception_ptr) { ran = true; });
  owner.reset();  // the page is gone before the answers arrive
  ok.resolve(1);
  bad.reject(failure("page gone"));
  ASSERT_TRUE(pump_until([&] { return spy.texts.size() == 1; }));
  pump_pending();
  EXPECT_FALSE(ran);
  EXPECT_EQ(spy.texts, std::vector<std::string>{"page gone"});

  engine::Liveness live;
  int value = 0;
  engine::make_ready(5).then(live.token(), [&](int v) { value = v; });
  ASSERT_TRUE(pump_until([&] { return value == 5; }));
  auto token = live.token();
  live.reset();
  EXPECT_FALSE(token.alive());
}

TEST(Future, BackgroundWorkCompletesOnTheUiThread) {
  std::thread::id ui = std::this_thread::get_id(), worker, continuation;
  auto f = engine::run_in_background<std::unique_ptr<int>>([&] {
    worker = std::this_thread::get_id();
    return std::make_unique<int>(9);
  });
  int got = 0;
  f.then([&](std::unique_ptr<int> v) {
     continuation = std::this_thread::get_id();
     got = *v;
   }).done([](engine::Unit) {});
  std::string error;
  engine::run_in_background<int>([]() -> int {
    throw std::runtime_error("worker failed");
  }).done([](int) {}, [&](std::exception_ptr e) { error = engine::describe(e).text; });
  ASSERT_TRUE(pump_until([&] { return got == 9 && !error.empty(); }));
  EXPECT_NE(worker, ui);
  EXPECT_EQ(continuation, ui);
  EXPECT_EQ(error, "worker failed");
}

TEST(UiThread, PostToUiFromWorkersAndIdleWrappersReportExceptions) {
  DispatcherSpy spy;
  EXPECT_TRUE(engine::on_ui_thread());
  std::atomic<int> ran{0};
  std::atomic<bool> worker_on_ui{true};
  std::thread t([&] {
    worker_on_ui = engine::on_ui_thread();
    for (int i = 0; i < 10; ++i) engine::post_to_ui([&] { ran += engine::on_ui_thread() ? 1 : 100; });
    engine::post_to_ui([] { throw std::runtime_error("posted threw"); });
  });
  t.join();
  EXPECT_EQ(ran.load(), 0);  // nothing runs on the worker
  engine::idle([] { throw std::runtime_error("idle threw"); });
  ASSERT_TRUE(pump_until([&] { return ran == 10 && spy.texts.size() == 2; }));
  EXPECT_FALSE(worker_on_ui);
}

TEST(Timers, MainLoopTimersFireCancelAndReport) {
  DispatcherSpy spy;
  auto& timers = engine::main_loop_timers();
  int once = 0, every = 0;
  auto a = timers.after(std::chrono::milliseconds(5), [&] { ++once; });
  auto cancelled = timers.after(std::chrono::milliseconds(5), [&] { once += 100; });
  cancelled->cancel();
  std::shared_ptr<engine::TimerHandle> e;
  e = timers.every(std::chrono::milliseconds(2), [&] {
    if (++every == 3) e->cancel();
  });
  auto thrower = timers.after(std::chrono::milliseconds(1), [] { throw std::runtime_error("timer threw"); });
  ASSERT_TRUE(pump_until([&] { return once == 1 && every == 3 && spy.texts.size() == 1; }));
  pump_until([] { return false; }, std::chrono::milliseconds(30));
  EXPECT_EQ(once, 1);
  EXPECT_EQ(every, 3);
  EXPECT_FALSE(a->active());
  EXPECT_FALSE(e->active());
  EXPECT_FALSE(cancelled->active());
}

TEST(Timers, FakeClockRunsDueTimersInOrder) {
  engine::FakeClock clock;
  std::vector<std::string> log;
  auto start = clock.steady_now();
  auto stamp = [&](const char* what) {
    log.push_back(
        std::string(what) + "@" +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count()));
  };
  clock.after(std::chrono::milliseconds(300), [&] { stamp("b"); });
  clock.after(std::chrono::milliseconds(100), [&] { stamp("a"); });
  auto tick = clock.every(std::chrono::milliseconds(250), [&] { stamp("tick"); });
  auto gone = clock.after(std::chrono::milliseconds(50), [&] { stamp("cancelled"); });
  gone->cancel();
  EXPECT_EQ(clock.pending(), 3u);
  clock.advance(std::chrono::milliseconds(600));
  EXPECT_EQ(log, (std::vector<std::string>{"a@100", "tick@250", "b@300", "tick@500"}));
  EXPECT_EQ(clock.steady_now() - start, std::chrono::milliseconds(600));
  tick->cancel();
  EXPECT_EQ(clock.pending(), 0u);
  auto sys = std::chrono::system_clock::time_point(std::chrono::hours(24));
  clock.set_system(sys);
  clock.advance(std::chrono::milliseconds(10));
  EXPECT_EQ(clock.system_now(), sys + std::chrono::milliseconds(10));
}

}  // namespace

#include <glibmm/main.h>

namespace {

TEST(UiThread, ExceptionsFromGlibmmSlotsReachTheDispatcherHandler) {
  DispatcherSpy spy;
  Glib::signal_idle().connect_once([] { throw std::runtime_error("glibmm slot threw"); });
  ASSERT_TRUE(pump_until([&] { return !spy.texts.empty(); }));
  EXPECT_EQ(spy.texts, std::vector<std::string>{"glibmm slot threw"});
}

}  // namespace
