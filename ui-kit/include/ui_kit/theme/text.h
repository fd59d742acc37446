#pragma once
// Binds a label to a text style: the stylesheet class carries family, size, weight, spacing, colour and
// tabular figures; the line height (which GTK 3 CSS cannot set) goes in as a Pango attribute, and Pango
// splits the extra height evenly above and below the glyphs.
#include <gtkmm/label.h>

#include "ui_kit/theme/extensions/text_styles.h"

namespace quorvel {

void applyTextStyle(Gtk::Label& label, const TextStyle& style);

}  // namespace quorvel
