#include "ui_kit/theme/context.h"

namespace quorvel {

namespace {
template <class T>
const T& extensionOr(const QuorvelThemeData* theme, const T& fallback) {
  const T* found = theme != nullptr ? theme->ext<T>() : nullptr;
  return found != nullptr ? *found : fallback;
}
}  // namespace

const QuorvelColors& tColors(const QuorvelThemeData* theme) { return extensionOr(theme, QuorvelColors::dark()); }
const QuorvelSpacing& tSpace(const QuorvelThemeData* theme) { return extensionOr(theme, QuorvelSpacing::constant()); }
const QuorvelRadii& tRadii(const QuorvelThemeData* theme) { return extensionOr(theme, QuorvelRadii::constant()); }

std::shared_ptr<const QuorvelTypography> quorvelTypography(const QuorvelThemeData* theme) {
  if (theme != nullptr) {
    if (const auto* typography = theme->ext<QuorvelTypography>()) return typography->self();
    if (const auto* styles = theme->ext<QuorvelTextStyles>())
      return std::make_shared<QuorvelTypography>(styles->self());
  }
  return QuorvelTypography::forColors(0xFFFFFFFF);
}

}  // namespace quorvel
