// Clears a copied secret from the clipboard 30 s after the copy, when the
// clipboard still holds it. It has no timer of its own: the signed-in shell's
// tick (or, while no shell exists, the application's) calls tick(). Due times
// are steady-clock times, so a clock change cannot postpone the clearing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "engine/async.h"
#include "secret/secret_text.h"

namespace zenquil {

class ClipboardGuard {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds kClearAfter{30};

  struct Ops {
    std::function<TimePoint()> clock;
    std::function<engine::Future<engine::Unit>(const SecretText& text)> write;
    // The clipboard's plain text, or none when it holds no text.
    std::function<engine::Future<std::optional<SecretText>>()> read;
    std::function<engine::Future<engine::Unit>()> clear;
  };

  explicit ClipboardGuard(Ops ops) : ops_(std::move(ops)) {}

  // Remembers the text and its due time, then writes it; a failed write
  // reaches the caller (the text stays remembered).
  engine::Future<engine::Unit> copy(const SecretText& text);
  engine::Future<engine::Unit> tick();

  bool holding() const { return copied_.has_value(); }

 private:
  Ops ops_;
  std::optional<SecretText> copied_;
  std::optional<TimePoint> due_;
  uint64_t generation_ = 0;  // a copy during a tick's read wins over that tick
};

// CLIPBOARD only (never PRIMARY), never handed to a clipboard manager, and
// marked as a secret for the managers that read x-kde-passwordManagerHint; the
// clock is the steady clock of `clock`.
ClipboardGuard::Ops gtkClipboardOps(const engine::Clock& clock);

}  // namespace zenquil
