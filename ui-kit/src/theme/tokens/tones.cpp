#include "ui_kit/theme/tokens/tones.h"

namespace quorvel {

std::string toString(QuorvelToneGlyph glyph) {
  switch (glyph) {
#define QUORVEL_GLYPH_NAME(name) \
  case QuorvelToneGlyph::name: return "QuorvelToneGlyph." #name;
    QUORVEL_TONE_GLYPHS(QUORVEL_GLYPH_NAME)
#undef QUORVEL_GLYPH_NAME
  }
  return "QuorvelToneGlyph.dot";
}

QuorvelTone QuorvelTone::lerp(const QuorvelTone& o, double t) const {
  const QuorvelTone& discrete = t < 0.5 ? *this : o;  // NaN < 0.5 is false: the other tone's
  return {color::lerp(background, o.background, t),
          color::lerp(foreground, o.foreground, t),
          color::lerp(border, o.border, t),
          discrete.glyph,
          discrete.firstFlag,
          discrete.secondFlag};
}

SeverityColorSet SeverityColorSet::lerp(const SeverityColorSet& o, double t) const {
  return {color::lerp(background, o.background, t), color::lerp(foreground, o.foreground, t),
          color::lerp(border, o.border, t)};
}

namespace {
using G = QuorvelToneGlyph;
QuorvelTone tone(Argb bg, Argb fg, Argb border, G glyph, bool second = false) {
  return {bg, fg, border, glyph, false, second};
}
SeverityColorSet colors(const QuorvelTone& t) { return {t.background, t.foreground, t.border}; }

}  // namespace

#define QUORVEL_LERP_MEMBER(n) out->n = n.lerp(o.n, t);
#define QUORVEL_DEFINE_LERP(Name, NAMES)                                      \
  std::shared_ptr<const Name> Name::lerpWith(const Name& o, double t) const { \
    auto out = std::make_shared<Name>();                                      \
    NAMES(QUORVEL_LERP_MEMBER)                                                \
    return out;                                                               \
  }
QUORVEL_DEFINE_LERP(SeverityTones, QUORVEL_SEVERITY_NAMES)
QUORVEL_DEFINE_LERP(StatusTones, QUORVEL_STATUS_NAMES)
QUORVEL_DEFINE_LERP(EnvironmentTones, QUORVEL_ENVIRONMENT_NAMES)
QUORVEL_DEFINE_LERP(SeverityTheme, QUORVEL_SEVERITY_NAMES)
QUORVEL_DEFINE_LERP(StatusTheme, QUORVEL_STATUS_NAMES)
#undef QUORVEL_DEFINE_LERP
#undef QUORVEL_LERP_MEMBER

namespace {
SeverityTones severityTones(bool dark) {
  SeverityTones s;
  if (dark) {
    s.neutral = tone(0xFF111111, 0xFF8A8A8A, 0xFF262626, G::dotHollow);
    s.low = tone(0xFF1C1C1C, 0xFFA3A3A3, 0xFF404040, G::dot);
    s.info = tone(0xFF0A1A33, 0xFF4D9BFF, 0xFF0B3A7A, G::info);
    s.warning = tone(0xFF241703, 0xFFF7B541, 0xFF4A2C00, G::triangle);
    s.error = tone(0xFF2A0F11, 0xFFFF7B7E, 0xFF5C1518, G::circleX);
    s.critical = tone(0xFF26081A, 0xFFF472B6, 0xFF26081A, G::bolt);
  } else {
    s.neutral = tone(0xFFF4F4F4, 0xFF6B6B6B, 0xFFE5E5E5, G::dotHollow);
    s.low = tone(0xFFEDEDED, 0xFF525252, 0xFFD4D4D4, G::dot);
    s.info = tone(0xFFEFF6FF, 0xFF0062D6, 0xFFBCD7FF, G::info);
    s.warning = tone(0xFFFFF8EB, 0xFF9A5B00, 0xFFFFDD99, G::triangle);
    s.error = tone(0xFFFFF2F2, 0xFFC42B30, 0xFFFFC9CA, G::circleX);
    s.critical = tone(0xFFFFF0F8, 0xFFA01F67, 0xFFFFF0F8, G::bolt);
  }
  return s;
}

StatusTones statusTones(bool dark) {
  StatusTones s;
  if (dark) {
    s.active = tone(0xFF0A1A33, 0xFF4D9BFF, 0xFF0B3A7A, G::circle);
    s.regressed = tone(0xFF2A0F11, 0xFFFF7B7E, 0xFF5C1518, G::arrowUpCircle);
    s.resolved = tone(0xFF061F14, 0xFF3DD68C, 0xFF0B3B25, G::checkCircle);
    s.ignored = tone(0xFF1C1C1C, 0xFFA3A3A3, 0xFF262626, G::slashCircle);
    s.healthy = tone(0xFF061F14, 0xFF3DD68C, 0xFF0B3B25, G::dot);
    s.degraded = tone(0xFF241703, 0xFFF7B541, 0xFF4A2C00, G::dot);
    s.down = tone(0xFF2A0F11, 0xFFFF7B7E, 0xFF5C1518, G::dot);
    s.noData = tone(0xFF1C1C1C, 0xFFA3A3A3, 0xFF262626, G::dotHollow);
    s.running = tone(0xFF0A1A33, 0xFF4D9BFF, 0xFF0B3A7A, G::spinner);
  } else {
    s.active = tone(0xFFEFF6FF, 0xFF0062D6, 0xFFBCD7FF, G::circle);
    s.regressed = tone(0xFFFFF2F2, 0xFFC42B30, 0xFFFFC9CA, G::arrowUpCircle);
    s.resolved = tone(0xFFEDFCF4, 0xFF157A4A, 0xFFA6ECC8, G::checkCircle);
    s.ignored = tone(0xFFF4F4F4, 0xFF525252, 0xFFE5E5E5, G::slashCircle);
    s.healthy = tone(0xFFEDFCF4, 0xFF157A4A, 0xFFA6ECC8, G::dot);
    s.degraded = tone(0xFFFFF8EB, 0xFF9A5B00, 0xFFFFDD99, G::dot);
    s.down = tone(0xFFFFF2F2, 0xFFC42B30, 0xFFFFC9CA, G::dot);
    s.noData = tone(0xFFF4F4F4, 0xFF525252, 0xFFE5E5E5, G::dotHollow);
    s.running = tone(0xFFEFF6FF, 0xFF0062D6, 0xFFBCD7FF, G::spinner);
  }
  return s;
}

EnvironmentTones environmentTones(bool dark) {
  EnvironmentTones s;
  if (dark) {
    s.production = tone(0xFF05211F, 0xFF2DD4BF, 0xFF0B3F3B, G::dot);
    s.staging = tone(0xFF1E0933, 0xFFD3A1FF, 0xFF3B1163, G::dotHalf);
    s.development = tone(0xFF1C1C1C, 0xFFA3A3A3, 0xFF404040, G::dotHollow);
    s.preview = tone(0xFF111111, 0xFFA3A3A3, 0xFF404040, G::diamond, true);
    s.local = tone(0xFF1C1C1C, 0xFFA3A3A3, 0xFF262626, G::dotHollow);
  } else {
    s.production = tone(0xFFEDFCF9, 0xFF0F766E, 0xFF9FEEDF, G::dot);
    s.staging = tone(0xFFFAF3FF, 0xFF7E22CE, 0xFFE6C8FF, G::dotHalf);
    s.development = tone(0xFFF4F4F4, 0xFF525252, 0xFFD4D4D4, G::dotHollow);
    s.preview = tone(0xFFFFFFFF, 0xFF525252, 0xFFD4D4D4, G::diamond, true);
    s.local = tone(0xFFF4F4F4, 0xFF525252, 0xFFE5E5E5, G::dotHollow);
  }
  return s;
}

SeverityTheme severityTheme(bool dark) {
  SeverityTones t = severityTones(dark);
  SeverityTheme s;
#define QUORVEL_COPY_SET(n) s.n = colors(t.n);
  QUORVEL_SEVERITY_NAMES(QUORVEL_COPY_SET)
#undef QUORVEL_COPY_SET
  s.critical = dark ? SeverityColorSet{0xFFC0267A, 0xFFFFFFFF, 0xFFDB3E95}
                    : SeverityColorSet{0xFFC0267A, 0xFFFFFFFF, 0xFFC0267A};
  return s;
}

StatusTheme statusTheme(bool dark) {
  StatusTones t = statusTones(dark);
  StatusTheme s;
#define QUORVEL_COPY_SET(n) s.n = colors(t.n);
  QUORVEL_STATUS_NAMES(QUORVEL_COPY_SET)
#undef QUORVEL_COPY_SET
  return s;
}

template <class T, T (*make)(bool), bool dark>
const T& constantOf() {
  static const auto instance = std::make_shared<const T>(make(dark));
  return *instance;
}
}  // namespace

const SeverityTones& SeverityTones::dark() { return constantOf<SeverityTones, severityTones, true>(); }
const SeverityTones& SeverityTones::light() { return constantOf<SeverityTones, severityTones, false>(); }
const StatusTones& StatusTones::dark() { return constantOf<StatusTones, statusTones, true>(); }
const StatusTones& StatusTones::light() { return constantOf<StatusTones, statusTones, false>(); }
const EnvironmentTones& EnvironmentTones::dark() { return constantOf<EnvironmentTones, environmentTones, true>(); }
const EnvironmentTones& EnvironmentTones::light() { return constantOf<EnvironmentTones, environmentTones, false>(); }
const SeverityTheme& SeverityTheme::dark() { return constantOf<SeverityTheme, severityTheme, true>(); }
const SeverityTheme& SeverityTheme::light() { return constantOf<SeverityTheme, severityTheme, false>(); }
const StatusTheme& StatusTheme::dark() { return constantOf<StatusTheme, statusTheme, true>(); }
const StatusTheme& StatusTheme::light() { return constantOf<StatusTheme, statusTheme, false>(); }

}  // namespace quorvel
