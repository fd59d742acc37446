/*
 * Runs a callback once a second through engine::guard; start cancels the previous timer first, so
 * at most one runs, and stop may be called repeatedly.
 */
#include "shell/second_tick.h"

#include <chrono>

#include "engine/errors.h"

namespace zenquil {

void SecondTick::start(engine::Timers& timers, const char* library, const char* context, std::function<void()> tick) {
  stop();
  handle_ = timers.every(std::chrono::seconds(1),
                         [library, context, tick = std::move(tick)] { engine::guard(library, context, tick); });
}

void SecondTick::stop() {
  if (handle_) handle_->cancel();
  handle_.reset();
}

}  // namespace zenquil
