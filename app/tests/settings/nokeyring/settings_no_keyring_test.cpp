// The settings page over the real core in a process whose session bus offers
// no Secret Service (dbus-run-session with no-secret-service.conf, which names
// no service folder): the page's own line shows and there is no "Remember
// unlock" button.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bridge/api.h"
#include "bridge/core_lib.h"
#include "gui_harness/harness.h"
#include "presentation/dialogs/dialog_layer.h"
#include "presentation/pages/settings/settings_page.h"
#include "providers/providers.h"
#include "providers/vault_settings.h"
#include "support/fake_session.h"
#include "support/themes.h"

namespace zenquil {
namespace {

using namespace std::chrono_literals;
constexpr char kSecretService[] = "org.freedesktop.secrets";

// Asks the bus daemon; the answer is a tuple of one value.
GVariant* askBus(GDBusConnection* bus, const char* method, GVariant* args, const char* type) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                  args, G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    ADD_FAILURE() << method << ": " << error->message;
    g_error_free(error);
  }
  return reply;
}

TEST(SettingsNoKeyring, LineShowsAndNoRememberButton) {
  // A bus is there, and nothing on it owns or can start the Secret Service.
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run inside dbus-run-session";
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(bus, nullptr) << error->message;
  GVariant* owned = askBus(bus, "NameHasOwner", g_variant_new("(s)", kSecretService), "(b)");
  ASSERT_NE(owned, nullptr);
  gboolean hasOwner = TRUE;
  g_variant_get(owned, "(b)", &hasOwner);
  g_variant_unref(owned);
  EXPECT_FALSE(hasOwner);
  GVariant* activatable = askBus(bus, "ListActivatableNames", nullptr, "(as)");
  ASSERT_NE(activatable, nullptr);
  GVariant* names = g_variant_get_child_value(activatable, 0);
  for (gsize i = 0; i < g_variant_n_children(names); ++i) {
    const char* name = nullptr;
    g_variant_get_child(names, i, "&s", &name);
    EXPECT_STRNE(name, kSecretService);
  }
  g_variant_unref(names);
  g_variant_unref(activatable);
  g_object_unref(bus);

  engine::init_ui_context();
  setenv("COBALT_BRIDGE_DIR", COBALT_BRIDGE_DIR_REAL, 1);
  bool started = false, good = false;
  bridge::CoreLib::instance().init().done([&](engine::Unit) { started = good = true; },
                                          [&](std::exception_ptr) { started = true; });
  ASSERT_TRUE(gui::pump_until([&] { return started; }, 20s));
  ASSERT_TRUE(good);

  page_themes::installAppThemes();
  const std::string vault = std::string(std::getenv("XDG_DATA_HOME")) + "/quorvel-vault";
  std::filesystem::create_directories(vault);
  setenv("MORDREL_PATH", vault.c_str(), 1);
  FakeSession session;
  session.setVaultPath(vault);
  VaultSettings settings;
  ProviderScope scope;
  scope.provide<VaultSession*>(vaultSessionProvider, &session);
  scope.provide<VaultSettings*>(vaultSettingsProvider, &settings);
  NoNavigation nav;
  DialogLayer layer;
  Gtk::Window window;
  {
    SettingsPage page(PageContext{scope, nav, layer});
    layer.setFrame(&page.widget());
    window.set_default_size(900, 960);
    window.add(layer.widget());
    window.show_all();

    // The core's own answer for this folder, asked after the page's; then the
    // page has had its answer too.
    std::string status;
    bool answered = false;
    bridge::vaultKeystoreStatus(vault).done([&](std::string s) {
      status = std::move(s);
      answered = true;
    });
    ASSERT_TRUE(gui::pump_until([&] { return answered; }, 20s));
    gui::pump_for(300ms);
    EXPECT_EQ(status, "unavailable");

    auto* line = GTK_LABEL(gui::find_widget("settings.keystoreLine"));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(line)));
    EXPECT_STREQ(gtk_label_get_text(line),
                 "Secret Service is not available, so remember stays off. The password is required.");
    // No "Remember unlock" button on the screen, under any name.
    EXPECT_EQ(gui::find_widget_if([](GtkWidget* w) {
                return GTK_IS_BUTTON(w) && gtk_widget_get_mapped(w) &&
                       g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), "Remember unlock") == 0;
              }),
              nullptr);
    GtkWidget* remember = gui::find_widget("settings.remember");
    ASSERT_NE(remember, nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(remember));
    page_themes::screenshotBoth(window, "no-secret-service");
    layer.setFrame(nullptr);
  }
  gui::pump();
}

}  // namespace
}  // namespace zenquil
