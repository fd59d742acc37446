#pragma once
// Binds a label to a text style: the stylesheet class carries family, size, weight, spacing, colour and
// tabular figures; the line height (which GTK 3 CSS cannot set) goes in as a Pango attribute, and Pango
// splits the extra height evenly above and below the glyphs.
#include <gtkmm/label.h>

#include <string_view>

#include "ui_kit/theme/extensions/text_styles.h"
#include "ui_kit/theme/theme.h"

namespace quorvel {

// The style's class and its line height (and tabular figures) as the label's attributes.
void applyTextStyle(Gtk::Label& label, const TextStyle& style);
// Only the attributes, for a label whose class the caller sets (a text field's captions).
void applyTextMetrics(Gtk::Label& label, const TextStyle& style);

// The style behind one of a theme's text classes: a text style's ("t-body", "t-mono") or a text role's
// ("t-title-medium", "t-headline-medium"); null when neither has that class.
const TextStyle* textStyleOfClass(const QuorvelThemeData& theme, std::string_view cssClass);

// A label in a text style or text role named by its class: the class, and that style's line height (and
// tabular figures) as the label's attributes. Both brightnesses share these metrics, so a theme change
// leaves them as they are. false, and the label unchanged, for a class no style or role has.
bool applyTextClass(Gtk::Label& label, std::string_view cssClass);

}  // namespace quorvel
