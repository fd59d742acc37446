#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "ui_kit/theme/context.h"
#include "ui_kit/theme/theme.h"
#include "ui_kit/theme/theme_host.h"
#include "ui_kit/theme/tokens/dataviz.h"
#include "ui_kit/theme/tokens/tones.h"

namespace quorvel {
namespace {

const QuorvelCustomThemeSpec kApp = QuorvelCustomThemeSpec::app();

// Expected values come from tests/goldens/make_derived_tokens.py run over the oracle's scheme goldens.
TEST(DerivedTokens, AppSeedMatchesTheScriptInBothBrightnesses) {
  std::ifstream in(std::string(QV_GOLDENS) + "/derived_tokens.json");
  ASSERT_TRUE(in) << "derived_tokens.json";
  nlohmann::json want = nlohmann::json::parse(in);
  for (Brightness b : {Brightness::dark, Brightness::light}) {
    QuorvelColors got = QuorvelColors::fromColorScheme(kApp.copyWith({.brightness = b}).toColorScheme());
    const auto& table = want[b == Brightness::dark ? "dark" : "light"];
    ASSERT_EQ(table.size(), 27u);
    nlohmann::json gotJson;
#define QUORVEL_COLOR_JSON(name, dark, light) gotJson[#name] = got.name;
    QUORVEL_COLOR_TOKENS(QUORVEL_COLOR_JSON)
#undef QUORVEL_COLOR_JSON
    for (const auto& [token, hex] : table.items())
      EXPECT_EQ(gotJson[token].get<Argb>(), std::stoul(hex.get<std::string>(), nullptr, 16))
          << token << (b == Brightness::dark ? " dark" : " light");
    // The other 36 keep the constant's values.
    const QuorvelColors& base = b == Brightness::dark ? QuorvelColors::dark() : QuorvelColors::light();
    EXPECT_EQ(got.danger, base.danger);
    EXPECT_EQ(got.hueAmber, base.hueAmber);
    EXPECT_EQ(got.scrollbarThumb, base.scrollbarThumb);
  }
}

ColorScheme flatScheme(Argb onSurfaceVariant, Argb background) {
  ColorScheme s;
  s.brightness = Brightness::dark;
  s.surface = s.surfaceContainerLowest = s.surfaceContainerLow = s.surfaceContainerHigh = background;
  s.onSurfaceVariant = onSurfaceVariant;
  return s;
}

TEST(DerivedTokens, SubtleTextMixesOnlyWhenAllThreeBackgroundsKeepContrast) {
  // Light grey on black: the 18 % mix toward black still clears 4.5 everywhere.
  ColorScheme clear = flatScheme(0xFFE0E0E0, 0xFF000000);
  EXPECT_EQ(QuorvelColors::fromColorScheme(clear).fgSubtle, color::lerp(0xFFE0E0E0, 0xFF000000, 0.18));
  // Mid grey on dark grey: fine on two backgrounds; the container-high decides,
  // with ratios just above 4.5, just below it (above 4.0) and far below.
  Argb mixed = color::lerp(0xFFA0A0A0, 0xFF101010, 0.18);
  ASSERT_GE(contrastRatio(mixed, 0xFF101010), 4.5);
  struct Case {
    Argb containerHigh;
    double low, high;  // where the ratio of the mix on it lies
    Argb fgSubtle;
  };
  for (const auto& c : {Case{0xFF1F1F1F, 4.5, 4.6, mixed}, Case{0xFF242424, 4.0, 4.5, 0xFFA0A0A0},
                        Case{0xFF3A3A3A, 1.0, 4.0, 0xFFA0A0A0}}) {
    ColorScheme s = flatScheme(0xFFA0A0A0, 0xFF101010);
    s.surfaceContainerHigh = c.containerHigh;
    double ratio = contrastRatio(mixed, c.containerHigh);
    ASSERT_GE(ratio, c.low) << std::hex << c.containerHigh;
    ASSERT_LT(ratio, c.high) << std::hex << c.containerHigh;
    EXPECT_EQ(QuorvelColors::fromColorScheme(s).fgSubtle, c.fgSubtle) << std::hex << c.containerHigh;
  }
}

TEST(MenuShadow, Cases) {
  struct Case {
    std::vector<BoxShadow> shadows;
    double elevation;
    Argb color;
  };
  const Case cases[] = {
      {{}, 0, 0x00000000},
      {QuorvelElevation::dark().level2, 8, 0xFF000000},
      {QuorvelElevation::light().level2, 4, 0x50000000},
      {{{0x10000000, 0, 3, 5, 0}, {0x20000000, 0, 7, 5, 0}}, 3, 0x40000000},  // equal blur: the first
      {{{0x02000000, 0, 1, 1, 0}, {0x60000000, 0, 9, 2, 0}}, 9, 0xFF000000},  // alpha capped at 1
  };
  for (const auto& c : cases) {
    MenuShadow m = quorvelMenuShadow(c.shadows);
    EXPECT_EQ(m.elevation, c.elevation);
    EXPECT_EQ(m.shadowColor, c.color) << std::hex << m.shadowColor;
  }
}

TEST(Spec, JsonEqualityHashAndCopyWith) {
  QuorvelCustomThemeSpec light = kApp.copyWith({.brightness = Brightness::light});
  EXPECT_EQ(
      light.toJson(),
      nlohmann::json::parse(R"({"seed": 4278218995, "brightness": "light", "variant": "tonalSpot", "contrast": 0.0})"));
  EXPECT_EQ(light.toJson().dump(), R"({"brightness":"light","contrast":0.0,"seed":4278218995,"variant":"tonalSpot"})");
  EXPECT_EQ(light.seed, kApp.seed);
  EXPECT_EQ(light.variant, kApp.variant);

  QuorvelCustomThemeSpec sharper = kApp.copyWith({.contrast = 0.5});
  EXPECT_NE(sharper, kApp);
  EXPECT_EQ(sharper.copyWith({.contrast = 0.0}), kApp);
  EXPECT_EQ(kApp.copyWith({.variant = SchemeVariant::fruitSalad}).toJson()["variant"], "fruitSalad");
  std::unordered_set<QuorvelCustomThemeSpec> set{kApp, light, sharper, kApp.copyWith({})};
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(std::hash<QuorvelCustomThemeSpec>{}(kApp), std::hash<QuorvelCustomThemeSpec>{}(kApp.copyWith({})));
}

TEST(Spec, ContrastIsClampedAndTheVariantIgnored) {
  auto scheme = [](double contrast) { return kApp.copyWith({.contrast = contrast}).toColorScheme(); };
  EXPECT_EQ(scheme(3.0), scheme(1.0));
  EXPECT_EQ(scheme(-2.0), scheme(-1.0));
  EXPECT_NE(scheme(1.0), scheme(0.0));
  EXPECT_EQ(kApp.copyWith({.variant = SchemeVariant::vibrant}).toColorScheme(), kApp.toColorScheme());
}

TEST(Theme, ExtensionsInOrderFoundByType) {
  ThemePtr dark = QuorvelTheme::fromSpec(kApp);
  const auto& items = dark->extensions.items();
  ASSERT_EQ(items.size(), 15u);
  EXPECT_TRUE(dynamic_cast<const QuorvelColors*>(items[0].get()));
  EXPECT_TRUE(dynamic_cast<const QuorvelTypography*>(items[4].get()));
  EXPECT_TRUE(dynamic_cast<const ChartPalette*>(items[8].get()));
  EXPECT_TRUE(dynamic_cast<const SkeletonConfig*>(items[14].get()));
  EXPECT_EQ(dark->ext<SeverityTones>(), &SeverityTones::dark());  // constants are shared, not copied
  EXPECT_EQ(dark->ext<QuorvelMotion>(), &QuorvelMotion::constant());
  ThemePtr light = QuorvelTheme::fromSpec(kApp.copyWith({.brightness = Brightness::light}));
  EXPECT_EQ(light->ext<StatusTheme>(), &StatusTheme::light());
  EXPECT_EQ(light->ext<SkeletonConfig>()->baseColor, light->ext<QuorvelColors>()->skeletonBase);
  EXPECT_EQ(light->ext<SkeletonConfig>()->periodMs, 1200);
}

TEST(Theme, ButtonsAndComponentSettings) {
  ThemePtr t = QuorvelTheme::fromSpec(kApp);
  const QuorvelColors& c = *t->ext<QuorvelColors>();
  const ComponentThemes& k = t->components;
  // Dark theme: filled buttons are light with dark text.
  EXPECT_EQ(k.filled.background, c.surfaceInverse);
  EXPECT_EQ(k.filled.foreground, c.fgOnInverse);
  EXPECT_GT(color::luminance(k.filled.background), 0.5);
  EXPECT_LT(color::luminance(k.filled.foreground), 0.1);
  EXPECT_EQ(k.outlined.side, c.borderStrong);
  EXPECT_FALSE(k.text.side);
  EXPECT_EQ(k.text.background, 0x00000000u);
  EXPECT_EQ(k.filled.minHeight, 32);
  EXPECT_EQ(k.filled.paddingH, 16);
  EXPECT_EQ(k.filled.label.weight, 500);
  EXPECT_TRUE(k.filled.label.evenLeading);
  EXPECT_EQ(k.menu.elevation, 8);
  EXPECT_EQ(k.input.hint.color, c.fgSubtle);
  EXPECT_EQ(k.input.error.color, c.dangerText);
  EXPECT_EQ(k.tooltip.waitMs, 400);
  EXPECT_EQ(t->scaffoldBackground, c.bgCanvas);
  EXPECT_EQ(t->fontFamily, "Inter");
}

TEST(Theme, TextRoles) {
  ThemePtr t = QuorvelTheme::fromSpec(kApp);
  const QuorvelTextStyles& s = *t->ext<QuorvelTextStyles>();
  EXPECT_EQ(t->textTheme.displaySmall, s.h1);
  EXPECT_EQ(t->textTheme.labelSmall, s.captionStrong);
  struct Case {
    const TextStyle& role;
    double size, lineHeight;
    int weight;
    double spacing;
  };
  const Case cases[] = {{t->textTheme.headlineMedium, 28, 36, 400, 0},
                        {t->textTheme.titleSmall, 14, 20, 500, 0.1},
                        {t->textTheme.bodyLarge, 16, 24, 400, 0.5},
                        {t->textTheme.labelMedium, 12, 16, 500, 0.5}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.role.family, "Inter");
    EXPECT_EQ(c.role.sizePx, c.size);
    EXPECT_NEAR(c.role.lineHeightPx(), c.lineHeight, 1e-9);
    EXPECT_EQ(c.role.weight, c.weight);
    EXPECT_EQ(c.role.letterSpacingPx, c.spacing);
    EXPECT_EQ(c.role.color, t->scheme.onSurface);
  }
}

TEST(Typography, GetterFallbacks) {
  // A theme with neither: the dark set with the app's fonts, also when the theme is light.
  QuorvelThemeData bare;
  bare.brightness = Brightness::light;
  auto fallback = quorvelTypography(&bare);
  EXPECT_EQ(fallback->styles->body.color, 0xFFFAFAFAu);
  EXPECT_EQ(fallback->styles->mono.family, "JetBrains Mono");
  EXPECT_EQ(quorvelTypography(nullptr)->styles->caption.color, 0xFF8A8A8Au);
  // Styles but no typography: wrapped as carried, neither re-loaded nor recoloured.
  QuorvelThemeData stylesOnly;
  auto odd = std::make_shared<QuorvelTextStyles>(QuorvelTextStyles::light());
  odd->body.color = 0xFF123456;
  odd->body.family = "Elsewhere";
  stylesOnly.extensions.add(odd);
  auto wrapped = quorvelTypography(&stylesOnly);
  EXPECT_EQ(wrapped->styles.get(), odd.get());
  // With typography: that one.
  ThemePtr full = QuorvelTheme::fromSpec(kApp);
  EXPECT_EQ(quorvelTypography(full.get()).get(), full->ext<QuorvelTypography>());
  // Token getters fall back to the dark constants, also under a light theme.
  EXPECT_EQ(&tColors(&bare), &QuorvelColors::dark());
  EXPECT_EQ(&tSpace(&bare), &QuorvelSpacing::constant());
  EXPECT_EQ(&tRadii(nullptr), &QuorvelRadii::constant());
}

TEST(Typography, TintRulesAndButtonLabel) {
  QuorvelColors black =
      QuorvelColors::dark().copyWith({.fg = 0xFF000000, .fgMuted = 0xFF111111, .fgSubtle = 0xFF222222});
  for (const QuorvelTextStyles* set : {&QuorvelTextStyles::dark(), &QuorvelTextStyles::light()}) {
    QuorvelTextStyles t = tintedText(*set, black);
    EXPECT_EQ(t.micro.color, set == &QuorvelTextStyles::dark() ? 0xFFFAFAFAu : 0xFF171717u);
    EXPECT_EQ(t.h1.color, 0xFF000000u);
    EXPECT_EQ(t.mono.color, 0xFF000000u);
    EXPECT_EQ(t.caption.color, 0xFF222222u);
    EXPECT_EQ(t.captionStrong.color, 0xFF111111u);
    EXPECT_EQ(t.monoSm.color, 0xFF111111u);
  }
  // The constant tokens reproduce the constant colours.
  EXPECT_EQ(tintedText(QuorvelTextStyles::light(), QuorvelColors::light()), QuorvelTextStyles::light());
  EXPECT_EQ(QuorvelTypography::buttonLabel(QuorvelTextStyles::dark().bodyStrong).color, 0xFFFAFAFAu);
  EXPECT_EQ(QuorvelTypography::buttonLabel(QuorvelTextStyles::dark().bodyStrong, 0xFF00FF00).color, 0xFF00FF00u);
  EXPECT_EQ(QuorvelTypography::forColors(0xFF000000)->styles->body.color, 0xFF171717u);
  EXPECT_EQ(QuorvelTextStyles::dark().metricLg.tabularFigures, true);
  EXPECT_NEAR(QuorvelTextStyles::dark().display.lineHeightPx(), 40, 1e-9);
}

TEST(Typography, LerpKeepsFiniteValues) {
  auto mid = QuorvelTextStyles::dark().lerp(&QuorvelTextStyles::light(), std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(mid->body.sizePx, 14);
  EXPECT_EQ(mid->body.color, 0xFFFAFAFAu);
  auto half = QuorvelTypography(QuorvelTextStyles::dark().self()).lerp(QuorvelTypography::forColors(0).get(), 0.5);
  EXPECT_EQ(half->styles->body.color, color::lerp(0xFFFAFAFA, 0xFF171717, 0.5));
  EXPECT_EQ(QuorvelTextStyles::dark().lerp(&QuorvelColors::dark(), 0.5).get(), &QuorvelTextStyles::dark());
}

TEST(Typography, BlendTakesTheSecondStylesDiscreteFieldsFromOneHalf) {
  const TextStyle a{"Inter", 14, 400, 0, 1.5, 0xFF000000, false, false, "t-a"};
  const TextStyle b{"JetBrains Mono", 20, 600, 1, 1.2, 0xFFFFFFFF, true, true, "t-b"};
  for (double t : {0.0, 0.49, 0.5, 1.0}) {
    const TextStyle& discrete = t < 0.5 ? a : b;
    TextStyle mid = TextStyle::lerp(a, b, t);
    EXPECT_EQ(mid.family, discrete.family) << t;
    EXPECT_EQ(mid.tabularFigures, discrete.tabularFigures) << t;
    EXPECT_EQ(mid.evenLeading, discrete.evenLeading) << t;
    EXPECT_EQ(mid.cssClass, discrete.cssClass) << t;
  }
  TextStyle half = TextStyle::lerp(a, b, 0.5);
  EXPECT_DOUBLE_EQ(half.sizePx, 17);
  EXPECT_EQ(half.weight, 500);
  EXPECT_DOUBLE_EQ(half.letterSpacingPx, 0.5);
  EXPECT_DOUBLE_EQ(half.height, 1.35);
  EXPECT_EQ(half.color, color::lerp(0xFF000000, 0xFFFFFFFF, 0.5));
  // Through a set: each style blends with its own counterpart.
  QuorvelTextStyles other = QuorvelTextStyles::light();
  other.body = b;
  auto set = QuorvelTextStyles::dark().lerp(&other, 0.5);
  EXPECT_EQ(set->body.family, "JetBrains Mono");
  EXPECT_EQ(set->body.cssClass, "t-b");
  EXPECT_EQ(set->h1.cssClass, "t-h1");
}

TEST(SystemBrightness, SourcesInOrder) {
  struct Case {
    SystemThemeInputs in;
    Brightness want;
  };
  const Case cases[] = {
      {{"Adwaita:dark", false, "Adwaita", std::nullopt}, Brightness::dark},
      {{"Materia-dark", false, "Adwaita", std::nullopt}, Brightness::dark},
      {{"Adwaita", true, "Adwaita", std::nullopt}, Brightness::dark},
      {{std::nullopt, false, "Yaru-dark", std::nullopt}, Brightness::dark},
      {{std::nullopt, false, "Adwaita", "prefer-dark"}, Brightness::dark},
      {{std::nullopt, false, "Adwaita", "prefer-light"}, Brightness::light},
      {{std::nullopt, false, "Adwaita-darker", "default"}, Brightness::light},
      {{}, Brightness::light},
  };
  for (const auto& c : cases) EXPECT_EQ(systemBrightness(c.in), c.want) << c.in.themeName;
}

TEST(BadInput, AnySeedAndContrastGiveOpaqueFiniteTokens) {
  const Argb seeds[] = {0x00000000, 0xFF000000, 0xFFFFFFFF, 0xFF808080, 0x7F123456};
  const double contrasts[] = {std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              1e300,
                              -1e300,
                              0.0};
  for (Argb seed : seeds)
    for (double contrast : contrasts)
      for (Brightness b : {Brightness::dark, Brightness::light}) {
        ThemePtr t = QuorvelTheme::fromSpec({seed, b, SchemeVariant::tonalSpot, contrast});
        const QuorvelColors& c = *t->ext<QuorvelColors>();
        EXPECT_EQ(color::alpha(c.fg), 255);
        EXPECT_EQ(color::alpha(c.bgCanvas), 255);
        EXPECT_TRUE(std::isfinite(t->components.menu.elevation));
      }
}

}  // namespace
}  // namespace quorvel
