// Test helpers for code that completes on the GLib main loop.
#pragma once

#include <chrono>
#include <functional>

namespace engine::testing {

// Iterates the UI context until pred() holds or timeout passes; returns pred().
bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// Iterates the UI context until nothing is ready (and at least once).
void pump_pending();

}  // namespace engine::testing
