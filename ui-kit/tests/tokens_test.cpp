/*
 * Pins the theme's token tables and the arithmetic on them: colour values, copies, interpolation,
 * CSS shadow text, state overlays and tone glyphs. The interpolation tests lean on one another:
 * color::lerp is checked against literal results, and other tests then use it to compute what a
 * whole token set should hold. Several checks compare addresses rather than values, because a lerp
 * with nothing to blend hands back an existing instance. What a NaN t does depends on the kind of
 * token, so colours, tones and motion have their own cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

TEST(Colors, SpotChecksBothBrightnesses) {
  struct Case {
    // A pointer to member lets one row read the same token from both the dark and the light set.
    Argb QuorvelColors::*token;
    Argb dark, light;
  };
  const Case cases[] = {
      {&QuorvelColors::bgCanvas, 0xFF0A0A0A, 0xFFFAFAFA},      {&QuorvelColors::surfaceRaised, 0xFF171717, 0xFFFFFFFF},
      {&QuorvelColors::borderControl, 0xFF6B6B6B, 0xFF8F8F8F}, {&QuorvelColors::fgOnInverse, 0xFF171717, 0xFFFAFAFA},
      {&QuorvelColors::accentText, 0xFF4D9BFF, 0xFF0062D6},    {&QuorvelColors::focusRing, 0xFF4D9BFF, 0xFF0070F3},
      {&QuorvelColors::fgOnWarning, 0xFF171717, 0xFF171717},   {&QuorvelColors::hueTeal, 0xFF5FDDC8, 0xFF0F766E},
      {&QuorvelColors::statePressed, 0x1AFAFAFA, 0x17171717},  {&QuorvelColors::scrim, 0xCC000000, 0x4D0A0A0A},
      {&QuorvelColors::scrollbarThumb, 0x3DFAFAFA, 0x47171717},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuorvelColors::dark().*c.token, c.dark);
    EXPECT_EQ(QuorvelColors::light().*c.token, c.light);
  }
}

TEST(Colors, ConstantsAreSharedAndCopyWithReplacesOnlyTheGivenTokens) {
  EXPECT_EQ(&QuorvelColors::dark(), &QuorvelColors::dark());
  QuorvelColors c = QuorvelColors::light().copyWith({.fg = 0xFF000000, .selection = 0x11223344});
  EXPECT_EQ(c.fg, 0xFF000000u);
  EXPECT_EQ(c.selection, 0x11223344u);
  // Putting the two tokens back must restore full equality with light(), so a copyWith that
  // disturbed some other token would fail here.
  EXPECT_EQ(c.copyWith({.fg = QuorvelColors::light().fg, .selection = QuorvelColors::light().selection}),
            QuorvelColors::light());
}

TEST(ColorLerp, PerChannelClampedRoundedAndNaNSafe) {
  struct Case {
    Argb a, b;
    double t;
    Argb want;
  };
  // Each channel, alpha included, is a·(1−t)+b·t. For t = 9 the red channel is 16·(−8)+240·9 =
  // 2032, which clamps to 255, while the equal alphas stay at 255.
  const Case cases[] = {
      {0xFF000000, 0xFFFFFFFF, 0.0, 0xFF000000},
      {0xFF000000, 0xFFFFFFFF, 1.0, 0xFFFFFFFF},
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
  // Even t = 1.0 does not switch to an argument of another type.
  EXPECT_EQ(SeverityTones::dark().lerp(&StatusTones::dark(), 1.0).get(), &SeverityTones::dark());
  auto mid = dark.lerp(&QuorvelColors::light(), 0.5);
  EXPECT_NE(mid.get(), &dark);
  EXPECT_EQ(mid->fg, color::lerp(0xFFFAFAFA, 0xFF171717, 0.5));
}

TEST(Lerp, ColourListsAreTruncatedToTheShorterList) {
  // Both are copies, so the resize below leaves the shared constants alone.
  QuorvelDataViz five = QuorvelDataViz::dark();
  QuorvelDataViz three = QuorvelDataViz::light();
  three.intensityRamp.resize(3);
  auto mixed = five.lerp(&three, 0.5);
  // A fatal check, since index 2 is read next and must exist.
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
  // NaN goes to the other side here, as with a test of t < 0.5, which is false for NaN.
  for (auto c : {Case{0.49, false}, Case{0.5, true}, Case{1.0, true}, Case{kNaN, true}, Case{-1.0, false}}) {
    QuorvelTone t = own.lerp(other, c.t);
    EXPECT_EQ(t.glyph, c.takesOther ? QuorvelToneGlyph::diamond : QuorvelToneGlyph::dot) << c.t;
    EXPECT_EQ(t.secondFlag, c.takesOther) << c.t;
  }
  // A tone blended at NaN is therefore mixed: the other's glyph and flag with the receiver's
  // background.
  EXPECT_EQ(own.lerp(other, kNaN).background, own.background);  // NaN colours keep the receiver's
  auto sets = EnvironmentTones::dark().lerp(&EnvironmentTones::light(), 0.5);
  EXPECT_TRUE(sets->preview.secondFlag);
  EXPECT_FALSE(sets->local.secondFlag);
}

// Motion is not blended field by field: a whole instance is chosen. Its NaN result is the opposite
// of the tone glyph's, so the two comparisons can't be swapped for one another.
TEST(Lerp, MotionIsTheOtherInstanceFromOneHalfAndTheReceiverOnNaN) {
  auto mine = std::make_shared<QuorvelMotion>();
  auto other = std::make_shared<QuorvelMotion>();
  other->tooltipDelayMs = 999;
  EXPECT_EQ(mine->lerp(other.get(), 0.5).get(), other.get());
  EXPECT_EQ(mine->lerp(other.get(), 0.49).get(), mine.get());
  EXPECT_EQ(mine->lerp(other.get(), kNaN).get(), mine.get());
}

TEST(Lerp, ShadowsSpacingAndRadii) {
  auto e = QuorvelElevation::dark().lerp(&QuorvelElevation::light(), 0.5);
  // Shadow lists keep the longer length, unlike the colour lists, which are cut to the shorter
  // one.
  ASSERT_EQ(e->level2.size(), 2u);  // the light list's second shadow fades in
  EXPECT_DOUBLE_EQ(e->level2[0].dy, 6);
  EXPECT_DOUBLE_EQ(e->level2[1].blur, 1.5);
  EXPECT_TRUE(e->level0.empty());
  QuorvelSpacing wide;
  wide.s5 = 32;
  // With s5 at 16 in the constant set, 16 + (32 − 16)·1.5 = 40.
  EXPECT_DOUBLE_EQ(QuorvelSpacing::constant().lerp(&wide, 1.5)->s5, 40);  // extrapolates
  EXPECT_EQ(QuorvelRadii::constant().smBr(), BorderRadius::circular(6));
  EXPECT_EQ(QuorvelRadii::constant().lgBr().bottomLeft, 12);
}

TEST(Elevation, CssShadowLists) {
  // An empty list needs the keyword, because CSS has no empty shadow value.
  EXPECT_EQ(cssShadows(QuorvelElevation::dark().level0), "none");
  // The alphas carry three significant digits: 0.051 fits 13/255 (0.05098) and 0.0314 fits 8/255
  // (0.03137).
  EXPECT_EQ(cssShadows(QuorvelElevation::light().level1), "0px 1px 2px 0px rgba(0,0,0,0.051), 0px 1px 1px 0px rgba(0,0,0,0.0314)");
}

TEST(States, OverlayFirstMatchWins) {
  using S = WidgetState;
  const QuorvelColors& c = QuorvelColors::dark();
  struct Case {
    WidgetStates states;
    // No overlay (nullopt) and a fully transparent overlay (Argb{0}) are different answers:
    // disabled gives the first, focus alone the second.
    std::optional<Argb> want;
  };
  // Most rows hold two states, so the expected colour shows which of them is tested earlier.
  // Disabled beats even pressed.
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
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(SeverityTheme::light().error, (SeverityColorSet{0xFFFFF2F2, 0xFFC42B30, 0xFFFFC9CA}));
  EXPECT_EQ(StatusTheme::light().resolved.foreground, StatusTones::light().resolved.foreground);
  EXPECT_EQ(StatusTones::dark().running.glyph, QuorvelToneGlyph::spinner);
}

}  // namespace
}  // namespace quorvel
