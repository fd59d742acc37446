// The generated scheme against reference values (goldens/), plus contrast clamping and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui_kit/theme/color_scheme.h"

namespace quorvel {
namespace {

using Field = uint32_t ColorScheme::*;

// Reference role names and our fields.
const std::vector<std::pair<std::string, Field>>& roleFields() {
  static const std::vector<std::pair<std::string, Field>> fields = {
      {"primary", &ColorScheme::primary},
      {"onPrimary", &ColorScheme::onPrimary},
      {"primaryContainer", &ColorScheme::primaryContainer},
      {"onPrimaryContainer", &ColorScheme::onPrimaryContainer},
      {"inversePrimary", &ColorScheme::inversePrimary},
      {"primaryFixed", &ColorScheme::primaryFixed},
      {"primaryFixedDim", &ColorScheme::primaryFixedDim},
      {"onPrimaryFixed", &ColorScheme::onPrimaryFixed},
      {"onPrimaryFixedVariant", &ColorScheme::onPrimaryFixedVariant},
      {"secondary", &ColorScheme::secondary},
      {"onSecondary", &ColorScheme::onSecondary},
      {"secondaryContainer", &ColorScheme::secondaryContainer},
      {"onSecondaryContainer", &ColorScheme::onSecondaryContainer},
      {"secondaryFixed", &ColorScheme::secondaryFixed},
      {"secondaryFixedDim", &ColorScheme::secondaryFixedDim},
      {"onSecondaryFixed", &ColorScheme::onSecondaryFixed},
      {"onSecondaryFixedVariant", &ColorScheme::onSecondaryFixedVariant},
      {"tertiary", &ColorScheme::tertiary},
      {"onTertiary", &ColorScheme::onTertiary},
      {"tertiaryContainer", &ColorScheme::tertiaryContainer},
      {"onTertiaryContainer", &ColorScheme::onTertiaryContainer},
      {"tertiaryFixed", &ColorScheme::tertiaryFixed},
      {"tertiaryFixedDim", &ColorScheme::tertiaryFixedDim},
      {"onTertiaryFixed", &ColorScheme::onTertiaryFixed},
      {"onTertiaryFixedVariant", &ColorScheme::onTertiaryFixedVariant},
      {"error", &ColorScheme::error},
      {"onError", &ColorScheme::onError},
      {"errorContainer", &ColorScheme::errorContainer},
      {"onErrorContainer", &ColorScheme::onErrorContainer},
      {"surface", &ColorScheme::surface},
      {"onSurface", &ColorScheme::onSurface},
      {"surfaceVariant", &ColorScheme::surfaceVariant},
      {"onSurfaceVariant", &ColorScheme::onSurfaceVariant},
      {"surfaceDim", &ColorScheme::surfaceDim},
      {"surfaceBright", &ColorScheme::surfaceBright},
      {"surfaceContainerLowest", &ColorScheme::surfaceContainerLowest},
      {"surfaceContainerLow", &ColorScheme::surfaceContainerLow},
      {"surfaceContainer", &ColorScheme::surfaceContainer},
      {"surfaceContainerHigh", &ColorScheme::surfaceContainerHigh},
      {"surfaceContainerHighest", &ColorScheme::surfaceContainerHighest},
      {"inverseSurface", &ColorScheme::inverseSurface},
      {"inverseOnSurface", &ColorScheme::onInverseSurface},
      {"outline", &ColorScheme::outline},
      {"outlineVariant", &ColorScheme::outlineVariant},
      {"shadow", &ColorScheme::shadow},
      {"scrim", &ColorScheme::scrim},
      {"surfaceTint", &ColorScheme::surfaceTint},
      {"background", &ColorScheme::background},
      {"onBackground", &ColorScheme::onBackground},
  };
  return fields;
}

std::string hex(uint32_t v) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

nlohmann::json loadGoldens() {
  std::ifstream in(QV_GOLDENS "/scheme_goldens.json");
  return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
}

TEST(ColorScheme, MatchesReferenceForEveryRole) {
  const nlohmann::json goldens = loadGoldens();
  ASSERT_TRUE(goldens.is_object()) << "goldens missing or unreadable";
  ASSERT_EQ(goldens["spec"], "2021");
  // Every reference role is one we fill, so no role goes unchecked.
  ASSERT_EQ(goldens["roles"].size(), roleFields().size());
  ASSERT_GE(goldens["cases"].size(), 18u);
  for (const auto& c : goldens["cases"]) {
    const uint32_t seed = std::stoul(c["seed"].get<std::string>(), nullptr, 16);
    const bool dark = c["dark"];
    const double contrast = c["contrast"];
    const ColorScheme s = generateScheme(seed, dark ? Brightness::dark : Brightness::light, contrast);
    EXPECT_EQ(s.brightness, dark ? Brightness::dark : Brightness::light);
    for (const auto& [name, field] : roleFields()) {
      EXPECT_EQ(hex(s.*field), c["colors"][name].get<std::string>())
          << name << " seed " << hex(seed) << (dark ? " dark" : " light") << " contrast " << contrast;
    }
  }
}

TEST(ColorScheme, ContrastIsClampedAndNotANumberCountsAsZero) {
  constexpr uint32_t seed = 0xFF0070F3;
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (Brightness b : {Brightness::dark, Brightness::light}) {
    const ColorScheme high = generateScheme(seed, b, 1.0);
    const ColorScheme low = generateScheme(seed, b, -1.0);
    EXPECT_EQ(generateScheme(seed, b, 3.0), high);
    EXPECT_EQ(generateScheme(seed, b, inf), high);
    EXPECT_EQ(generateScheme(seed, b, 1e300), high);
    EXPECT_EQ(generateScheme(seed, b, -2.0), low);
    EXPECT_EQ(generateScheme(seed, b, -inf), low);
    EXPECT_EQ(generateScheme(seed, b, std::nan("")), generateScheme(seed, b, 0.0));
    EXPECT_NE(high, low);
  }
}

TEST(ColorScheme, AnySeedGivesOpaqueColoursThatKeepTextReadable) {
  const uint32_t seeds[] = {0x00000000, 0xFF000000, 0xFFFFFFFF, 0xFF808080, 0x800070F3,
                            0xFFFF0000, 0xFFFFFF00, 0xFF00FFFF, 0xFF0000FF, 0x12345678};
  for (uint32_t seed : seeds) {
    for (Brightness b : {Brightness::dark, Brightness::light}) {
      for (double contrast : {-1.0, 0.0, 0.5, 1.0}) {
        const ColorScheme s = generateScheme(seed, b, contrast);
        for (const auto& [name, field] : roleFields()) EXPECT_EQ(s.*field >> 24, 0xFFu) << name;
        // Body text keeps at least the lowest curve's ratio on its own surface.
        EXPECT_GE(contrastRatio(s.onSurface, s.surface), 4.0) << hex(seed);
        EXPECT_GE(contrastRatio(s.onPrimary, s.primary), 4.0) << hex(seed);
      }
    }
  }
  // The seed's alpha does not take part.
  EXPECT_EQ(generateScheme(0x000070F3, Brightness::dark, 0), generateScheme(0xFF0070F3, Brightness::dark, 0));
}

TEST(ContrastRatio, FollowsTheRelativeLuminanceDefinition) {
  struct Case {
    uint32_t a, b;
    double ratio;
  };
  const Case cases[] = {
      {0xFF000000, 0xFFFFFFFF, 21.0},
      {0xFFFFFFFF, 0xFF000000, 21.0},
      {0xFF777777, 0xFF777777, 1.0},
      // #767676 on white is the well-known 4.54 grey.
      {0xFF767676, 0xFFFFFFFF, 4.5422},
      {0xFFFF0000, 0xFFFFFFFF, 3.9985},
      // Alpha is ignored.
      {0x00000000, 0x00FFFFFF, 21.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(contrastRatio(c.a, c.b), c.ratio, 5e-4) << hex(c.a) << " " << hex(c.b);
}

}  // namespace
}  // namespace quorvel
