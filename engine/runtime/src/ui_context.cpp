// The UI context and the ways back onto it: idle sources attached to the
// recorded context, never g_main_context_invoke (which may run the callback on
// the calling thread when it can acquire the context).
#include <glib.h>
#include <glibmm/exceptionhandler.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "engine/async.h"

namespace engine {
namespace {

std::atomic<GMainContext*> g_ui_context{nullptr};
std::atomic<std::thread::id> g_ui_thread{};

GMainContext* ui_context() {
  GMainContext* c = g_ui_context.load(std::memory_order_acquire);
  return c ? c : g_main_context_default();
}

struct Call {
  std::function<void()> fn;
};

gboolean run_call(gpointer data) {
  auto* call = static_cast<Call*>(data);
  try {
    call->fn();
  } catch (...) {
    report_uncaught(std::current_exception());
  }
  return G_SOURCE_REMOVE;
}

void free_call(gpointer data) { delete static_cast<Call*>(data); }

void attach_idle(std::function<void()> fn, int priority) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, priority);
  g_source_set_callback(source, run_call, new Call{std::move(fn)}, free_call);
  g_source_attach(source, ui_context());
  g_source_unref(source);
}

// A few threads for run_in_background, started on first use. The pool is
// never destroyed: a task may still be running while the process exits.
class Pool {
 public:
  explicit Pool(unsigned n) {
    for (unsigned i = 0; i < n; ++i) std::thread([this] { serve(); }).detach();
  }
  void push(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }

 private:
  void serve() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !tasks_.empty(); });
        fn = std::move(tasks_.front());
        tasks_.pop_front();
      }
      try {
        fn();
      } catch (...) {
        // run_in_background's task catches its own; anything else has nowhere to go.
      }
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace

void init_ui_context() {
  GMainContext* c = g_main_context_ref_thread_default();
  GMainContext* old = g_ui_context.exchange(c, std::memory_order_acq_rel);
  if (old) g_main_context_unref(old);
  g_ui_thread.store(std::this_thread::get_id());
  static bool handler_installed = [] {
    // glibmm hands exceptions escaping its slots to this list; route them to
    // the dispatcher handler instead of its default abort.
    Glib::add_exception_handler([] {
      try {
        throw;
      } catch (...) {
        report_uncaught(std::current_exception());
      }
    });
    return true;
  }();
  (void)handler_installed;
}

bool on_ui_thread() { return g_ui_thread.load() == std::this_thread::get_id(); }

void post_to_ui(std::function<void()> fn) { attach_idle(std::move(fn), G_PRIORITY_DEFAULT); }

void idle(std::function<void()> fn, int priority) { attach_idle(std::move(fn), priority); }

namespace detail {

void schedule(std::function<void()> fn) { attach_idle(std::move(fn), G_PRIORITY_DEFAULT); }

void run_on_pool(std::function<void()> fn) {
  static Pool* pool = new Pool(2);
  pool->push(std::move(fn));
}

GMainContext* ui_main_context() { return ui_context(); }

}  // namespace detail
}  // namespace engine
