#pragma once
// Data-visualisation colours and the chart palette (offered to screens; no kit component draws them).
#include <vector>

#include "ui_kit/theme/extension.h"

namespace quorvel {

// Pairwise up to the shorter list's length.
std::vector<Argb> lerpColorList(const std::vector<Argb>& a, const std::vector<Argb>& b, double t);

struct QuorvelDataViz final : Extension<QuorvelDataViz> {
  Argb positiveBg = 0, positiveFg = 0, negativeBg = 0, negativeFg = 0;
  std::vector<Argb> intensityRamp;

  static const QuorvelDataViz& dark();
  static const QuorvelDataViz& light();
  std::shared_ptr<const QuorvelDataViz> lerpWith(const QuorvelDataViz& other, double t) const;
};

struct ChartPalette final : Extension<ChartPalette> {
  std::vector<Argb> categorical, sequential, diverging;
  Argb grid = 0, axisText = 0;
  double fillOpacity = 0.16;
  Argb neutralSeries = 0, baseline = 0, accentSeries = 0, warningSeries = 0, dangerSeries = 0, criticalSeries = 0;

  static const ChartPalette& dark();
  static const ChartPalette& light();
  std::shared_ptr<const ChartPalette> lerpWith(const ChartPalette& other, double t) const;
};

}  // namespace quorvel
