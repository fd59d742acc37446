#pragma once
// Spacing scale, fixed sizes and corner radii; one constant each for both brightnesses.
#include "ui_kit/theme/extension.h"

namespace quorvel {

// The formatter does not settle on one layout of this list.
// clang-format off
#define QUORVEL_SPACING_TOKENS(X)                                                                      \
  X(s0, 0) X(s1, 2) X(s2, 4) X(s3, 8) X(s4, 12) X(s5, 16) X(s6, 24) X(s7, 32) X(s8, 40) X(s9, 48)      \
  X(s10, 64) X(topBarHeight, 56) X(sidePanelWidth, 240) X(rowHeight, 48) X(iconSm, 16) X(iconMd, 24)   \
  X(iconLg, 32) X(panelWidth, 320) X(avatarSm, 36) X(avatarMd, 48) X(avatarLg, 64) X(controlSm, 28)    \
  X(controlMd, 32) X(controlLg, 40) X(hitTarget, 44)
// clang-format on

struct QuorvelSpacing final : Extension<QuorvelSpacing> {
#define QUORVEL_SPACING_FIELD(name, value) double name = value;
  QUORVEL_SPACING_TOKENS(QUORVEL_SPACING_FIELD)
#undef QUORVEL_SPACING_FIELD

  static const QuorvelSpacing& constant();
  std::shared_ptr<const QuorvelSpacing> lerpWith(const QuorvelSpacing& other, double t) const;
};

// The same circular radius at all four corners.
struct BorderRadius {
  double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
  static BorderRadius circular(double r) { return {r, r, r, r}; }
  bool operator==(const BorderRadius&) const = default;
};

struct QuorvelRadii final : Extension<QuorvelRadii> {
  double xs = 4, sm = 6, md = 8, lg = 12, xl = 16, full = 999;

  static const QuorvelRadii& constant();
  BorderRadius xsBr() const { return BorderRadius::circular(xs); }
  BorderRadius smBr() const { return BorderRadius::circular(sm); }
  BorderRadius lgBr() const { return BorderRadius::circular(lg); }
  std::shared_ptr<const QuorvelRadii> lerpWith(const QuorvelRadii& other, double t) const;
};

}  // namespace quorvel
