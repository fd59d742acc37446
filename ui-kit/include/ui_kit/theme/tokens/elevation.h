#pragma once
// Shadow levels and motion durations.
#include <string>
#include <vector>

#include "ui_kit/theme/extension.h"

namespace quorvel {

struct BoxShadow {
  Argb color = 0xFF000000;
  double dx = 0, dy = 0, blur = 0, spread = 0;
  bool operator==(const BoxShadow&) const = default;
  BoxShadow scale(double factor) const;
  static BoxShadow lerp(const BoxShadow& a, const BoxShadow& b, double t);
  // Pairwise over the common length; the longer list's extra shadows fade out (or in) by scaling.
  static std::vector<BoxShadow> lerpList(const std::vector<BoxShadow>& a, const std::vector<BoxShadow>& b, double t);
};

// A CSS box-shadow value ("none" for an empty list), numbers written without the locale.
std::string cssShadows(const std::vector<BoxShadow>& shadows);

struct QuorvelElevation final : Extension<QuorvelElevation> {
  std::vector<BoxShadow> level0, level1, level2, level3, level4;
  Argb highlight = 0x0DFFFFFF;

  static const QuorvelElevation& dark();
  static const QuorvelElevation& light();
  std::shared_ptr<const QuorvelElevation> lerpWith(const QuorvelElevation& other, double t) const;
};

struct QuorvelMotion final : Extension<QuorvelMotion> {
  int shimmerCycleMs = 1200;
  int tooltipDelayMs = 400;

  static const QuorvelMotion& constant();
  // No blending: the other instance from t ≥ 0.5, this one below and when t is NaN.
  std::shared_ptr<const QuorvelMotion> lerpWith(const QuorvelMotion& other, double t) const;
};

}  // namespace quorvel
