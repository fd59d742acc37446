#include "ui_kit/theme/extensions/text_styles.h"

#include <algorithm>
#include <cmath>

#include "ui_kit/theme/fonts.h"

namespace quorvel {

namespace {
// A value that comes out NaN keeps the receiver's, so no unparsable size reaches the stylesheet.
double lerpKeep(double a, double b, double t) {
  double v = lerpDouble(a, b, t);
  return std::isnan(v) ? a : v;
}

QuorvelTextStyles makeSet(bool dark) {
  QuorvelTextStyles s;
  const Argb main = dark ? 0xFFFAFAFA : 0xFF171717;
#define QUORVEL_TEXT_STYLE_INIT(name, css, fam, size, weight, spacing, height, tnum) \
  s.name = TextStyle{appFontFamilyName(AppFontFamily::fam), size, weight, spacing, height, main, tnum, false, css};
  QUORVEL_TEXT_STYLES(QUORVEL_TEXT_STYLE_INIT)
#undef QUORVEL_TEXT_STYLE_INIT
  s.caption.color = dark ? 0xFF8A8A8A : 0xFF6B6B6B;
  s.captionStrong.color = dark ? 0xFFA3A3A3 : 0xFF525252;
  s.monoSm.color = dark ? 0xFFA3A3A3 : 0xFF525252;
  return s;
}
}  // namespace

TextStyle TextStyle::lerp(const TextStyle& a, const TextStyle& b, double t) {
  const TextStyle& discrete = t < 0.5 ? a : b;
  TextStyle s = discrete;
  s.sizePx = lerpKeep(a.sizePx, b.sizePx, t);
  double w = lerpDouble(a.weight / 100.0, b.weight / 100.0, t);
  s.weight = std::isnan(w) ? a.weight : int(std::lround(std::clamp(w, 1.0, 9.0))) * 100;
  s.letterSpacingPx = lerpKeep(a.letterSpacingPx, b.letterSpacingPx, t);
  s.height = lerpKeep(a.height, b.height, t);
  s.color = color::lerp(a.color, b.color, t);
  return s;
}

const QuorvelTextStyles& QuorvelTextStyles::dark() {
  static const auto instance = std::make_shared<const QuorvelTextStyles>(makeSet(true));
  return *instance;
}

const QuorvelTextStyles& QuorvelTextStyles::light() {
  static const auto instance = std::make_shared<const QuorvelTextStyles>(makeSet(false));
  return *instance;
}

QuorvelTextStyles QuorvelTextStyles::withAppFonts() const {
  QuorvelTextStyles s = *this;
#define QUORVEL_TEXT_STYLE_FONT(name, css, fam, ...) s.name = appFontStyle(AppFontFamily::fam, name);
  QUORVEL_TEXT_STYLES(QUORVEL_TEXT_STYLE_FONT)
#undef QUORVEL_TEXT_STYLE_FONT
  return s;
}

QuorvelTextStyles QuorvelTextStyles::copyWith(const Patch& patch) const {
  QuorvelTextStyles s = *this;
#define QUORVEL_TEXT_STYLE_APPLY(name, ...) \
  if (patch.name) s.name = *patch.name;
  QUORVEL_TEXT_STYLES(QUORVEL_TEXT_STYLE_APPLY)
#undef QUORVEL_TEXT_STYLE_APPLY
  return s;
}

std::shared_ptr<const QuorvelTextStyles> QuorvelTextStyles::lerpWith(const QuorvelTextStyles& o, double t) const {
  auto s = std::make_shared<QuorvelTextStyles>();
#define QUORVEL_TEXT_STYLE_LERP(name, ...) s->name = TextStyle::lerp(name, o.name, t);
  QUORVEL_TEXT_STYLES(QUORVEL_TEXT_STYLE_LERP)
#undef QUORVEL_TEXT_STYLE_LERP
  return s;
}

bool QuorvelTextStyles::operator==(const QuorvelTextStyles& o) const {
#define QUORVEL_TEXT_STYLE_EQ(name, ...) \
  if (!(name == o.name)) return false;
  QUORVEL_TEXT_STYLES(QUORVEL_TEXT_STYLE_EQ)
#undef QUORVEL_TEXT_STYLE_EQ
  return true;
}

QuorvelTextStyles tintedText(const QuorvelTextStyles& styles, const QuorvelColors& c) {
  QuorvelTextStyles s = styles;
  for (TextStyle* st :
       {&s.display, &s.h1, &s.h2, &s.h3, &s.body, &s.bodyStrong, &s.label, &s.metricLg, &s.metricMd, &s.mono})
    st->color = c.fg;
  s.caption.color = c.fgSubtle;
  s.captionStrong.color = c.fgMuted;
  s.monoSm.color = c.fgMuted;
  // micro stays on its constant colour whatever the tokens are (the set's own micro colour).
  return s;
}

std::shared_ptr<const QuorvelTypography> QuorvelTypography::forColors(Argb c) {
  const QuorvelTextStyles& base = color::luminance(c) > 0.5 ? QuorvelTextStyles::dark() : QuorvelTextStyles::light();
  return std::make_shared<QuorvelTypography>(std::make_shared<QuorvelTextStyles>(base.withAppFonts()));
}

TextStyle QuorvelTypography::buttonLabel(const TextStyle& style, std::optional<Argb> c) {
  TextStyle s = style;
  if (c) s.color = *c;
  s.evenLeading = true;
  return s;
}

std::shared_ptr<const QuorvelTypography> QuorvelTypography::lerpWith(const QuorvelTypography& o, double t) const {
  return std::make_shared<QuorvelTypography>(styles->lerpWith(*o.styles, t));
}

}  // namespace quorvel
