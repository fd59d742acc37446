#pragma once
// Status tones (colours plus a glyph) and the glyph-less colour sets; data offered to screens.
#include <string>

#include "ui_kit/theme/extension.h"

namespace quorvel {

#define QUORVEL_TONE_GLYPHS(X) \
  X(dot)                       \
  X(dotHollow)                 \
  X(dotHalf)                   \
  X(info) X(triangle) X(circleX) X(bolt) X(circle) X(arrowUpCircle) X(checkCircle) X(slashCircle) X(spinner) X(diamond)

enum class QuorvelToneGlyph {
#define QUORVEL_GLYPH_ENUM(name) name,
  QUORVEL_TONE_GLYPHS(QUORVEL_GLYPH_ENUM)
#undef QUORVEL_GLYPH_ENUM
};

// "QuorvelToneGlyph.<member>".
std::string toString(QuorvelToneGlyph glyph);

struct QuorvelTone {
  Argb background = 0, foreground = 0, border = 0;
  QuorvelToneGlyph glyph = QuorvelToneGlyph::dot;
  bool firstFlag = false, secondFlag = false;

  // Colours blend; glyph and flags are the other tone's from t ≥ 0.5 and when t is NaN.
  QuorvelTone lerp(const QuorvelTone& other, double t) const;
  bool operator==(const QuorvelTone&) const = default;
};

struct SeverityColorSet {
  Argb background = 0, foreground = 0, border = 0;
  SeverityColorSet lerp(const SeverityColorSet& other, double t) const;
  bool operator==(const SeverityColorSet&) const = default;
};

#define QUORVEL_SEVERITY_NAMES(X) X(neutral) X(low) X(info) X(warning) X(error) X(critical)
#define QUORVEL_STATUS_NAMES(X) \
  X(active) X(regressed) X(resolved) X(ignored) X(healthy) X(degraded) X(down) X(noData) X(running)
#define QUORVEL_ENVIRONMENT_NAMES(X) X(production) X(staging) X(development) X(preview) X(local)

#define QUORVEL_DECLARE_SET(Name, NAMES, Member)                             \
  struct Name final : Extension<Name> {                                      \
    NAMES(QUORVEL_SET_MEMBER_##Member)                                       \
    static const Name& dark();                                               \
    static const Name& light();                                              \
    std::shared_ptr<const Name> lerpWith(const Name& other, double t) const; \
  };
#define QUORVEL_SET_MEMBER_tone(n) QuorvelTone n;
#define QUORVEL_SET_MEMBER_set(n) SeverityColorSet n;

QUORVEL_DECLARE_SET(SeverityTones, QUORVEL_SEVERITY_NAMES, tone)
QUORVEL_DECLARE_SET(StatusTones, QUORVEL_STATUS_NAMES, tone)
QUORVEL_DECLARE_SET(EnvironmentTones, QUORVEL_ENVIRONMENT_NAMES, tone)
QUORVEL_DECLARE_SET(SeverityTheme, QUORVEL_SEVERITY_NAMES, set)
QUORVEL_DECLARE_SET(StatusTheme, QUORVEL_STATUS_NAMES, set)

#undef QUORVEL_DECLARE_SET

}  // namespace quorvel
