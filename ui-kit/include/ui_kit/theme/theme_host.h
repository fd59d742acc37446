#pragma once
// The toolkit's theme mode: follows the system's brightness, keeps the light and the dark stylesheet parsed,
// and swaps them with a 200 ms linear colour transition when the brightness changes. It only reads the
// system's settings, never writes them. Until a host is installed, GTK's default look stands.
#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "ui_kit/theme/theme.h"

namespace quorvel {

struct SystemThemeInputs {
  std::optional<std::string> gtkThemeEnv;  // GTK_THEME
  bool preferDarkTheme = false;            // gtk-application-prefer-dark-theme
  std::string themeName;                   // gtk-theme-name
  std::optional<std::string> colorScheme;  // GSettings org.gnome.desktop.interface color-scheme, if present
};

// First match: GTK_THEME ending ":dark" or "-dark"; prefer-dark; a theme name ending "-dark"; the colour
// scheme "prefer-dark". Otherwise light.
Brightness systemBrightness(const SystemThemeInputs& in);
SystemThemeInputs readSystemThemeInputs(GtkSettings* settings);

class ThemeHost {
 public:
  ThemeHost(ThemePtr light, ThemePtr dark);
  ~ThemeHost();
  ThemeHost(const ThemeHost&) = delete;
  ThemeHost& operator=(const ThemeHost&) = delete;

  // Installs the stylesheet of the system's brightness on the default screen and starts watching.
  void install();
  // Switches to a brightness; a change swaps the sheets with the colour transition.
  void setBrightness(Brightness b);
  // Re-reads the system's brightness (what the watchers call).
  void refresh();

  Brightness brightness() const { return brightness_; }
  ThemePtr current() const { return brightness_ == Brightness::dark ? dark_ : light_; }
  int parseErrors() const { return parseErrors_; }

  // The host installed last, or null.
  static ThemeHost* installed();
  // How many hosts are installed now: each puts a stylesheet on the screen.
  static int installedCount();

 private:
  static void onSettingChanged(GObject*, GParamSpec*, gpointer self);
  static void onColorSchemeChanged(GSettings*, gchar*, gpointer self);
  static gboolean onAnimationEnd(gpointer self);
  void swap(Brightness from, Brightness to);
  void setAnimationClass(bool on);

  ThemePtr light_, dark_;
  GtkCssProvider* lightSheet_ = nullptr;
  GtkCssProvider* darkSheet_ = nullptr;
  Brightness brightness_ = Brightness::light;
  bool installed_ = false;
  int parseErrors_ = 0;
  GtkSettings* settings_ = nullptr;
  GSettings* interface_ = nullptr;
  gulong settingsHandlers_[2] = {0, 0};
  guint animationTimer_ = 0;
};

}  // namespace quorvel
