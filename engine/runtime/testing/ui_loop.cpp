#include "engine_testing/ui_loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "engine/async.h"

namespace engine::testing {

bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  GMainContext* c = g_main_context_default();
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return pred();
    // Non-blocking with a short sleep, so a reply posted from a worker is seen
    // promptly without relying on a wake-up.
    if (!g_main_context_iteration(c, FALSE)) g_usleep(200);
  }
  return true;
}

void pump_pending() {
  GMainContext* c = g_main_context_default();
  g_main_context_iteration(c, FALSE);
  while (g_main_context_pending(c)) g_main_context_iteration(c, FALSE);
}

}  // namespace engine::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  engine::init_ui_context();
  return RUN_ALL_TESTS();
}
