#include "ui_kit/theme/tokens/states.h"

namespace quorvel {

std::optional<Argb> QuorvelStates::overlay(const QuorvelColors& c, WidgetStates s) {
  using S = WidgetState;
  if (s.has(S::disabled)) return std::nullopt;
  if (s.has(S::pressed)) return c.statePressed;
  if (s.has(S::dragged)) return c.stateDragged;
  if (s.has(S::hovered)) return c.stateHover;
  if (s.has(S::selected)) return c.stateSelected;
  if (s.has(S::focused)) return Argb{0x00000000};
  return std::nullopt;
}

}  // namespace quorvel
