// The real clock and GLib timers on the UI context, and the fake pair for tests.
#include <glib.h>

#include <map>

#include "engine/async.h"

namespace engine {
namespace detail {
GMainContext* ui_main_context();
}

namespace {

class RealClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point system_now() const override { return std::chrono::system_clock::now(); }
};

struct GTimer final : TimerHandle {
  std::function<void()> fn;
  bool repeat = false;
  bool live = true;
  GSource* source = nullptr;

  ~GTimer() override {
    if (source) g_source_unref(source);
  }
  void cancel() override {
    if (!live) return;
    live = false;
    g_source_destroy(source);
  }
  bool active() const override { return live; }
};

gboolean fire_timer(gpointer data) {
  auto self = *static_cast<std::shared_ptr<GTimer>*>(data);
  if (!self->live) return G_SOURCE_REMOVE;
  if (!self->repeat) self->live = false;
  try {
    self->fn();
  } catch (...) {
    report_uncaught(std::current_exception());
  }
  return self->live ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void free_timer(gpointer data) { delete static_cast<std::shared_ptr<GTimer>*>(data); }

class MainLoopTimers final : public Timers {
 public:
  std::shared_ptr<TimerHandle> after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    return start(delay, std::move(fn), false);
  }
  std::shared_ptr<TimerHandle> every(std::chrono::milliseconds period, std::function<void()> fn) override {
    return start(period, std::move(fn), true);
  }

 private:
  static std::shared_ptr<TimerHandle> start(std::chrono::milliseconds ms, std::function<void()> fn, bool repeat) {
    auto t = std::make_shared<GTimer>();
    t->fn = std::move(fn);
    t->repeat = repeat;
    t->source = g_timeout_source_new(static_cast<guint>(std::max<int64_t>(0, ms.count())));
    g_source_set_callback(t->source, fire_timer, new std::shared_ptr<GTimer>(t), free_timer);
    g_source_attach(t->source, detail::ui_main_context());
    return t;
  }
};

}  // namespace

Clock& system_clock() {
  static RealClock* c = new RealClock;
  return *c;
}

Timers& main_loop_timers() {
  static MainLoopTimers* t = new MainLoopTimers;
  return *t;
}

// ---- FakeClock ------------------------------------------------------------

namespace {
struct FakeTimer final : TimerHandle {
  std::function<void()> fn;
  std::chrono::milliseconds period{0};  // 0: once
  bool live = true;
  void cancel() override { live = false; }
  bool active() const override { return live; }
};
}  // namespace

struct FakeClock::Impl {
  std::chrono::steady_clock::time_point steady{std::chrono::hours(1)};
  std::chrono::system_clock::time_point system{std::chrono::system_clock::now()};
  uint64_t seq = 0;
  // Due time, then creation order, so equal due times fire in the order set.
  std::multimap<std::pair<std::chrono::steady_clock::time_point, uint64_t>, std::shared_ptr<FakeTimer>> due;

  std::shared_ptr<TimerHandle> add(std::chrono::milliseconds delay, std::function<void()> fn,
                                   std::chrono::milliseconds period) {
    auto t = std::make_shared<FakeTimer>();
    t->fn = std::move(fn);
    t->period = period;
    due.emplace(std::make_pair(steady + delay, seq++), t);
    return t;
  }
};

FakeClock::FakeClock() : impl_(std::make_unique<Impl>()) {}
FakeClock::~FakeClock() = default;

std::chrono::steady_clock::time_point FakeClock::steady_now() const { return impl_->steady; }
std::chrono::system_clock::time_point FakeClock::system_now() const { return impl_->system; }

std::shared_ptr<TimerHandle> FakeClock::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  return impl_->add(delay, std::move(fn), std::chrono::milliseconds(0));
}

std::shared_ptr<TimerHandle> FakeClock::every(std::chrono::milliseconds period, std::function<void()> fn) {
  return impl_->add(period, std::move(fn), std::max(period, std::chrono::milliseconds(1)));
}

void FakeClock::advance(std::chrono::milliseconds by) {
  const auto end = impl_->steady + by;
  while (!impl_->due.empty() && impl_->due.begin()->first.first <= end) {
    auto it = impl_->due.begin();
    auto when = it->first.first;
    auto t = it->second;
    impl_->due.erase(it);
    if (!t->live) continue;
    impl_->system += std::chrono::duration_cast<std::chrono::system_clock::duration>(when - impl_->steady);
    impl_->steady = when;
    if (t->period.count() > 0) impl_->due.emplace(std::make_pair(when + t->period, impl_->seq++), t);
    else t->live = false;
    try {
      t->fn();
    } catch (...) {
      report_uncaught(std::current_exception());
    }
  }
  impl_->system += std::chrono::duration_cast<std::chrono::system_clock::duration>(end - impl_->steady);
  impl_->steady = end;
}

void FakeClock::set_system(std::chrono::system_clock::time_point t) { impl_->system = t; }

size_t FakeClock::pending() const {
  size_t n = 0;
  for (auto& [k, t] : impl_->due) n += t->live ? 1 : 0;
  return n;
}

}  // namespace engine
