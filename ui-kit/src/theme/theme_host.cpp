#include "ui_kit/theme/theme_host.h"

#include <cstdlib>

#include <gtkmm/widget.h>

#include "ui_kit/theme/context.h"
#include "ui_kit/theme/theme_css.h"

namespace quorvel {

namespace {
ThemeHost* gInstalled = nullptr;
int gInstalledCount = 0;
constexpr const char* kThemeKey = "quorvel-theme";

bool endsWith(const std::string& s, const char* suffix) {
  std::string x(suffix);
  return s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
}

void countError(GtkCssProvider*, GtkCssSection*, GError* error, gpointer counter) {
  ++*static_cast<int*>(counter);
  g_warning("theme stylesheet: %s", error->message);
}

GtkCssProvider* parse(const QuorvelThemeData& theme, int* errors) {
  GtkCssProvider* p = gtk_css_provider_new();
  gulong h = g_signal_connect(p, "parsing-error", G_CALLBACK(countError), errors);
  const std::string sheet = generateStylesheet(theme);
  gtk_css_provider_load_from_data(p, sheet.data(), gssize(sheet.size()), nullptr);
  g_signal_handler_disconnect(p, h);
  return p;
}
}  // namespace

Brightness systemBrightness(const SystemThemeInputs& in) {
  if (in.gtkThemeEnv && (endsWith(*in.gtkThemeEnv, ":dark") || endsWith(*in.gtkThemeEnv, "-dark")))
    return Brightness::dark;
  if (in.preferDarkTheme) return Brightness::dark;
  if (endsWith(in.themeName, "-dark")) return Brightness::dark;
  if (in.colorScheme && *in.colorScheme == "prefer-dark") return Brightness::dark;
  return Brightness::light;
}

namespace {
// g_settings_new aborts the process on a missing schema or key, so both are looked up first.
GSettings* interfaceSettings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (schema == nullptr) return nullptr;
  GSettings* settings = nullptr;
  if (g_settings_schema_has_key(schema, "color-scheme")) settings = g_settings_new_full(schema, nullptr, nullptr);
  g_settings_schema_unref(schema);
  return settings;
}

std::optional<std::string> colorSchemeOf(GSettings* s) {
  if (s == nullptr) return std::nullopt;
  gchar* v = g_settings_get_string(s, "color-scheme");
  std::string out = v != nullptr ? v : "";
  g_free(v);
  return out;
}

SystemThemeInputs readInputs(GtkSettings* settings, GSettings* iface) {
  SystemThemeInputs in;
  if (const char* env = std::getenv("GTK_THEME")) in.gtkThemeEnv = env;
  if (settings != nullptr) {
    gboolean prefer = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &name, nullptr);
    in.preferDarkTheme = prefer;
    in.themeName = name != nullptr ? name : "";
    g_free(name);
  }
  in.colorScheme = colorSchemeOf(iface);
  return in;
}
}  // namespace

SystemThemeInputs readSystemThemeInputs(GtkSettings* settings) {
  GSettings* iface = interfaceSettings();
  SystemThemeInputs in = readInputs(settings, iface);
  if (iface != nullptr) g_object_unref(iface);
  return in;
}

ThemeHost::ThemeHost(ThemePtr light, ThemePtr dark) : light_(std::move(light)), dark_(std::move(dark)) {
  lightSheet_ = parse(*light_, &parseErrors_);
  darkSheet_ = parse(*dark_, &parseErrors_);
}

ThemeHost::~ThemeHost() {
  if (animationTimer_ != 0) g_source_remove(animationTimer_);
  if (settings_ != nullptr) {
    for (gulong h : settingsHandlers_)
      if (h != 0) g_signal_handler_disconnect(settings_, h);
  }
  if (interface_ != nullptr) {
    g_signal_handlers_disconnect_by_data(interface_, this);
    g_object_unref(interface_);
  }
  if (installed_) {
    GdkScreen* screen = gdk_screen_get_default();
    if (screen != nullptr)
      gtk_style_context_remove_provider_for_screen(
          screen, GTK_STYLE_PROVIDER(brightness_ == Brightness::dark ? darkSheet_ : lightSheet_));
  }
  if (installed_) --gInstalledCount;
  if (gInstalled == this) gInstalled = nullptr;
  g_object_unref(lightSheet_);
  g_object_unref(darkSheet_);
}

ThemeHost* ThemeHost::installed() { return gInstalled; }
int ThemeHost::installedCount() { return gInstalledCount; }

void ThemeHost::install() {
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr || installed_) return;
  settings_ = gtk_settings_get_for_screen(screen);
  interface_ = interfaceSettings();
  brightness_ = systemBrightness(readInputs(settings_, interface_));
  gtk_style_context_add_provider_for_screen(
      screen, GTK_STYLE_PROVIDER(brightness_ == Brightness::dark ? darkSheet_ : lightSheet_),
      GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  installed_ = true;
  ++gInstalledCount;
  gInstalled = this;
  settingsHandlers_[0] = g_signal_connect(settings_, "notify::gtk-theme-name", G_CALLBACK(onSettingChanged), this);
  settingsHandlers_[1] =
      g_signal_connect(settings_, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(onSettingChanged), this);
  if (interface_ != nullptr)
    g_signal_connect(interface_, "changed::color-scheme", G_CALLBACK(onColorSchemeChanged), this);
}

void ThemeHost::refresh() { setBrightness(systemBrightness(readInputs(settings_, interface_))); }

void ThemeHost::setBrightness(Brightness b) {
  if (b == brightness_) return;
  Brightness from = brightness_;
  brightness_ = b;
  if (installed_) swap(from, b);
}

void ThemeHost::swap(Brightness from, Brightness to) {
  GdkScreen* screen = gdk_screen_get_default();
  // The transition class goes on first, so the new colours animate from the old ones.
  setAnimationClass(true);
  gtk_style_context_add_provider_for_screen(screen,
                                            GTK_STYLE_PROVIDER(to == Brightness::dark ? darkSheet_ : lightSheet_),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_style_context_remove_provider_for_screen(screen,
                                               GTK_STYLE_PROVIDER(from == Brightness::dark ? darkSheet_ : lightSheet_));
  if (animationTimer_ != 0) g_source_remove(animationTimer_);
  animationTimer_ = g_timeout_add(kThemeAnimationMs + 50, &ThemeHost::onAnimationEnd, this);
}

void ThemeHost::setAnimationClass(bool on) {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    GtkStyleContext* ctx = gtk_widget_get_style_context(GTK_WIDGET(l->data));
    if (on) gtk_style_context_add_class(ctx, kThemeAnimationClass);
    else gtk_style_context_remove_class(ctx, kThemeAnimationClass);
  }
  g_list_free(toplevels);
}

gboolean ThemeHost::onAnimationEnd(gpointer self) {
  auto* host = static_cast<ThemeHost*>(self);
  host->animationTimer_ = 0;
  host->setAnimationClass(false);  // later colour changes (hover, selection) are not animated
  return G_SOURCE_REMOVE;
}

void ThemeHost::onSettingChanged(GObject*, GParamSpec*, gpointer self) { static_cast<ThemeHost*>(self)->refresh(); }
void ThemeHost::onColorSchemeChanged(GSettings*, gchar*, gpointer self) { static_cast<ThemeHost*>(self)->refresh(); }

ThemePtr themeOf(const Gtk::Widget& widget) {
  for (GtkWidget* w = const_cast<GtkWidget*>(widget.gobj()); w != nullptr; w = gtk_widget_get_parent(w))
    if (auto* pinned = static_cast<ThemePtr*>(g_object_get_data(G_OBJECT(w), kThemeKey))) return *pinned;
  ThemeHost* host = ThemeHost::installed();
  return host != nullptr ? host->current() : nullptr;
}

void setSubtreeTheme(Gtk::Widget& widget, ThemePtr theme) {
  g_object_set_data_full(G_OBJECT(widget.gobj()), kThemeKey, new ThemePtr(std::move(theme)),
                         [](gpointer p) { delete static_cast<ThemePtr*>(p); });
}

}  // namespace quorvel
