#include "ui_kit/theme/text.h"

#include <cmath>

#include "ui_kit/theme/context.h"

namespace quorvel {

namespace {

// The metrics of a label outside any theme: the application's own (those of either brightness).
const QuorvelThemeData& fallbackTheme() {
  static const ThemePtr theme = QuorvelTheme::fromSpec(QuorvelCustomThemeSpec::app());
  return *theme;
}

}  // namespace

// The line height and the figures; the rest of the style is the stylesheet's.
void applyTextMetrics(Gtk::Label& label, const TextStyle& style) {
  PangoAttrList* attrs = pango_attr_list_new();
  const double lineHeight = style.lineHeightPx();
  if (std::isfinite(lineHeight) && lineHeight > 0)
    pango_attr_list_insert(attrs, pango_attr_line_height_new_absolute(int(std::lround(lineHeight * PANGO_SCALE))));
  if (style.tabularFigures) pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum"));
  gtk_label_set_attributes(label.gobj(), attrs);
  pango_attr_list_unref(attrs);
}

void applyTextStyle(Gtk::Label& label, const TextStyle& style) {
  if (!style.cssClass.empty()) label.get_style_context()->add_class(style.cssClass);
  applyTextMetrics(label, style);
}

const TextStyle* textStyleOfClass(const QuorvelThemeData& theme, std::string_view cssClass) {
  const TextStyle* found = nullptr;
  // The theme's own styles only: a pointer into a set the getter made up would not outlive this call.
  const QuorvelTextStyles* styles = theme.ext<QuorvelTextStyles>();
  if (const auto* typography = theme.ext<QuorvelTypography>(); typography != nullptr && typography->styles)
    styles = typography->styles.get();
  if (styles != nullptr)
    styles->forEach([&](const char*, const TextStyle& s) {
      if (found == nullptr && s.cssClass == cssClass) found = &s;
    });
  if (found != nullptr || cssClass.substr(0, 2) != "t-") return found;
  const std::string_view role = cssClass.substr(2);
  theme.textTheme.forEach([&](const char* name, const TextStyle& s) {
    if (found == nullptr && role == name) found = &s;
  });
  return found;
}

bool applyTextClass(Gtk::Label& label, std::string_view cssClass) {
  const ThemePtr theme = themeOf(label);
  const TextStyle* style = textStyleOfClass(theme ? *theme : fallbackTheme(), cssClass);
  if (style == nullptr) return false;
  label.get_style_context()->add_class(std::string(cssClass));
  applyTextMetrics(label, *style);
  return true;
}

}  // namespace quorvel
