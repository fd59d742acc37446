// What the UI benchmarks share: the wait for a program's window to map, the
// real core's start-up on the main loop, and waits for painted frames.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "engine/async.h"

namespace ui_bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A connection to the display that sees each new toplevel map (MapNotify of a
// root child, the host issue's first-frame method).
class MapWatch {
 public:
  MapWatch();
  ~MapWatch();
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;
  bool ok() const { return display_ != nullptr; }
  // Waits for the next map; false after timeout_ms.
  bool wait_map(int timeout_ms);
  // Spawns argv[0] with envp (null: this process's), waits for its window to
  // map, then kills it. The seconds from spawn to map, or a negative number
  // when it did not start (-1) or mapped nothing in timeout_ms (-2).
  double spawn_until_mapped(const std::string& program, char* const* envp, int timeout_ms);

 private:
  void* display_ = nullptr;
};

// The median of a sample in milliseconds (0 for none).
double median_ms(std::vector<double> seconds);

// Runs the main loop until done() holds.
inline void pump_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Waits on the main loop for a future; false when it failed.
template <typename T>
bool await(engine::Future<T> f, T* out = nullptr) {
  bool done = false, good = false;
  f.done(
      [&](T v) {
        if (out != nullptr) *out = std::move(v);
        done = good = true;
      },
      [&](std::exception_ptr) { done = true; });
  pump_until([&] { return done; });
  return good;
}

// The UI context and the real core (COBALT_BRIDGE_DIR_REAL), once per process.
bool init_real_core();

// Returns once the widget's frame clock has finished a paint begun after the call.
void wait_painted(GtkWidget* w);

// The widget under w whose name is `name`, or null.
GtkWidget* find_named(GtkWidget* w, const char* name);

}  // namespace ui_bench
