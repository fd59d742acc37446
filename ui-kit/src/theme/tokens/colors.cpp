#include "ui_kit/theme/tokens/colors.h"

namespace quorvel {

namespace {
QuorvelColors makeLight() {
  QuorvelColors c;
#define QUORVEL_COLOR_LIGHT(name, dark, light) c.name = light;
  QUORVEL_COLOR_TOKENS(QUORVEL_COLOR_LIGHT)
#undef QUORVEL_COLOR_LIGHT
  return c;
}
}  // namespace

const QuorvelColors& QuorvelColors::dark() {
  static const auto instance = std::make_shared<const QuorvelColors>();
  return *instance;
}

const QuorvelColors& QuorvelColors::light() {
  static const auto instance = std::make_shared<const QuorvelColors>(makeLight());
  return *instance;
}

QuorvelColors QuorvelColors::copyWith(const Patch& patch) const {
  QuorvelColors c = *this;
#define QUORVEL_COLOR_APPLY(name, dark, light) \
  if (patch.name) c.name = *patch.name;
  QUORVEL_COLOR_TOKENS(QUORVEL_COLOR_APPLY)
#undef QUORVEL_COLOR_APPLY
  return c;
}

std::shared_ptr<const QuorvelColors> QuorvelColors::lerpWith(const QuorvelColors& o, double t) const {
  auto c = std::make_shared<QuorvelColors>();
#define QUORVEL_COLOR_LERP(name, dark, light) c->name = color::lerp(name, o.name, t);
  QUORVEL_COLOR_TOKENS(QUORVEL_COLOR_LERP)
#undef QUORVEL_COLOR_LERP
  return c;
}

bool QuorvelColors::operator==(const QuorvelColors& o) const {
#define QUORVEL_COLOR_EQ(name, dark, light) \
  if (name != o.name) return false;
  QUORVEL_COLOR_TOKENS(QUORVEL_COLOR_EQ)
#undef QUORVEL_COLOR_EQ
  return true;
}

}  // namespace quorvel
