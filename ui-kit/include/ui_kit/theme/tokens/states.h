#pragma once
// Ink overlay colour for a set of interaction states.
#include <initializer_list>
#include <optional>

#include "ui_kit/theme/tokens/colors.h"

namespace quorvel {

enum class WidgetState : unsigned {
  hovered = 1u << 0,
  focused = 1u << 1,
  pressed = 1u << 2,
  dragged = 1u << 3,
  selected = 1u << 4,
  disabled = 1u << 5,
};

class WidgetStates {
 public:
  constexpr WidgetStates() = default;
  constexpr WidgetStates(std::initializer_list<WidgetState> states) {
    for (auto s : states) bits_ |= unsigned(s);
  }
  constexpr bool has(WidgetState s) const { return (bits_ & unsigned(s)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }

 private:
  unsigned bits_ = 0;
};

struct QuorvelStates {
  // First match wins: disabled none, pressed, dragged, hovered, selected, focused transparent, else none.
  static std::optional<Argb> overlay(const QuorvelColors& colors, WidgetStates states);
};

}  // namespace quorvel
