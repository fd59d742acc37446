#pragma once
// Token and typography getters for a screen element. A widget finds the theme of its subtree (set with
// setSubtreeTheme) or else the theme host's current theme; without either the getters use the constants.
// A theme change reaches every widget as "style-updated" (the host switches its current theme before it
// swaps the stylesheets), so a widget that draws with token colours re-reads them there.
#include <memory>

#include "ui_kit/theme/theme.h"
#include "ui_kit/theme/tokens/spacing.h"

namespace Gtk {
class Widget;
}

namespace quorvel {

// The theme's colours, else the dark constant (also under a light theme).
const QuorvelColors& tColors(const QuorvelThemeData* theme);
const QuorvelSpacing& tSpace(const QuorvelThemeData* theme);
const QuorvelRadii& tRadii(const QuorvelThemeData* theme);
// The theme's typography; else its text styles, wrapped as they are; else the dark set with the app fonts.
std::shared_ptr<const QuorvelTypography> quorvelTypography(const QuorvelThemeData* theme);

// The theme that applies to a widget, or null.
ThemePtr themeOf(const Gtk::Widget& widget);
// Pins a theme on a widget and its descendants (ahead of the host's current theme).
void setSubtreeTheme(Gtk::Widget& widget, ThemePtr theme);

inline const QuorvelColors& tColors(const Gtk::Widget& w) { return tColors(themeOf(w).get()); }
inline const QuorvelSpacing& tSpace(const Gtk::Widget& w) { return tSpace(themeOf(w).get()); }
inline const QuorvelRadii& tRadii(const Gtk::Widget& w) { return tRadii(themeOf(w).get()); }
inline std::shared_ptr<const QuorvelTypography> quorvelTypography(const Gtk::Widget& w) {
  return quorvelTypography(themeOf(w).get());
}

}  // namespace quorvel
