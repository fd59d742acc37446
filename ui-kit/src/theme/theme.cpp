#include "ui_kit/theme/theme.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "ui_kit/theme/fonts.h"
#include "ui_kit/theme/tokens/dataviz.h"
#include "ui_kit/theme/tokens/spacing.h"
#include "ui_kit/theme/tokens/tones.h"

namespace quorvel {

const char* toString(SchemeVariant v) {
  switch (v) {
    case SchemeVariant::tonalSpot: return "tonalSpot";
    case SchemeVariant::fidelity: return "fidelity";
    case SchemeVariant::monochrome: return "monochrome";
    case SchemeVariant::neutral: return "neutral";
    case SchemeVariant::vibrant: return "vibrant";
    case SchemeVariant::expressive: return "expressive";
    case SchemeVariant::content: return "content";
    case SchemeVariant::rainbow: return "rainbow";
    case SchemeVariant::fruitSalad: return "fruitSalad";
  }
  return "tonalSpot";
}

const QuorvelCustomThemeSpec& QuorvelCustomThemeSpec::app() {
  static const QuorvelCustomThemeSpec spec{};
  return spec;
}

QuorvelCustomThemeSpec QuorvelCustomThemeSpec::copyWith(const Changes& c) const {
  return {c.seed.value_or(seed), c.brightness.value_or(brightness), c.variant.value_or(variant),
          c.contrast.value_or(contrast)};
}

ColorScheme QuorvelCustomThemeSpec::toColorScheme() const {
  return generateScheme(seed, brightness, std::isnan(contrast) ? contrast : std::clamp(contrast, -1.0, 1.0));
}

nlohmann::json QuorvelCustomThemeSpec::toJson() const {
  return {{"seed", seed},
          {"brightness", brightness == Brightness::dark ? "dark" : "light"},
          {"variant", toString(variant)},
          {"contrast", contrast}};
}

std::size_t QuorvelCustomThemeSpec::hash() const {
  std::size_t h = std::hash<Argb>{}(seed);
  for (std::size_t part :
       {std::hash<int>{}(int(brightness)), std::hash<int>{}(int(variant)), std::hash<double>{}(contrast)})
    h ^= part + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

MenuShadow quorvelMenuShadow(const std::vector<BoxShadow>& shadows) {
  if (shadows.empty()) return {0, 0x00000000};
  const BoxShadow* widest = &shadows.front();
  for (const auto& s : shadows)
    if (s.blur > widest->blur) widest = &s;
  double a = std::min(1.0, 4.0 * color::alpha(widest->color) / 255.0);
  return {widest->dy, color::withAlpha(widest->color, std::max(0.0, a))};
}

namespace {

Argb subtleText(const ColorScheme& s) {
  const Argb base = s.onSurfaceVariant;
  const Argb candidate = color::lerp(base, s.surface, 0.18);
  const bool dark = s.brightness == Brightness::dark;
  const Argb backgrounds[] = {dark ? s.surfaceContainerLowest : s.surfaceContainerLow,
                              dark ? s.surfaceContainerLow : s.surfaceContainerLowest, s.surfaceContainerHigh};
  for (Argb bg : backgrounds)
    if (contrastRatio(candidate, bg) < 4.5) return base;  // a NaN ratio is not below
  return candidate;
}

}  // namespace

QuorvelColors QuorvelColors::fromColorScheme(const ColorScheme& s) {
  const bool dark = s.brightness == Brightness::dark;
  QuorvelColors c = dark ? QuorvelColors::dark() : QuorvelColors::light();
  c.bgCanvas = c.bgBase = dark ? s.surfaceContainerLowest : s.surfaceContainerLow;
  c.surface = dark ? s.surfaceContainerLow : s.surfaceContainerLowest;
  c.surfaceRaised = dark ? s.surfaceContainer : s.surfaceContainerLowest;
  c.surfaceInset = c.skeletonBase = s.surfaceContainerHigh;
  c.surfaceStrong = c.skeletonHighlight = s.surfaceContainerHighest;
  c.surfaceInverse = s.inverseSurface;
  c.border = s.outlineVariant;
  c.borderStrong = color::over(color::withAlpha(s.outline, 0.55), s.outlineVariant);
  c.borderSubtle = color::over(color::withAlpha(s.outlineVariant, 0.6), s.surface);
  c.fg = s.onSurface;
  c.fgMuted = s.onSurfaceVariant;
  c.fgSubtle = subtleText(s);
  c.fgDisabled = color::withAlpha(s.onSurface, 0.38);
  c.fgOnAccent = s.onPrimary;
  c.fgOnInverse = s.onInverseSurface;
  c.accent = c.focusRing = s.primary;
  c.accentHover = color::lerp(s.primary, s.onPrimaryContainer, 0.12);
  c.accentPressed = color::lerp(s.primary, s.onPrimaryContainer, 0.24);
  c.accentText = dark ? s.primary : color::lerp(s.primary, s.onPrimaryContainer, 0.20);
  c.accentSubtle = color::withAlpha(s.primaryContainer, dark ? 0.35 : 0.6);
  c.accentBorder = color::withAlpha(s.primary, 0.35);
  c.stateSelected = color::withAlpha(s.primary, dark ? 0.14 : 0.10);
  c.selection = color::withAlpha(s.primary, 0.24);
  return c;
}

std::shared_ptr<const SkeletonConfig> SkeletonConfig::lerpWith(const SkeletonConfig& o, double t) const {
  auto s = std::make_shared<SkeletonConfig>(t < 0.5 ? *this : o);
  s->baseColor = color::lerp(baseColor, o.baseColor, t);
  s->highlightColor = color::lerp(highlightColor, o.highlightColor, t);
  return s;
}

ThemePtr QuorvelTheme::fromSpec(const QuorvelCustomThemeSpec& spec) {
  ColorScheme scheme = spec.toColorScheme();
  return build(spec.brightness, scheme, QuorvelColors::fromColorScheme(scheme));
}

namespace {
TextStyle defaultRole(const char* cssClass, double size, double lineHeight, int weight, double spacing, Argb color) {
  return appFontStyle(AppFontFamily::inter,
                      TextStyle{"", size, weight, spacing, lineHeight / size, color, false, false, cssClass});
}
}  // namespace

ThemePtr QuorvelTheme::build(Brightness brightness, const ColorScheme& scheme, const QuorvelColors& colorsIn) {
  const bool dark = brightness == Brightness::dark;
  auto colors = std::make_shared<const QuorvelColors>(colorsIn);
  const QuorvelColors& c = *colors;
  const QuorvelSpacing& space = QuorvelSpacing::constant();
  const QuorvelRadii& radii = QuorvelRadii::constant();
  const QuorvelElevation& elevation = dark ? QuorvelElevation::dark() : QuorvelElevation::light();

  // 1. Text styles and typography.
  auto styles = std::make_shared<const QuorvelTextStyles>(
      tintedText((dark ? QuorvelTextStyles::dark() : QuorvelTextStyles::light()).withAppFonts(), c));
  auto typography = std::make_shared<const QuorvelTypography>(styles);
  const QuorvelTextStyles& ts = *styles;

  // 2-4. Menu border and shadow, button label.
  const MenuShadow menuShadow = quorvelMenuShadow(elevation.level2);
  const TextStyle buttonLabel = QuorvelTypography::buttonLabel(ts.bodyStrong);
  auto controlButton = [&](Argb fg, Argb bg, std::optional<Argb> side = std::nullopt) {
    return ButtonStyle{buttonLabel, fg, bg, side, space.s5, 0, 0, space.controlMd, radii.sm};
  };

  auto theme = std::make_shared<QuorvelThemeData>();
  QuorvelThemeData& t = *theme;
  t.brightness = brightness;
  t.scheme = scheme;
  t.scaffoldBackground = t.canvas = c.bgCanvas;
  t.divider = c.border;
  // 6. The family registered for Inter at regular weight.
  t.fontFamily = appFontFamilyName(AppFontFamily::inter);

  // 7. Text roles.
  t.textTheme = {ts.h1,
                 ts.h2,
                 ts.h3,
                 ts.body,
                 ts.caption,
                 ts.label,
                 ts.captionStrong,
                 defaultRole("t-headline-medium", 28, 36, 400, 0, scheme.onSurface),
                 defaultRole("t-title-small", 14, 20, 500, 0.1, scheme.onSurface),
                 defaultRole("t-body-large", 16, 24, 400, 0.5, scheme.onSurface),
                 defaultRole("t-label-medium", 12, 16, 500, 0.5, scheme.onSurface)};

  // 8. Component themes.
  ComponentThemes& k = t.components;
  k.appBar = {c.bgCanvas, c.fg, 0, 0, false, ts.h3};
  k.card = {c.surface, 0, radii.sm, c.border};
  k.divider = {c.border, 1, 1};
  k.input = {ts.label,
             ts.body.withColor(c.fgSubtle),
             ts.caption.withColor(c.dangerText),
             12,
             10,
             radii.sm,
             1,
             4,
             c.surfaceInset,
             c.border,
             c.focusRing,
             c.danger};
  k.checkbox = {c.fg, c.fgDisabled, 0x00000000, c.fgOnInverse, c.borderControl, 4};
  k.radio = {c.fg, c.fgDisabled, c.borderControl};
  k.switchTheme = {c.fgOnInverse, c.fgDisabled, c.fgMuted, c.fg, c.surfaceInset, c.surfaceInset, c.borderControl};
  k.chip = {false};
  k.navigationBar = {64, 22, c.surface, c.stateSelected, c.fg, c.fgMuted, ts.label};
  k.snackBar = {c.surfaceInverse, c.accentText, ts.body.withColor(c.fgOnInverse), 4, radii.sm, true};
  k.tooltip = {c.surfaceRaised, c.border, radii.xs, ts.caption.withColor(c.fg), 400};
  k.dialog = {c.surfaceRaised, c.border, radii.lg};
  k.bottomSheet = {c.surfaceRaised, c.scrim, radii.lg};
  k.menu = {c.surfaceRaised, menuShadow.shadowColor, c.border, menuShadow.elevation, radii.lg};
  k.popupMenu = {c.surfaceRaised, c.border, menuShadow.shadowColor, menuShadow.elevation, radii.lg, ts.body};
  k.segmented = {c.stateSelected, c.surfaceInset, c.fg, c.fgMuted, c.border};
  k.scrollbar = {6, radii.full, c.scrollbarThumb, 0x00000000};
  k.textSelection = {c.accent, c.selection, c.accent};
  k.filled = controlButton(c.fgOnInverse, c.surfaceInverse);
  k.elevated = controlButton(c.fgOnInverse, c.surfaceInverse);
  k.outlined = controlButton(c.fg, c.surface, c.borderStrong);
  k.text = controlButton(c.fg, 0x00000000);
  k.iconButton = {c.fgMuted, c.surfaceInset};

  // 9. The extensions, in order.
  auto skeleton = std::make_shared<SkeletonConfig>();
  skeleton->baseColor = c.skeletonBase;
  skeleton->highlightColor = c.skeletonHighlight;
  auto share = [](const auto& constant) { return constant.self(); };
  t.extensions.add(colors);
  t.extensions.add(share(space));
  t.extensions.add(share(radii));
  t.extensions.add(styles);
  t.extensions.add(typography);
  t.extensions.add(share(dark ? SeverityTones::dark() : SeverityTones::light()));
  t.extensions.add(share(dark ? StatusTones::dark() : StatusTones::light()));
  t.extensions.add(share(dark ? EnvironmentTones::dark() : EnvironmentTones::light()));
  t.extensions.add(share(dark ? ChartPalette::dark() : ChartPalette::light()));
  t.extensions.add(share(elevation));
  t.extensions.add(share(QuorvelMotion::constant()));
  t.extensions.add(share(dark ? QuorvelDataViz::dark() : QuorvelDataViz::light()));
  t.extensions.add(share(dark ? SeverityTheme::dark() : SeverityTheme::light()));
  t.extensions.add(share(dark ? StatusTheme::dark() : StatusTheme::light()));
  t.extensions.add(std::move(skeleton));
  return theme;
}

}  // namespace quorvel
