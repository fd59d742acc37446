#pragma once
// The theme builder: a small spec (seed, brightness, variant, contrast) becomes the complete application
// theme: a generated scheme, the colour tokens adapted to it, recoloured text styles, the component
// settings that the generated stylesheet renders, and the 15 extensions, found by type.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ui_kit/theme/color_scheme.h"
#include "ui_kit/theme/extensions/skeleton.h"
#include "ui_kit/theme/extensions/text_styles.h"
#include "ui_kit/theme/tokens/colors.h"
#include "ui_kit/theme/tokens/elevation.h"

namespace quorvel {

const char* toString(SchemeVariant variant);

struct QuorvelCustomThemeSpec {
  Argb seed = 0xFF0070F3;
  Brightness brightness = Brightness::dark;
  SchemeVariant variant = SchemeVariant::tonalSpot;
  double contrast = 0.0;

  // The application's one spec: 0xFF0070F3, dark, tonal spot, contrast 0.
  static const QuorvelCustomThemeSpec& app();

  struct Changes {
    std::optional<Argb> seed = std::nullopt;
    std::optional<Brightness> brightness = std::nullopt;
    std::optional<SchemeVariant> variant = std::nullopt;
    std::optional<double> contrast = std::nullopt;
  };
  QuorvelCustomThemeSpec copyWith(const Changes& changes) const;
  // Always the tonal-spot scheme; the variant travels only in toJson, copyWith and equality.
  ColorScheme toColorScheme() const;
  nlohmann::json toJson() const;
  std::size_t hash() const;
  bool operator==(const QuorvelCustomThemeSpec&) const = default;
};

struct MenuShadow {
  double elevation = 0;
  Argb shadowColor = 0;
};
// The shadow with the largest blur (the first on ties): its vertical offset and its colour at 4× alpha.
MenuShadow quorvelMenuShadow(const std::vector<BoxShadow>& shadows);

struct ButtonStyle {
  TextStyle label;
  Argb foreground = 0, background = 0;
  std::optional<Argb> side;  // 1 px outline
  double paddingH = 16, paddingV = 0, minWidth = 0, minHeight = 32, radius = 6;
};

// What the theme sets for each standard control; every other setting is the toolkit's default.
struct ComponentThemes {
  struct {
    Argb background, foreground;
    double elevation, scrolledUnderElevation;
    bool centerTitle;
    TextStyle title;
  } appBar;
  struct {
    Argb color;
    double elevation, radius;
    Argb side;
  } card;
  struct {
    Argb color;
    double space, thickness;
  } divider;
  struct {
    TextStyle label, hint, error;
    double paddingH, paddingV, radius, borderWidth, gapPadding;
    Argb fill, enabledBorder, focusedBorder, errorBorder;
  } input;
  struct {
    Argb fillSelected, fillSelectedDisabled, fillUnselected, check, side;
    double radius;
  } checkbox;
  struct {
    Argb fillSelected, fillSelectedDisabled, fillUnselected;
  } radio;
  struct {
    Argb thumbSelected, thumbSelectedDisabled, thumbUnselected;
    Argb trackSelected, trackSelectedDisabled, trackUnselected, trackOutline;
  } switchTheme;
  struct {
    bool showCheckmark;
  } chip;
  struct {
    double height, iconSize;
    Argb background, indicator, selected, unselected;
    TextStyle label;
  } navigationBar;
  struct {
    Argb background, actionText;
    TextStyle content;
    double elevation, radius;
    bool floating;
  } snackBar;
  struct {
    Argb background, border;
    double radius;
    TextStyle text;
    int waitMs;
  } tooltip;
  struct {
    Argb background, border;
    double radius;
  } dialog;
  struct {
    Argb background, barrier;
    double topRadius;
  } bottomSheet;
  struct {
    Argb background, shadowColor, border;
    double elevation, radius;
  } menu;
  struct {
    Argb color, border, shadowColor;
    double elevation, radius;
    TextStyle text;
  } popupMenu;
  struct {
    Argb backgroundSelected, backgroundUnselected, foregroundSelected, foregroundUnselected, side;
  } segmented;
  struct {
    double thickness, radius;
    Argb thumb, track;
  } scrollbar;
  struct {
    Argb cursor, selection, handle;
  } textSelection;
  ButtonStyle filled, elevated, outlined, text;
  struct {
    Argb foreground, hover;
  } iconButton;
};

// Text roles of the toolkit: seven from the kit's styles, the others its Material 3 defaults in our font.
struct TextRoles {
  TextStyle displaySmall, titleLarge, titleMedium, bodyMedium, bodySmall, labelLarge, labelSmall;
  TextStyle headlineMedium, titleSmall, bodyLarge, labelMedium;

  template <class F>
  void forEach(F&& f) const {
    f("display-small", displaySmall);
    f("title-large", titleLarge);
    f("title-medium", titleMedium);
    f("body-medium", bodyMedium);
    f("body-small", bodySmall);
    f("label-large", labelLarge);
    f("label-small", labelSmall);
    f("headline-medium", headlineMedium);
    f("title-small", titleSmall);
    f("body-large", bodyLarge);
    f("label-medium", labelMedium);
  }
};

struct QuorvelThemeData {
  Brightness brightness = Brightness::dark;
  ColorScheme scheme;
  bool useMaterial3 = true;
  bool inkSplash = false;
  Argb scaffoldBackground = 0, canvas = 0, divider = 0;
  std::string fontFamily;
  TextRoles textTheme;
  ComponentThemes components{};
  ThemeExtensions extensions;

  template <class T>
  const T* ext() const {
    return extensions.find<T>();
  }
};

using ThemePtr = std::shared_ptr<const QuorvelThemeData>;

struct QuorvelTheme {
  static ThemePtr fromSpec(const QuorvelCustomThemeSpec& spec);
  static ThemePtr build(Brightness brightness, const ColorScheme& scheme, const QuorvelColors& colors);
};

}  // namespace quorvel

template <>
struct std::hash<quorvel::QuorvelCustomThemeSpec> {
  std::size_t operator()(const quorvel::QuorvelCustomThemeSpec& s) const { return s.hash(); }
};
