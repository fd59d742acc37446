// The app's light and dark themes for page tests, and screenshots in both.
#pragma once

#include <gtkmm.h>

#include <string>

#include "gui_harness/harness.h"
#include "ui_kit/theme/theme.h"
#include "ui_kit/theme/theme_host.h"

namespace zenquil::page_themes {

// The first call installs the themes and selects light. Later calls return the same host and leave
// its current brightness alone.
inline quorvel::ThemeHost& installAppThemes() {
  using namespace quorvel;
  // The host is never deleted, so no destructor of it runs at exit.
  static ThemeHost* host = [] {
    auto* h =
        new ThemeHost(QuorvelTheme::fromSpec(QuorvelCustomThemeSpec::app().copyWith({.brightness = Brightness::light})),
                      QuorvelTheme::fromSpec(QuorvelCustomThemeSpec::app().copyWith({.brightness = Brightness::dark})));
    h->install();
    h->setBrightness(Brightness::light);
    return h;
  }();
  return *host;
}

// "<step>-light.png" and "<step>-dark.png", then back to light.
inline void screenshotBoth(Gtk::Window& window, const std::string& step) {
  using namespace std::chrono_literals;
  quorvel::ThemeHost& host = installAppThemes();
  host.setBrightness(quorvel::Brightness::light);
  // Gives the window time to restyle and redraw; a picture taken at once could still show the
  // previous brightness.
  gui::pump_for(300ms);
  gui::screenshot(GTK_WIDGET(window.gobj()), step + "-light");
  host.setBrightness(quorvel::Brightness::dark);
  gui::pump_for(300ms);
  gui::screenshot(GTK_WIDGET(window.gobj()), step + "-dark");
  host.setBrightness(quorvel::Brightness::light);
  gui::pump_for(300ms);
}

}  // namespace zenquil::page_themes
