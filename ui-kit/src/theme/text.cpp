#include "ui_kit/theme/text.h"

#include <cmath>

namespace quorvel {

void applyTextStyle(Gtk::Label& label, const TextStyle& style) {
  if (!style.cssClass.empty()) label.get_style_context()->add_class(style.cssClass);
  PangoAttrList* attrs = pango_attr_list_new();
  const double lineHeight = style.lineHeightPx();
  if (std::isfinite(lineHeight) && lineHeight > 0)
    pango_attr_list_insert(attrs, pango_attr_line_height_new_absolute(int(std::lround(lineHeight * PANGO_SCALE))));
  if (style.tabularFigures) pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum"));
  gtk_label_set_attributes(label.gobj(), attrs);
  pango_attr_list_unref(attrs);
}

}  // namespace quorvel
