#include "ui_kit/theme/tokens/elevation.h"

#include <algorithm>
#include <cmath>

#include "ui_kit/theme/css_text.h"

namespace quorvel {

BoxShadow BoxShadow::scale(double f) const { return {color, dx * f, dy * f, blur * f, spread * f}; }

BoxShadow BoxShadow::lerp(const BoxShadow& a, const BoxShadow& b, double t) {
  return {color::lerp(a.color, b.color, t), lerpDouble(a.dx, b.dx, t), lerpDouble(a.dy, b.dy, t),
          std::max(0.0, lerpDouble(a.blur, b.blur, t)), lerpDouble(a.spread, b.spread, t)};
}

std::vector<BoxShadow> BoxShadow::lerpList(const std::vector<BoxShadow>& a, const std::vector<BoxShadow>& b, double t) {
  std::vector<BoxShadow> out;
  size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) out.push_back(lerp(a[i], b[i], t));
  for (size_t i = common; i < a.size(); ++i) out.push_back(a[i].scale(1.0 - t));
  for (size_t i = common; i < b.size(); ++i) out.push_back(b[i].scale(t));
  return out;
}

std::string cssShadows(const std::vector<BoxShadow>& shadows) {
  if (shadows.empty()) return "none";
  std::string s;
  for (const auto& sh : shadows) {
    if (!s.empty()) s += ", ";
    // GTK rejects a negative blur radius.
    s += css::px(sh.dx) + " " + css::px(sh.dy) + " " + css::px(std::max(0.0, std::isnan(sh.blur) ? 0.0 : sh.blur)) +
         " " + css::px(sh.spread) + " " + css::colorText(sh.color);
  }
  return s;
}

const QuorvelElevation& QuorvelElevation::dark() {
  static const auto instance = [] {
    auto e = std::make_shared<QuorvelElevation>();
    e->level1 = {{0x80000000, 0, 1, 2, 0}};
    e->level2 = {{0x80000000, 0, 8, 24, 0}};
    e->level3 = {{0x99000000, 0, 16, 48, 0}};
    e->level4 = {{0xB2000000, 0, 24, 72, 0}};
    e->highlight = 0x0DFFFFFF;
    return std::shared_ptr<const QuorvelElevation>(e);
  }();
  return *instance;
}

const QuorvelElevation& QuorvelElevation::light() {
  static const auto instance = [] {
    auto e = std::make_shared<QuorvelElevation>();
    e->level1 = {{0x0D000000, 0, 1, 2, 0}, {0x08000000, 0, 1, 1, 0}};
    e->level2 = {{0x14000000, 0, 4, 12, 0}, {0x0F000000, 0, 1, 3, 0}};
    e->level3 = {{0x1F000000, 0, 12, 32, 0}, {0x0F000000, 0, 2, 6, 0}};
    e->level4 = {{0x2E000000, 0, 24, 64, 0}, {0x14000000, 0, 4, 12, 0}};
    e->highlight = 0x00FFFFFF;
    return std::shared_ptr<const QuorvelElevation>(e);
  }();
  return *instance;
}

std::shared_ptr<const QuorvelElevation> QuorvelElevation::lerpWith(const QuorvelElevation& o, double t) const {
  auto e = std::make_shared<QuorvelElevation>();
  e->level0 = BoxShadow::lerpList(level0, o.level0, t);
  e->level1 = BoxShadow::lerpList(level1, o.level1, t);
  e->level2 = BoxShadow::lerpList(level2, o.level2, t);
  e->level3 = BoxShadow::lerpList(level3, o.level3, t);
  e->level4 = BoxShadow::lerpList(level4, o.level4, t);
  e->highlight = color::lerp(highlight, o.highlight, t);
  return e;
}

const QuorvelMotion& QuorvelMotion::constant() {
  static const auto instance = std::make_shared<const QuorvelMotion>();
  return *instance;
}

std::shared_ptr<const QuorvelMotion> QuorvelMotion::lerpWith(const QuorvelMotion& o, double t) const {
  return t >= 0.5 ? o.self() : self();
}

}  // namespace quorvel
