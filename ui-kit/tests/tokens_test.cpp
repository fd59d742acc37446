/*
 * Fixes the token values of both brightness constants and the rules by which they blend. A blend
 * takes a receiver, another object and a factor t, and the rules differ by kind: numbers and
 * colours run through t, glyphs and flags switch at one half, and motion is handed over whole.
 * Another type, or no object, returns the receiver itself, which is checked by address. NaN
 * factors get their own cases because the kinds resolve them differently. The CSS text of shadows
 * and the overlay chosen for widget states are checked near the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ui_kit/theme/tokens/colors.h"
#include "ui_kit/theme/tokens/dataviz.h"
#include "ui_kit/theme/tokens/elevation.h"
#include "ui_kit/theme/tokens/spacing.h"
#include "ui_kit/theme/tokens/states.h"
#include "ui_kit/theme/tokens/tones.h"

namespace quorvel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every token of both constants, in token order, as the design defines them.
TEST(Colors, EveryTokenInBothBrightnesses) {
  // The pointer to member lets one loop read the same field from both constants; the name serves
  // the failure messages and the completeness check after the loop.
  struct Case {
    const char* name;
    Argb QuorvelColors::*token;
    Argb dark, light;
  };
  const Case cases[] = {
      {"bgCanvas", &QuorvelColors::bgCanvas, 0xFF0A0A0A, 0xFFFAFAFA},
      {"bgBase", &QuorvelColors::bgBase, 0xFF0A0A0A, 0xFFFAFAFA},
      {"surface", &QuorvelColors::surface, 0xFF111111, 0xFFFFFFFF},
      {"surfaceRaised", &QuorvelColors::surfaceRaised, 0xFF171717, 0xFFFFFFFF},
      {"surfaceInset", &QuorvelColors::surfaceInset, 0xFF1C1C1C, 0xFFF4F4F4},
      {"surfaceStrong", &QuorvelColors::surfaceStrong, 0xFF262626, 0xFFEDEDED},
      {"surfaceInverse", &QuorvelColors::surfaceInverse, 0xFFFAFAFA, 0xFF171717},
      {"surfaceInverseHover", &QuorvelColors::surfaceInverseHover, 0xFFD4D4D4, 0xFF404040},
      {"border", &QuorvelColors::border, 0xFF262626, 0xFFE5E5E5},
      {"borderStrong", &QuorvelColors::borderStrong, 0xFF404040, 0xFFD4D4D4},
      {"borderSubtle", &QuorvelColors::borderSubtle, 0xFF1F1F1F, 0xFFEDEDED},
      {"borderControl", &QuorvelColors::borderControl, 0xFF6B6B6B, 0xFF8F8F8F},
      {"fg", &QuorvelColors::fg, 0xFFFAFAFA, 0xFF171717},
      {"fgMuted", &QuorvelColors::fgMuted, 0xFFA3A3A3, 0xFF525252},
      {"fgSubtle", &QuorvelColors::fgSubtle, 0xFF8A8A8A, 0xFF6B6B6B},
      {"fgDisabled", &QuorvelColors::fgDisabled, 0xFF5C5C5C, 0xFFA3A3A3},
      {"fgOnAccent", &QuorvelColors::fgOnAccent, 0xFFFFFFFF, 0xFFFFFFFF},
      {"fgOnInverse", &QuorvelColors::fgOnInverse, 0xFF171717, 0xFFFAFAFA},
      {"accent", &QuorvelColors::accent, 0xFF0070F3, 0xFF0070F3},
      {"accentHover", &QuorvelColors::accentHover, 0xFF0062D6, 0xFF0062D6},
      {"accentPressed", &QuorvelColors::accentPressed, 0xFF0052B4, 0xFF0052B4},
      {"accentText", &QuorvelColors::accentText, 0xFF4D9BFF, 0xFF0062D6},
      {"accentSubtle", &QuorvelColors::accentSubtle, 0xFF0A1A33, 0xFFEFF6FF},
      {"accentBorder", &QuorvelColors::accentBorder, 0xFF0B3A7A, 0xFFBCD7FF},
      {"focusRing", &QuorvelColors::focusRing, 0xFF4D9BFF, 0xFF0070F3},
      {"danger", &QuorvelColors::danger, 0xFFD13438, 0xFFD13438},
      {"dangerHover", &QuorvelColors::dangerHover, 0xFFC42B30, 0xFFC42B30},
      {"dangerText", &QuorvelColors::dangerText, 0xFFFF7B7E, 0xFFC42B30},
      {"dangerSubtle", &QuorvelColors::dangerSubtle, 0xFF2A0F11, 0xFFFFF2F2},
      {"dangerBorder", &QuorvelColors::dangerBorder, 0xFF5C1518, 0xFFFFC9CA},
      {"warning", &QuorvelColors::warning, 0xFFF5A623, 0xFFF5A623},
      {"warningText", &QuorvelColors::warningText, 0xFFF7B541, 0xFF9A5B00},
      {"warningSubtle", &QuorvelColors::warningSubtle, 0xFF241703, 0xFFFFF8EB},
      {"warningBorder", &QuorvelColors::warningBorder, 0xFF4A2C00, 0xFFFFDD99},
      {"fgOnWarning", &QuorvelColors::fgOnWarning, 0xFF171717, 0xFF171717},
      {"success", &QuorvelColors::success, 0xFF3DD68C, 0xFF1E9A5E},
      {"successText", &QuorvelColors::successText, 0xFF3DD68C, 0xFF137345},
      {"successSubtle", &QuorvelColors::successSubtle, 0xFF061F14, 0xFFEDFCF4},
      {"successBorder", &QuorvelColors::successBorder, 0xFF0B3B25, 0xFFA6ECC8},
      {"critical", &QuorvelColors::critical, 0xFFC0267A, 0xFFC0267A},
      {"criticalText", &QuorvelColors::criticalText, 0xFFF472B6, 0xFFA01F67},
      {"criticalSubtle", &QuorvelColors::criticalSubtle, 0xFF26081A, 0xFFFFF0F8},
      {"violet", &QuorvelColors::violet, 0xFF6A45F0, 0xFF6A45F0},
      {"violetText", &QuorvelColors::violetText, 0xFFB7A8FF, 0xFF5A34D6},
      {"violetSubtle", &QuorvelColors::violetSubtle, 0xFF160F38, 0xFFF4F2FF},
      {"violetBorder", &QuorvelColors::violetBorder, 0xFF2C1B6E, 0xFFD5CCFF},
      {"hueBlue", &QuorvelColors::hueBlue, 0xFF4D9BFF, 0xFF0070F3},
      {"hueViolet", &QuorvelColors::hueViolet, 0xFF9A86FF, 0xFF7C5CFF},
      {"hueLavender", &QuorvelColors::hueLavender, 0xFFB7A8FF, 0xFF5A34D6},
      {"hueGreen", &QuorvelColors::hueGreen, 0xFF6FDDA7, 0xFF157A4A},
      {"hueAmber", &QuorvelColors::hueAmber, 0xFFFFC95C, 0xFF9A5B00},
      {"hueSky", &QuorvelColors::hueSky, 0xFF8DBBFF, 0xFF0062D6},
      {"hueTeal", &QuorvelColors::hueTeal, 0xFF5FDDC8, 0xFF0F766E},
      {"hueGray", &QuorvelColors::hueGray, 0xFF8A8A8A, 0xFF6B6B6B},
      {"stateHover", &QuorvelColors::stateHover, 0xFF1C1C1C, 0xFFF4F4F4},
      {"statePressed", &QuorvelColors::statePressed, 0x1AFAFAFA, 0x17171717},
      {"stateSelected", &QuorvelColors::stateSelected, 0xFF262626, 0xFFEDEDED},
      {"stateDragged", &QuorvelColors::stateDragged, 0x29FAFAFA, 0x24171717},
      {"scrim", &QuorvelColors::scrim, 0xCC000000, 0x4D0A0A0A},
      {"selection", &QuorvelColors::selection, 0x474D9BFF, 0x330070F3},
      {"skeletonBase", &QuorvelColors::skeletonBase, 0xFF1C1C1C, 0xFFEDEDED},
      {"skeletonHighlight", &QuorvelColors::skeletonHighlight, 0xFF262626, 0xFFF7F7F7},
      {"scrollbarThumb", &QuorvelColors::scrollbarThumb, 0x3DFAFAFA, 0x47171717},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) {
    names.push_back(c.name);
    EXPECT_EQ(QuorvelColors::dark().*c.token, c.dark) << c.name;
    EXPECT_EQ(QuorvelColors::light().*c.token, c.light) << c.name;
  }
  // The table lists each field of the type once, in the type's order.
#define QUORVEL_COLOR_NAME(name, dark, light) #name,
  // The macro yields the token names in declaration order, so a token that is added to the type
  // without a row here, listed twice or moved makes the vectors differ. The extra parentheses keep
  // the commas of the braced list from being taken as arguments of EXPECT_EQ.
  EXPECT_EQ(names, (std::vector<std::string>{QUORVEL_COLOR_TOKENS(QUORVEL_COLOR_NAME)}));
#undef QUORVEL_COLOR_NAME
}

TEST(Colors, ConstantsAreSharedAndCopyWithReplacesOnlyTheGivenTokens) {
  EXPECT_EQ(&QuorvelColors::dark(), &QuorvelColors::dark());
  QuorvelColors c = QuorvelColors::light().copyWith({.fg = 0xFF000000, .selection = 0x11223344});
  EXPECT_EQ(c.fg, 0xFF000000u);
  EXPECT_EQ(c.selection, 0x11223344u);
  // Setting the two changed tokens back gives an object equal to the constant, which shows in one
  // comparison that the first copy left the other tokens alone.
  EXPECT_EQ(c.copyWith({.fg = QuorvelColors::light().fg, .selection = QuorvelColors::light().selection}),
            QuorvelColors::light());
}

TEST(ColorLerp, PerChannelClampedRoundedAndNaNSafe) {
  struct Case {
    Argb a, b;
    double t;
    Argb want;
  };
  // Channels are worked as a·(1−t) + b·t: with t = 2, red 0x10 and 0x20 give −16 + 64 = 48 = 0x30,
  // and with t = −5 they give 96 − 160 = −64, which clamps to 0. The form matters for the infinite
  // row: a + (b−a)·t would push the last channel to +∞ and so to 0xFF, where this form gives NaN
  // and keeps 0x30.
  const Case cases[] = {
      {0xFF000000, 0xFFFFFFFF, 0.0, 0xFF000000},  {0xFF000000, 0xFFFFFFFF, 1.0, 0xFFFFFFFF},
      {0xFF000000, 0xFF0000FF, 0.5, 0xFF000080},   // 127.5 rounds to nearest
      {0x00000000, 0xFF000000, 0.25, 0x40000000},  // 63.75
      {0xFF102030, 0xFF203040, 2.0, 0xFF304050},   // t is not clamped
      {0xFF102030, 0xFF203040, -5.0, 0xFF000000},  // channels clamp at 0
      {0xFF102030, 0xFFF0F0F0, 9.0, 0xFFFFFFFF},   // and at 255
      {0xFF102030, 0xFF203040, kNaN, 0xFF102030},  // NaN keeps the receiver's channel
      {0xFF102030, 0xFF102040, kInf, 0xFF102030},  // a·(1−∞)+b·∞ is NaN: the receiver again
  };
  for (const auto& c : cases) EXPECT_EQ(color::lerp(c.a, c.b, c.t), c.want) << std::hex << c.a << " " << c.t;
}

TEST(Lerp, AnotherTypeOrNoneGivesTheReceiverItself) {
  const QuorvelColors& dark = QuorvelColors::dark();
  EXPECT_EQ(dark.lerp(nullptr, 0.5).get(), &dark);
  EXPECT_EQ(dark.lerp(&QuorvelSpacing::constant(), 0.5).get(), &dark);
  EXPECT_EQ(QuorvelMotion::constant().lerp(&dark, 0.7).get(), &QuorvelMotion::constant());
  // Even t = 1 does not bring in the other object when its type differs; the two tone sets are
  // separate types although both hold tones.
  EXPECT_EQ(SeverityTones::dark().lerp(&StatusTones::dark(), 1.0).get(), &SeverityTones::dark());
  auto mid = dark.lerp(&QuorvelColors::light(), 0.5);
  EXPECT_NE(mid.get(), &dark);
  EXPECT_EQ(mid->fg, color::lerp(0xFFFAFAFA, 0xFF171717, 0.5));
}

TEST(Lerp, ColourListsAreTruncatedToTheShorterList) {
  QuorvelDataViz five = QuorvelDataViz::dark();
  QuorvelDataViz three = QuorvelDataViz::light();
  // This is a copy, so shortening it leaves the shared light constant untouched. Receiver entries
  // beyond the third then have no partner to blend with and are dropped.
  three.intensityRamp.resize(3);
  auto mixed = five.lerp(&three, 0.5);
  ASSERT_EQ(mixed->intensityRamp.size(), 3u);
  EXPECT_EQ(mixed->intensityRamp[2], color::lerp(0x99E8D44D, 0x94A68A00, 0.5));
  auto chart = ChartPalette::dark().lerp(&ChartPalette::light(), 0.25);
  EXPECT_EQ(chart->categorical.size(), 8u);
  EXPECT_DOUBLE_EQ(chart->fillOpacity, 0.16);
}

TEST(Lerp, ToneGlyphAndFlagsSwitchAtOneHalfAndOnNaN) {
  const QuorvelTone& own = EnvironmentTones::dark().production;  // dot, no flags
  const QuorvelTone& other = EnvironmentTones::dark().preview;   // diamond, secondFlag
  struct Case {
    double t;
    bool takesOther;
  };
  // t = -1 stays with the receiver and NaN goes to the other, just as a plain t < 0.5 test
  // decides, since that comparison is false for NaN. Colours follow the opposite rule, so a NaN
  // blend shows the other's glyph and flags on the receiver's colours.
  for (auto c : {Case{0.49, false}, Case{0.5, true}, Case{1.0, true}, Case{kNaN, true}, Case{-1.0, false}}) {
    QuorvelTone t = own.lerp(other, c.t);
    EXPECT_EQ(t.glyph, c.takesOther ? QuorvelToneGlyph::diamond : QuorvelToneGlyph::dot) << c.t;
    EXPECT_EQ(t.secondFlag, c.takesOther) << c.t;
  }
  EXPECT_EQ(own.lerp(other, kNaN).background, own.background);  // NaN colours keep the receiver's
  auto sets = EnvironmentTones::dark().lerp(&EnvironmentTones::light(), 0.5);
  EXPECT_TRUE(sets->preview.secondFlag);
  EXPECT_FALSE(sets->local.secondFlag);
}

TEST(Lerp, MotionIsTheOtherInstanceFromOneHalfAndTheReceiverOnNaN) {
  auto mine = std::make_shared<QuorvelMotion>();
  auto other = std::make_shared<QuorvelMotion>();
  other->tooltipDelayMs = 999;
  // Nothing is blended: the result is one of the two instances. NaN stays with the receiver here,
  // unlike the glyph and flags of a tone, so one shared switching helper could not serve both
  // without keeping the two outcomes apart.
  EXPECT_EQ(mine->lerp(other.get(), 0.5).get(), other.get());
  EXPECT_EQ(mine->lerp(other.get(), 0.49).get(), mine.get());
  EXPECT_EQ(mine->lerp(other.get(), kNaN).get(), mine.get());
}

TEST(Lerp, ShadowsSpacingAndRadii) {
  // Shadow lists grow to the longer one, whereas colour lists are cut to the shorter. The dark
  // list has no second shadow, so that side counts as blur 0 and half of the light one's 3 is 1.5;
  // the first vertical offset is (8 + 4) / 2 = 6.
  auto e = QuorvelElevation::dark().lerp(&QuorvelElevation::light(), 0.5);
  ASSERT_EQ(e->level2.size(), 2u);  // the light list's second shadow fades in
  EXPECT_DOUBLE_EQ(e->level2[0].dy, 6);
  EXPECT_DOUBLE_EQ(e->level2[1].blur, 1.5);
  EXPECT_TRUE(e->level0.empty());
  QuorvelSpacing wide;
  wide.s5 = 32;
  // The constant's s5 is 16, so the result is 16 + 1.5 · (32 − 16) = 40.
  EXPECT_DOUBLE_EQ(QuorvelSpacing::constant().lerp(&wide, 1.5)->s5, 40);  // extrapolates
  EXPECT_EQ(QuorvelRadii::constant().smBr(), BorderRadius::circular(6));
  EXPECT_EQ(QuorvelRadii::constant().lgBr().bottomLeft, 12);
}

TEST(Elevation, CssShadowLists) {
  // An empty list has to become the word none, because CSS has no empty box-shadow value. In the
  // list below the lengths are horizontal offset, vertical offset, blur and spread, and alpha is
  // the byte over 255 to three significant digits: 13 / 255 gives 0.051 and 8 / 255 gives 0.0314.
  EXPECT_EQ(cssShadows(QuorvelElevation::dark().level0), "none");
  EXPECT_EQ(cssShadows(QuorvelElevation::light().level1),
            "0px 1px 2px 0px rgba(0,0,0,0.051), 0px 1px 1px 0px rgba(0,0,0,0.0314)");
}

TEST(States, OverlayFirstMatchWins) {
  using S = WidgetState;
  const QuorvelColors& c = QuorvelColors::dark();
  struct Case {
    WidgetStates states;
    // The optional separates two answers: nullopt when disabled or when no state is set, and an
    // explicit colour 0 for focus.
    std::optional<Argb> want;
  };
  // Rows with two states fix the precedence: disabled suppresses pressed, pressed and dragged each
  // beat hovered, hovered beats selected, and selected beats focused.
  const Case cases[] = {
      {{S::pressed, S::hovered}, c.statePressed},
      {{S::disabled, S::pressed}, std::nullopt},
      {{S::focused}, Argb{0}},
      {{S::dragged, S::hovered}, c.stateDragged},
      {{S::hovered, S::selected}, c.stateHover},
      {{S::selected, S::focused}, c.stateSelected},
      {{}, std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(QuorvelStates::overlay(c, k.states), k.want);
}

TEST(Tones, GlyphTextAndTables) {
  EXPECT_EQ(toString(QuorvelToneGlyph::spinner), "QuorvelToneGlyph.spinner");
  EXPECT_EQ(toString(QuorvelToneGlyph::arrowUpCircle), "QuorvelToneGlyph.arrowUpCircle");
  EXPECT_EQ(SeverityTheme::dark().critical.border, 0xFFDB3E95u);
  // The same three values as the light dangerSubtle, dangerText and dangerBorder tokens in the
  // colour table above.
  EXPECT_EQ(SeverityTheme::light().error, (SeverityColorSet{0xFFFFF2F2, 0xFFC42B30, 0xFFFFC9CA}));
  EXPECT_EQ(StatusTheme::light().resolved.foreground, StatusTones::light().resolved.foreground);
  EXPECT_EQ(StatusTones::dark().running.glyph, QuorvelToneGlyph::spinner);
}

}  // namespace
}  // namespace quorvel
