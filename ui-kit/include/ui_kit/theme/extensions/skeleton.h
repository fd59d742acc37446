#pragma once
// Configuration of the loading-skeleton effect the theme installs (no screen shows a skeleton).
#include "ui_kit/theme/extension.h"

namespace quorvel {

struct Alignment {
  double x = 0, y = 0;  // −1 and 1 are the edges, 0 the middle
  bool operator==(const Alignment&) const = default;
};

struct SkeletonConfig final : Extension<SkeletonConfig> {
  Argb baseColor = 0, highlightColor = 0;
  int periodMs = 1200;
  Alignment gradientBegin{-1, -0.3}, gradientEnd{1, 0.3};
  bool clampBeyondEnds = true;
  double textRadiusOfLineHeight = 0.5;
  int switchAnimationMs = 300;
  bool linearCurves = true;

  std::shared_ptr<const SkeletonConfig> lerpWith(const SkeletonConfig& other, double t) const;
};

}  // namespace quorvel
