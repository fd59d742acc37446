// Material 3 dynamic colour scheme generated from one seed colour.
#pragma once

#include <cstdint>

namespace quorvel {

enum class Brightness { dark, light };

enum class SchemeVariant {
  tonalSpot,
  fidelity,
  monochrome,
  neutral,
  vibrant,
  expressive,
  content,
  rainbow,
  fruitSalad
};

// Every role as 0xAARRGGBB. The generator fills all of them.
struct ColorScheme {
  Brightness brightness = Brightness::dark;

  uint32_t primary = 0;
  uint32_t onPrimary = 0;
  uint32_t primaryContainer = 0;
  uint32_t onPrimaryContainer = 0;
  uint32_t inversePrimary = 0;
  uint32_t primaryFixed = 0;
  uint32_t primaryFixedDim = 0;
  uint32_t onPrimaryFixed = 0;
  uint32_t onPrimaryFixedVariant = 0;

  uint32_t secondary = 0;
  uint32_t onSecondary = 0;
  uint32_t secondaryContainer = 0;
  uint32_t onSecondaryContainer = 0;
  uint32_t secondaryFixed = 0;
  uint32_t secondaryFixedDim = 0;
  uint32_t onSecondaryFixed = 0;
  uint32_t onSecondaryFixedVariant = 0;

  uint32_t tertiary = 0;
  uint32_t onTertiary = 0;
  uint32_t tertiaryContainer = 0;
  uint32_t onTertiaryContainer = 0;
  uint32_t tertiaryFixed = 0;
  uint32_t tertiaryFixedDim = 0;
  uint32_t onTertiaryFixed = 0;
  uint32_t onTertiaryFixedVariant = 0;

  uint32_t error = 0;
  uint32_t onError = 0;
  uint32_t errorContainer = 0;
  uint32_t onErrorContainer = 0;

  uint32_t surface = 0;
  uint32_t onSurface = 0;
  uint32_t surfaceVariant = 0;
  uint32_t onSurfaceVariant = 0;
  uint32_t surfaceDim = 0;
  uint32_t surfaceBright = 0;
  uint32_t surfaceContainerLowest = 0;
  uint32_t surfaceContainerLow = 0;
  uint32_t surfaceContainer = 0;
  uint32_t surfaceContainerHigh = 0;
  uint32_t surfaceContainerHighest = 0;
  uint32_t inverseSurface = 0;
  uint32_t onInverseSurface = 0;

  uint32_t outline = 0;
  uint32_t outlineVariant = 0;
  uint32_t shadow = 0;
  uint32_t scrim = 0;
  uint32_t surfaceTint = 0;

  uint32_t background = 0;
  uint32_t onBackground = 0;

  friend bool operator==(const ColorScheme&, const ColorScheme&) = default;
};

// Tonal-spot scheme for the seed. The contrast level is clamped to [-1, 1]; not-a-number counts as 0.
// The seed's alpha is ignored. Any input gives opaque, finite colours.
ColorScheme generateScheme(uint32_t seed, Brightness brightness, double contrast);

// WCAG 2 contrast ratio of two colours, (Lmax + 0.05) / (Lmin + 0.05); alpha is ignored.
double contrastRatio(uint32_t a, uint32_t b);

}  // namespace quorvel
