#include "ui_kit/theme/tokens/dataviz.h"

#include <algorithm>

namespace quorvel {

std::vector<Argb> lerpColorList(const std::vector<Argb>& a, const std::vector<Argb>& b, double t) {
  std::vector<Argb> out(std::min(a.size(), b.size()));
  for (size_t i = 0; i < out.size(); ++i) out[i] = color::lerp(a[i], b[i], t);
  return out;
}

const QuorvelDataViz& QuorvelDataViz::dark() {
  static const auto instance = [] {
    auto d = std::make_shared<QuorvelDataViz>();
    d->positiveBg = 0xFF0D2A1C;
    d->positiveFg = 0xFF6FDDA7;
    d->negativeBg = 0xFF2E1214;
    d->negativeFg = 0xFFFFA3A5;
    d->intensityRamp = {0x334D9BFF, 0x732DD4BF, 0x99E8D44D, 0xC2FF9F43, 0xEBFF7B7E};
    return std::shared_ptr<const QuorvelDataViz>(d);
  }();
  return *instance;
}

const QuorvelDataViz& QuorvelDataViz::light() {
  static const auto instance = [] {
    auto d = std::make_shared<QuorvelDataViz>();
    d->positiveBg = 0xFFE6F7EE;
    d->positiveFg = 0xFF0F5C38;
    d->negativeBg = 0xFFFFEDED;
    d->negativeFg = 0xFF9A1F24;
    d->intensityRamp = {0x2E1F82FA, 0x6B0D9488, 0x94A68A00, 0xBDD46B08, 0xE6D13438};
    return std::shared_ptr<const QuorvelDataViz>(d);
  }();
  return *instance;
}

std::shared_ptr<const QuorvelDataViz> QuorvelDataViz::lerpWith(const QuorvelDataViz& o, double t) const {
  auto d = std::make_shared<QuorvelDataViz>();
  d->positiveBg = color::lerp(positiveBg, o.positiveBg, t);
  d->positiveFg = color::lerp(positiveFg, o.positiveFg, t);
  d->negativeBg = color::lerp(negativeBg, o.negativeBg, t);
  d->negativeFg = color::lerp(negativeFg, o.negativeFg, t);
  d->intensityRamp = lerpColorList(intensityRamp, o.intensityRamp, t);
  return d;
}

const ChartPalette& ChartPalette::dark() {
  static const auto instance = [] {
    auto p = std::make_shared<ChartPalette>();
    p->categorical = {0xFF7C8AB6, 0xFFD6CF8F, 0xFFD0B3D0, 0xFF7E924F, 0xFF8DB8CE, 0xFFD9A8B4, 0xFF76AAB2, 0xFFC2BEB7};
    p->sequential = {0xFF2B3557, 0xFF4A5785, 0xFF6A79AA, 0xFF9AA6CC, 0xFFC9D0E6};
    p->diverging = {0xFF7C8AB6, 0xFF4A5785, 0xFF333333, 0xFF6E6838, 0xFFD6CF8F};
    p->grid = 0xFF1F1F1F;
    p->axisText = 0xFF8A8A8A;
    p->neutralSeries = 0xFF525252;
    p->baseline = 0xFF8A8A8A;
    p->accentSeries = 0xFF4D9BFF;
    p->warningSeries = 0xFFF5A623;
    p->dangerSeries = 0xFFE5484D;
    p->criticalSeries = 0xFFF472B6;
    return std::shared_ptr<const ChartPalette>(p);
  }();
  return *instance;
}

const ChartPalette& ChartPalette::light() {
  static const auto instance = [] {
    auto p = std::make_shared<ChartPalette>();
    p->categorical = {0xFF2A3D79, 0xFF938825, 0xFF8D498D, 0xFF4C5B29, 0xFF2A6684, 0xFF783647, 0xFF2C5963, 0xFF766F60};
    p->sequential = {0xFFC9D0E6, 0xFF9AA6CC, 0xFF6474A6, 0xFF2A3D79, 0xFF1C2A55};
    p->diverging = {0xFF2A3D79, 0xFF9AA6CC, 0xFFE5E5E5, 0xFFD2CB8E, 0xFF938825};
    p->grid = 0xFFEDEDED;
    p->axisText = 0xFF6B6B6B;
    p->neutralSeries = 0xFFA3A3A3;
    p->baseline = 0xFF737373;
    p->accentSeries = 0xFF0070F3;
    p->warningSeries = 0xFFF5A623;
    p->dangerSeries = 0xFFE5484D;
    p->criticalSeries = 0xFFC0267A;
    return std::shared_ptr<const ChartPalette>(p);
  }();
  return *instance;
}

std::shared_ptr<const ChartPalette> ChartPalette::lerpWith(const ChartPalette& o, double t) const {
  auto p = std::make_shared<ChartPalette>();
  p->categorical = lerpColorList(categorical, o.categorical, t);
  p->sequential = lerpColorList(sequential, o.sequential, t);
  p->diverging = lerpColorList(diverging, o.diverging, t);
  p->grid = color::lerp(grid, o.grid, t);
  p->axisText = color::lerp(axisText, o.axisText, t);
  p->fillOpacity = lerpDouble(fillOpacity, o.fillOpacity, t);
  p->neutralSeries = color::lerp(neutralSeries, o.neutralSeries, t);
  p->baseline = color::lerp(baseline, o.baseline, t);
  p->accentSeries = color::lerp(accentSeries, o.accentSeries, t);
  p->warningSeries = color::lerp(warningSeries, o.warningSeries, t);
  p->dangerSeries = color::lerp(dangerSeries, o.dangerSeries, t);
  p->criticalSeries = color::lerp(criticalSeries, o.criticalSeries, t);
  return p;
}

}  // namespace quorvel
