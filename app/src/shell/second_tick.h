// The 1 s tick that drives the auto-lock and the clipboard guard: the router's
// while signed out, the shell's while signed in. It runs on engine::Timers (the
// main loop's, or a test's FakeClock); an exception from one tick is reported
// under the caller's library and context, and the next tick still comes.
#pragma once

#include <functional>
#include <memory>

#include "engine/async.h"

namespace zenquil {

class SecondTick {
 public:
  SecondTick() = default;
  ~SecondTick() { stop(); }
  SecondTick(const SecondTick&) = delete;
  SecondTick& operator=(const SecondTick&) = delete;

  void start(engine::Timers& timers, const char* library, const char* context, std::function<void()> tick);
  void stop();
  bool armed() const { return handle_ && handle_->active(); }

 private:
  std::shared_ptr<engine::TimerHandle> handle_;
};

}  // namespace zenquil
