// The tonal-spot dynamic scheme with the 2021 role rules: six tonal palettes from the seed's hue,
// and for each role a starting tone that is then pushed until it reaches its contrast target against
// its background, with paired roles kept a fixed tone apart.
#include "ui_kit/theme/color_scheme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "color_math.h"

namespace quorvel {
namespace {

using namespace scheme;

enum class Pal { primary, secondary, tertiary, neutral, neutralVariant, error, count };

enum class Role {
  background,
  onBackground,
  surface,
  surfaceDim,
  surfaceBright,
  surfaceContainerLowest,
  surfaceContainerLow,
  surfaceContainer,
  surfaceContainerHigh,
  surfaceContainerHighest,
  onSurface,
  surfaceVariant,
  onSurfaceVariant,
  inverseSurface,
  inverseOnSurface,
  outline,
  outlineVariant,
  shadow,
  scrim,
  surfaceTint,
  primary,
  onPrimary,
  primaryContainer,
  onPrimaryContainer,
  inversePrimary,
  secondary,
  onSecondary,
  secondaryContainer,
  onSecondaryContainer,
  tertiary,
  onTertiary,
  tertiaryContainer,
  onTertiaryContainer,
  error,
  onError,
  errorContainer,
  onErrorContainer,
  primaryFixed,
  primaryFixedDim,
  onPrimaryFixed,
  onPrimaryFixedVariant,
  secondaryFixed,
  secondaryFixedDim,
  onSecondaryFixed,
  onSecondaryFixedVariant,
  tertiaryFixed,
  tertiaryFixedDim,
  onTertiaryFixed,
  onTertiaryFixedVariant,
  count
};
constexpr int kRoleCount = static_cast<int>(Role::count);

// Minimum contrast ratio at contrast levels -1, 0, 0.5 and 1, linear in between.
struct ContrastCurve {
  double low, normal, medium, high;
  double get(double level) const {
    auto lerp = [](double a, double b, double t) { return (1.0 - t) * a + t * b; };
    if (level <= -1.0) return low;
    if (level < 0.0) return lerp(low, normal, (level - -1) / 1);
    if (level < 0.5) return lerp(normal, medium, (level - 0) / 0.5);
    if (level < 1.0) return lerp(medium, high, (level - 0.5) / 0.5);
    return high;
  }
};

enum class Polarity { nearer, lighter };

// Two roles whose tones keep `delta` apart; the nearer one sits closer to the background.
struct ToneDeltaPair {
  Role roleA, roleB;
  double delta;
  Polarity polarity;
  bool stayTogether;
};

struct RoleSpec {
  Pal palette = Pal::neutral;
  double tone = 0;  // starting tone
  bool isBackground = false;
  std::optional<Role> background;
  std::optional<Role> secondBackground;
  ContrastCurve curve{};
  std::optional<ToneDeltaPair> pair;
};

constexpr ContrastCurve kText{4.5, 7, 11, 21};
constexpr ContrastCurve kVariantText{3, 4.5, 7, 11};
constexpr ContrastCurve kAccent{3, 4.5, 7, 7};
constexpr ContrastCurve kContainer{1, 1, 3, 4.5};

struct Palette {
  double hue, chroma;
};

class Generator {
 public:
  Generator(uint32_t seed, bool dark, double contrast) : dark_(dark), contrast_(contrast) {
    const double hue = cam16HueChroma(seed).hue;
    palettes_ = {{{hue, 36.0}, {hue, 16.0}, {sanitizeDegrees(hue + 60.0), 24.0}, {hue, 6.0}, {hue, 8.0}, {25.0, 84.0}}};
    tones_.fill(std::numeric_limits<double>::quiet_NaN());
  }

  uint32_t argb(Role role) {
    const Palette& p = palettes_[static_cast<int>(spec(role).palette)];
    return solveHct(p.hue, p.chroma, tone(role));
  }

 private:
  double level(const ContrastCurve& c) const { return c.get(contrast_); }
  double dl(double darkTone, double lightTone) const { return dark_ ? darkTone : lightTone; }
  Role highestSurface() const { return dark_ ? Role::surfaceBright : Role::surfaceDim; }

  RoleSpec plain(Pal p, double t) const {
    RoleSpec s;
    s.palette = p;
    s.tone = t;
    return s;
  }
  RoleSpec bg(Pal p, double t) const { return RoleSpec{p, t, true, {}, {}, {}, {}}; }
  RoleSpec fg(Pal p, double t, Role on, ContrastCurve c) const { return RoleSpec{p, t, false, on, {}, c, {}}; }
  RoleSpec accent(Pal p, double t, ContrastCurve c, ToneDeltaPair pair) const {
    return RoleSpec{p, t, true, highestSurface(), {}, c, pair};
  }
  RoleSpec fixedText(Pal p, double t, Role dim, Role fixed, ContrastCurve c) const {
    return RoleSpec{p, t, false, dim, fixed, c, {}};
  }

  RoleSpec spec(Role r) const {
    using enum Role;
    const ToneDeltaPair primaryPair{primaryContainer, primary, 10, Polarity::nearer, false};
    const ToneDeltaPair secondaryPair{secondaryContainer, secondary, 10, Polarity::nearer, false};
    const ToneDeltaPair tertiaryPair{tertiaryContainer, tertiary, 10, Polarity::nearer, false};
    const ToneDeltaPair errorPair{errorContainer, error, 10, Polarity::nearer, false};
    const ToneDeltaPair primaryFixedPair{primaryFixed, primaryFixedDim, 10, Polarity::lighter, true};
    const ToneDeltaPair secondaryFixedPair{secondaryFixed, secondaryFixedDim, 10, Polarity::lighter, true};
    const ToneDeltaPair tertiaryFixedPair{tertiaryFixed, tertiaryFixedDim, 10, Polarity::lighter, true};
    const Role top = highestSurface();
    switch (r) {
      case background: return bg(Pal::neutral, dl(6, 98));
      case onBackground: return fg(Pal::neutral, dl(90, 10), background, {3, 3, 4.5, 7});
      case surface: return bg(Pal::neutral, dl(6, 98));
      case surfaceDim: return bg(Pal::neutral, dark_ ? 6 : level({87, 87, 80, 75}));
      case surfaceBright: return bg(Pal::neutral, dark_ ? level({24, 24, 29, 34}) : 98);
      case surfaceContainerLowest: return bg(Pal::neutral, dark_ ? level({4, 4, 2, 0}) : 100);
      case surfaceContainerLow:
        return bg(Pal::neutral, level(dark_ ? ContrastCurve{10, 10, 11, 12} : ContrastCurve{96, 96, 96, 95}));
      case surfaceContainer:
        return bg(Pal::neutral, level(dark_ ? ContrastCurve{12, 12, 16, 20} : ContrastCurve{94, 94, 92, 90}));
      case surfaceContainerHigh:
        return bg(Pal::neutral, level(dark_ ? ContrastCurve{17, 17, 21, 25} : ContrastCurve{92, 92, 88, 85}));
      case surfaceContainerHighest:
        return bg(Pal::neutral, level(dark_ ? ContrastCurve{22, 22, 26, 30} : ContrastCurve{90, 90, 84, 80}));
      case onSurface: return fg(Pal::neutral, dl(90, 10), top, kText);
      case surfaceVariant: return bg(Pal::neutralVariant, dl(30, 90));
      case onSurfaceVariant: return fg(Pal::neutralVariant, dl(80, 30), top, kVariantText);
      case inverseSurface: return plain(Pal::neutral, dl(90, 20));
      case inverseOnSurface: return fg(Pal::neutral, dl(20, 95), inverseSurface, kText);
      case outline: return fg(Pal::neutralVariant, dl(60, 50), top, {1.5, 3, 4.5, 7});
      case outlineVariant: return fg(Pal::neutralVariant, dl(30, 80), top, kContainer);
      case shadow:
      case scrim: return plain(Pal::neutral, 0);
      case surfaceTint: return bg(Pal::primary, dl(80, 40));
      case primary: return accent(Pal::primary, dl(80, 40), kAccent, primaryPair);
      case onPrimary: return fg(Pal::primary, dl(20, 100), primary, kText);
      case primaryContainer: return accent(Pal::primary, dl(30, 90), kContainer, primaryPair);
      case onPrimaryContainer: return fg(Pal::primary, dl(90, 30), primaryContainer, kVariantText);
      case inversePrimary: return fg(Pal::primary, dl(40, 80), inverseSurface, kAccent);
      case secondary: return accent(Pal::secondary, dl(80, 40), kAccent, secondaryPair);
      case onSecondary: return fg(Pal::secondary, dl(20, 100), secondary, kText);
      case secondaryContainer: return accent(Pal::secondary, dl(30, 90), kContainer, secondaryPair);
      case onSecondaryContainer: return fg(Pal::secondary, dl(90, 30), secondaryContainer, kVariantText);
      case tertiary: return accent(Pal::tertiary, dl(80, 40), kAccent, tertiaryPair);
      case onTertiary: return fg(Pal::tertiary, dl(20, 100), tertiary, kText);
      case tertiaryContainer: return accent(Pal::tertiary, dl(30, 90), kContainer, tertiaryPair);
      case onTertiaryContainer: return fg(Pal::tertiary, dl(90, 30), tertiaryContainer, kVariantText);
      case error: return accent(Pal::error, dl(80, 40), kAccent, errorPair);
      case onError: return fg(Pal::error, dl(20, 100), error, kText);
      case errorContainer: return accent(Pal::error, dl(30, 90), kContainer, errorPair);
      case onErrorContainer: return fg(Pal::error, dl(90, 30), errorContainer, kVariantText);
      case primaryFixed: return accent(Pal::primary, 90, kContainer, primaryFixedPair);
      case primaryFixedDim: return accent(Pal::primary, 80, kContainer, primaryFixedPair);
      case onPrimaryFixed: return fixedText(Pal::primary, 10, primaryFixedDim, primaryFixed, kText);
      case onPrimaryFixedVariant: return fixedText(Pal::primary, 30, primaryFixedDim, primaryFixed, kVariantText);
      case secondaryFixed: return accent(Pal::secondary, 90, kContainer, secondaryFixedPair);
      case secondaryFixedDim: return accent(Pal::secondary, 80, kContainer, secondaryFixedPair);
      case onSecondaryFixed: return fixedText(Pal::secondary, 10, secondaryFixedDim, secondaryFixed, kText);
      case onSecondaryFixedVariant:
        return fixedText(Pal::secondary, 30, secondaryFixedDim, secondaryFixed, kVariantText);
      case tertiaryFixed: return accent(Pal::tertiary, 90, kContainer, tertiaryFixedPair);
      case tertiaryFixedDim: return accent(Pal::tertiary, 80, kContainer, tertiaryFixedPair);
      case onTertiaryFixed: return fixedText(Pal::tertiary, 10, tertiaryFixedDim, tertiaryFixed, kText);
      case onTertiaryFixedVariant: return fixedText(Pal::tertiary, 30, tertiaryFixedDim, tertiaryFixed, kVariantText);
      case count: break;
    }
    return plain(Pal::neutral, 0);
  }

  static bool prefersLightForeground(double tone) { return std::floor(tone + 0.5) < 60.0; }

  // The tone on the side of the background that reaches `ratio`, or the better of the two sides.
  static double foregroundTone(double bgTone, double ratio) {
    double lighter = lighterTone(bgTone, ratio);
    if (lighter < 0.0) lighter = 100.0;
    double darker = darkerTone(bgTone, ratio);
    if (darker < 0.0) darker = 0.0;
    const double lighterRatio = ratioOfTones(lighter, bgTone);
    const double darkerRatio = ratioOfTones(darker, bgTone);
    if (prefersLightForeground(bgTone)) {
      // Near a very high requested ratio neither side may reach it; stay on the light side then.
      const bool negligible = std::abs(lighterRatio - darkerRatio) < 0.1 && lighterRatio < ratio && darkerRatio < ratio;
      return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligible ? lighter : darker;
    }
    return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darker : lighter;
  }

  double tone(Role role) {
    double& memo = tones_[static_cast<int>(role)];
    if (std::isnan(memo)) memo = solveTone(role);
    return memo;
  }

  double pairTone(Role role, const RoleSpec& self, const ToneDeltaPair& pair) {
    const bool decreasing = contrast_ < 0;
    const double bgTone = tone(*self.background);
    const bool aIsNearer = pair.polarity == Polarity::nearer || (pair.polarity == Polarity::lighter && !dark_);
    const Role nearer = aIsNearer ? pair.roleA : pair.roleB;
    const Role farther = aIsNearer ? pair.roleB : pair.roleA;
    const RoleSpec nSpec = spec(nearer);
    const RoleSpec fSpec = spec(farther);
    const double dir = dark_ ? 1 : -1;
    const double delta = pair.delta;
    const double nContrast = level(nSpec.curve);
    const double fContrast = level(fSpec.curve);

    double nTone = ratioOfTones(bgTone, nSpec.tone) >= nContrast ? nSpec.tone : foregroundTone(bgTone, nContrast);
    double fTone = ratioOfTones(bgTone, fSpec.tone) >= fContrast ? fSpec.tone : foregroundTone(bgTone, fContrast);
    if (decreasing) {
      // Lower contrast takes the bare minimum that still reaches the target.
      nTone = foregroundTone(bgTone, nContrast);
      fTone = foregroundTone(bgTone, fContrast);
    }
    if ((fTone - nTone) * dir < delta) {
      fTone = std::clamp(nTone + delta * dir, 0.0, 100.0);
      if ((fTone - nTone) * dir < delta) nTone = std::clamp(fTone - delta * dir, 0.0, 100.0);
    }
    // Tones 50 to 59 pass contrast against neither black nor white text well; move out of them.
    auto leaveMiddle = [&] {
      if (dir > 0) {
        nTone = 60;
        fTone = std::max(fTone, nTone + delta * dir);
      } else {
        nTone = 49;
        fTone = std::min(fTone, nTone + delta * dir);
      }
    };
    if (50 <= nTone && nTone < 60) {
      leaveMiddle();
    } else if (50 <= fTone && fTone < 60) {
      if (pair.stayTogether) leaveMiddle();
      else fTone = dir > 0 ? 60 : 49;
    }
    return role == nearer ? nTone : fTone;
  }

  double solveTone(Role role) {
    const RoleSpec self = spec(role);
    if (self.pair) return pairTone(role, self, *self.pair);
    double answer = self.tone;
    if (!self.background) return answer;
    const double bgTone = tone(*self.background);
    const double desired = level(self.curve);
    if (ratioOfTones(bgTone, answer) < desired) answer = foregroundTone(bgTone, desired);
    if (contrast_ < 0) answer = foregroundTone(bgTone, desired);
    if (self.isBackground && 50 <= answer && answer < 60) answer = ratioOfTones(49, bgTone) >= desired ? 49 : 60;
    if (!self.secondBackground) return answer;

    // Text on two backgrounds must reach the ratio against both.
    const double bgTone1 = bgTone;
    const double bgTone2 = tone(*self.secondBackground);
    const double upper = std::max(bgTone1, bgTone2);
    const double lower = std::min(bgTone1, bgTone2);
    if (ratioOfTones(upper, answer) >= desired && ratioOfTones(lower, answer) >= desired) return answer;
    const double lightOption = lighterTone(upper, desired);
    const double darkOption = darkerTone(lower, desired);
    if (prefersLightForeground(bgTone1) || prefersLightForeground(bgTone2)) return lightOption < 0 ? 100 : lightOption;
    const int available = (lightOption != -1) + (darkOption != -1);
    if (available == 1) return lightOption != -1 ? lightOption : darkOption;
    return darkOption < 0 ? 0 : darkOption;
  }

  bool dark_;
  double contrast_;
  std::array<Palette, static_cast<int>(Pal::count)> palettes_;
  std::array<double, kRoleCount> tones_;
};

}  // namespace

ColorScheme generateScheme(uint32_t seed, Brightness brightness, double contrast) {
  if (std::isnan(contrast)) contrast = 0.0;
  contrast = std::clamp(contrast, -1.0, 1.0);
  Generator g(seed, brightness == Brightness::dark, contrast);
  ColorScheme s;
  s.brightness = brightness;
  s.primary = g.argb(Role::primary);
  s.onPrimary = g.argb(Role::onPrimary);
  s.primaryContainer = g.argb(Role::primaryContainer);
  s.onPrimaryContainer = g.argb(Role::onPrimaryContainer);
  s.inversePrimary = g.argb(Role::inversePrimary);
  s.primaryFixed = g.argb(Role::primaryFixed);
  s.primaryFixedDim = g.argb(Role::primaryFixedDim);
  s.onPrimaryFixed = g.argb(Role::onPrimaryFixed);
  s.onPrimaryFixedVariant = g.argb(Role::onPrimaryFixedVariant);
  s.secondary = g.argb(Role::secondary);
  s.onSecondary = g.argb(Role::onSecondary);
  s.secondaryContainer = g.argb(Role::secondaryContainer);
  s.onSecondaryContainer = g.argb(Role::onSecondaryContainer);
  s.secondaryFixed = g.argb(Role::secondaryFixed);
  s.secondaryFixedDim = g.argb(Role::secondaryFixedDim);
  s.onSecondaryFixed = g.argb(Role::onSecondaryFixed);
  s.onSecondaryFixedVariant = g.argb(Role::onSecondaryFixedVariant);
  s.tertiary = g.argb(Role::tertiary);
  s.onTertiary = g.argb(Role::onTertiary);
  s.tertiaryContainer = g.argb(Role::tertiaryContainer);
  s.onTertiaryContainer = g.argb(Role::onTertiaryContainer);
  s.tertiaryFixed = g.argb(Role::tertiaryFixed);
  s.tertiaryFixedDim = g.argb(Role::tertiaryFixedDim);
  s.onTertiaryFixed = g.argb(Role::onTertiaryFixed);
  s.onTertiaryFixedVariant = g.argb(Role::onTertiaryFixedVariant);
  s.error = g.argb(Role::error);
  s.onError = g.argb(Role::onError);
  s.errorContainer = g.argb(Role::errorContainer);
  s.onErrorContainer = g.argb(Role::onErrorContainer);
  s.surface = g.argb(Role::surface);
  s.onSurface = g.argb(Role::onSurface);
  s.surfaceVariant = g.argb(Role::surfaceVariant);
  s.onSurfaceVariant = g.argb(Role::onSurfaceVariant);
  s.surfaceDim = g.argb(Role::surfaceDim);
  s.surfaceBright = g.argb(Role::surfaceBright);
  s.surfaceContainerLowest = g.argb(Role::surfaceContainerLowest);
  s.surfaceContainerLow = g.argb(Role::surfaceContainerLow);
  s.surfaceContainer = g.argb(Role::surfaceContainer);
  s.surfaceContainerHigh = g.argb(Role::surfaceContainerHigh);
  s.surfaceContainerHighest = g.argb(Role::surfaceContainerHighest);
  s.inverseSurface = g.argb(Role::inverseSurface);
  s.onInverseSurface = g.argb(Role::inverseOnSurface);
  s.outline = g.argb(Role::outline);
  s.outlineVariant = g.argb(Role::outlineVariant);
  s.shadow = g.argb(Role::shadow);
  s.scrim = g.argb(Role::scrim);
  s.surfaceTint = g.argb(Role::surfaceTint);
  s.background = g.argb(Role::background);
  s.onBackground = g.argb(Role::onBackground);
  return s;
}

double contrastRatio(uint32_t a, uint32_t b) {
  // WCAG 2 relative luminance, with its 0.03928 threshold.
  auto luminance = [](uint32_t argb) {
    auto channel = [](uint32_t v) {
      const double c = static_cast<double>(v & 255) / 255.0;
      return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(argb >> 16) + 0.7152 * channel(argb >> 8) + 0.0722 * channel(argb);
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace quorvel
