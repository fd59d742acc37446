#include "ui_kit/theme/tokens/spacing.h"

namespace quorvel {

const QuorvelSpacing& QuorvelSpacing::constant() {
  static const auto instance = std::make_shared<const QuorvelSpacing>();
  return *instance;
}

std::shared_ptr<const QuorvelSpacing> QuorvelSpacing::lerpWith(const QuorvelSpacing& o, double t) const {
  auto s = std::make_shared<QuorvelSpacing>();
#define QUORVEL_SPACING_LERP(name, value) s->name = lerpDouble(name, o.name, t);
  QUORVEL_SPACING_TOKENS(QUORVEL_SPACING_LERP)
#undef QUORVEL_SPACING_LERP
  return s;
}

const QuorvelRadii& QuorvelRadii::constant() {
  static const auto instance = std::make_shared<const QuorvelRadii>();
  return *instance;
}

std::shared_ptr<const QuorvelRadii> QuorvelRadii::lerpWith(const QuorvelRadii& o, double t) const {
  auto r = std::make_shared<QuorvelRadii>();
  r->xs = lerpDouble(xs, o.xs, t);
  r->sm = lerpDouble(sm, o.sm, t);
  r->md = lerpDouble(md, o.md, t);
  r->lg = lerpDouble(lg, o.lg, t);
  r->xl = lerpDouble(xl, o.xl, t);
  r->full = lerpDouble(full, o.full, t);
  return r;
}

}  // namespace quorvel
