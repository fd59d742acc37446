#pragma once
// The 14 text styles, their dark and light colours, the app-font and tint rules, and the typography wrapper.
#include <optional>
#include <string>

#include "ui_kit/theme/tokens/colors.h"

namespace quorvel {

struct TextStyle {
  std::string family;  // empty: inherited
  double sizePx = 14;
  int weight = 400;
  double letterSpacingPx = 0;
  double height = 0;  // line-height factor; 0: the font's own
  Argb color = 0xFF000000;
  bool tabularFigures = false;
  bool evenLeading = false;
  std::string cssClass;  // the generated stylesheet's class for this style, e.g. "t-body"

  double lineHeightPx() const { return sizePx * height; }
  TextStyle withColor(Argb c) const {
    TextStyle s = *this;
    s.color = c;
    return s;
  }
  static TextStyle lerp(const TextStyle& a, const TextStyle& b, double t);
  bool operator==(const TextStyle&) const = default;
};

enum class AppFontFamily { inter, jetBrainsMono };

// X(name, cssClass, family, size, weight, letterSpacing, height, tnum)
#define QUORVEL_TEXT_STYLES(X)                                              \
  X(display, "t-display", inter, 32, 600, -0.704, 1.25, false)              \
  X(h1, "t-h1", inter, 24, 600, -0.432, 1.3333, false)                      \
  X(h2, "t-h2", inter, 18, 600, -0.216, 1.4444, false)                      \
  X(h3, "t-h3", inter, 15, 600, -0.09, 1.4667, false)                       \
  X(body, "t-body", inter, 14, 400, 0, 1.4286, false)                       \
  X(bodyStrong, "t-body-strong", inter, 14, 500, 0, 1.4286, false)          \
  X(label, "t-label", inter, 13, 500, 0, 1.3846, false)                     \
  X(caption, "t-caption", inter, 12, 400, 0.06, 1.3333, false)              \
  X(captionStrong, "t-caption-strong", inter, 12, 500, 0.06, 1.3333, false) \
  X(micro, "t-micro", inter, 11, 500, 0, 1.2727, false)                     \
  X(metricLg, "t-metric-lg", inter, 28, 600, -0.56, 1.1429, true)           \
  X(metricMd, "t-metric-md", inter, 20, 600, -0.24, 1.4, true)              \
  X(mono, "t-mono", jetBrainsMono, 13, 400, 0, 1.5385, false)               \
  X(monoSm, "t-mono-sm", jetBrainsMono, 12, 400, 0, 1.3333, false)

struct QuorvelTextStyles final : Extension<QuorvelTextStyles> {
#define QUORVEL_TEXT_STYLE_FIELD(name, ...) TextStyle name;
  QUORVEL_TEXT_STYLES(QUORVEL_TEXT_STYLE_FIELD)
#undef QUORVEL_TEXT_STYLE_FIELD

  struct Patch {
#define QUORVEL_TEXT_STYLE_PATCH(name, ...) std::optional<TextStyle> name = std::nullopt;
    QUORVEL_TEXT_STYLES(QUORVEL_TEXT_STYLE_PATCH)
#undef QUORVEL_TEXT_STYLE_PATCH
  };

  // withAppFonts binds the constant sets to the bundled faces.
  static const QuorvelTextStyles& dark();
  static const QuorvelTextStyles& light();

  QuorvelTextStyles withAppFonts() const;
  QuorvelTextStyles copyWith(const Patch& patch) const;
  std::shared_ptr<const QuorvelTextStyles> lerpWith(const QuorvelTextStyles& other, double t) const;
  bool operator==(const QuorvelTextStyles& o) const;

  // Every style paired with its name, for generators and tests.
  template <class F>
  void forEach(F&& f) const {
#define QUORVEL_TEXT_STYLE_VISIT(name, ...) f(#name, name);
    QUORVEL_TEXT_STYLES(QUORVEL_TEXT_STYLE_VISIT)
#undef QUORVEL_TEXT_STYLE_VISIT
  }
};

// Recolours the styles from the tokens: fg for most, fgSubtle for caption, fgMuted for captionStrong and
// monoSm; micro keeps its constant colour.
QuorvelTextStyles tintedText(const QuorvelTextStyles& styles, const QuorvelColors& colors);

struct QuorvelTypography final : Extension<QuorvelTypography> {
  std::shared_ptr<const QuorvelTextStyles> styles;

  explicit QuorvelTypography(std::shared_ptr<const QuorvelTextStyles> s) : styles(std::move(s)) {}
  // The dark set when the colour's luminance is above 0.5, else the light set; with the app's fonts.
  static std::shared_ptr<const QuorvelTypography> forColors(Argb color);
  // The style with even leading and, when given, the colour replaced.
  static TextStyle buttonLabel(const TextStyle& style, std::optional<Argb> color = std::nullopt);
  std::shared_ptr<const QuorvelTypography> lerpWith(const QuorvelTypography& other, double t) const;
};

}  // namespace quorvel
