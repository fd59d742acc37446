// One async base for the UI thread, shared by the app and the telemetry SDK.
//
// - Future<T> completes from the GLib main loop, never synchronously inside
//   the call that started it, so fakes in tests behave like the core.
// - Continuations bound to a Liveness token do nothing once their owner (a
//   page, a widget) is gone; a failure that reaches a dead or missing
//   continuation still goes to the dispatcher handler (errors.h).
// - Work finished on another thread comes back through post_to_ui(), an idle
//   source attached to the UI context (never g_main_context_invoke, which can
//   run the callback on the calling thread).
// - Timers and clocks sit behind small interfaces so tests can drive time.
//
// Everything here but post_to_ui() is for the UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace engine {

// ---- the UI context -------------------------------------------------------

// Records the calling thread's default GMainContext as the UI context. Called
// once by the UI library's entry point (and by test mains) before anything below is used.
void init_ui_context();
bool on_ui_thread();

// Any thread: runs fn on the UI thread from an idle source (default priority).
// fn's exceptions go to the dispatcher handler.
void post_to_ui(std::function<void()> fn);

// ---- liveness -------------------------------------------------------------

// Owned by a page or widget; continuations hold its Token. Destroying (or
// reset()) the Liveness makes every Token dead.
class Liveness {
 public:
  class Token {
   public:
    Token() = default;
    bool alive() const { return !flag_.expired(); }

   private:
    friend class Liveness;
    explicit Token(std::weak_ptr<int> f) : flag_(std::move(f)) {}
    std::weak_ptr<int> flag_;
  };

  Liveness() : flag_(std::make_shared<int>(0)) {}
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;
  Token token() const { return Token(flag_); }
  void reset() { flag_ = std::make_shared<int>(0); }  // kills every earlier token

 private:
  std::shared_ptr<int> flag_;
};

// ---- futures --------------------------------------------------------------

struct Unit {};

namespace detail {
template <class T>
struct State;
}

template <class T>
class Promise;

// A single-consumer future of the UI thread. Exactly one of then()/on_error()
// chains may be attached (calling again replaces nothing: it is a usage error
// caught by an assertion). Continuations always run from the main loop.
template <class T>
class Future {
 public:
  using value_type = T;

  Future() = default;
  bool valid() const { return static_cast<bool>(state_); }

  // on_value(T) may return void, a value U or a Future<U>; the result is a
  // Future of that. An exception thrown by on_value fails the result.
  // A failure of this future passes to the result untouched.
  template <class F>
  auto then(F&& on_value);

  // As then(), bound to a token: when the token is dead at completion the
  // continuation is skipped, the result never completes, and a failure of
  // this future goes to the dispatcher handler.
  template <class F>
  auto then(Liveness::Token token, F&& on_value);

  // Terminal: on_value on success, on_error on failure. Exceptions thrown by
  // either go to the dispatcher handler. With a dead token neither runs (a
  // failure is then reported to the dispatcher handler).
  void done(std::function<void(T)> on_value, std::function<void(std::exception_ptr)> on_error = {});
  void done(Liveness::Token token, std::function<void(T)> on_value,
            std::function<void(std::exception_ptr)> on_error = {});

  // Recovers a failure into a value of T (or rethrows to keep it failed).
  Future<T> recover(std::function<T(std::exception_ptr)> on_error);

  // A future dropped without a continuation whose failure was never seen is
  // reported to the dispatcher handler when it fails (or at drop, if failed).

 private:
  friend class Promise<T>;
  explicit Future(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Promise {
 public:
  Promise();
  Future<T> future();  // once
  // Completing twice is ignored. Any thread may NOT call these: use
  // post_to_ui() to come back first.
  void resolve(T value);
  void reject(std::exception_ptr error);
  bool completed() const;

 private:
  std::shared_ptr<detail::State<T>> state_;
};

// Already-completed futures (their continuations still run from the loop).
template <class T>
Future<T> make_ready(T value);
template <class T>
Future<T> make_failed(std::exception_ptr error);

// Runs work on a background thread (a small shared pool) and completes on the
// UI thread with its result or exception.
template <class T>
Future<T> run_in_background(std::function<T()> work);

// ---- clocks and timers ----------------------------------------------------

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  virtual std::chrono::system_clock::time_point system_now() const = 0;
};
Clock& system_clock();  // the real one

// A cancellable timer; destroying the handle does not cancel.
class TimerHandle {
 public:
  virtual ~TimerHandle() = default;
  virtual void cancel() = 0;
  virtual bool active() const = 0;
};

class Timers {
 public:
  virtual ~Timers() = default;
  // once after delay / every period (GLib ms timeouts on the real one).
  // fn's exceptions go to the dispatcher handler.
  virtual std::shared_ptr<TimerHandle> after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  virtual std::shared_ptr<TimerHandle> every(std::chrono::milliseconds period, std::function<void()> fn) = 0;
};
Timers& main_loop_timers();  // the real one, on the UI context

// Our idle and timeout wrappers: they catch and report every exception
// (glibmm would send it to its one shared handler list).
void idle(std::function<void()> fn, int priority = 200 /* G_PRIORITY_DEFAULT_IDLE */);

// Test clock and timers: time moves only by advance(), which runs due timers
// in order on the calling thread.
class FakeClock final : public Clock, public Timers {
 public:
  FakeClock();
  ~FakeClock() override;
  std::chrono::steady_clock::time_point steady_now() const override;
  std::chrono::system_clock::time_point system_now() const override;
  std::shared_ptr<TimerHandle> after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  std::shared_ptr<TimerHandle> every(std::chrono::milliseconds period, std::function<void()> fn) override;
  void advance(std::chrono::milliseconds by);
  void set_system(std::chrono::system_clock::time_point t);
  size_t pending() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine

#include "engine/async_impl.h"  // templates
