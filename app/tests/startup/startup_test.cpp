// The real entry point in this process, under a stand-in host: the fonts from
// the bundle's assets folder, the core library named by COBALT_BRIDGE_DIR, and
// the first screen or the start-up error screen. Each case is a process of its
// own (start-up runs once per process) on its own display, with a temporary
// XDG_DATA_HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bridge/core_lib.h"
#include "gui_harness/harness.h"
#include "presentation/router/vault_router.h"
#include "providers/providers.h"
#include "providers/vault_settings.h"
#include "startup/app_main.h"
#include "startup/zenquil_app.h"
#include "ui_kit/theme/theme_host.h"

namespace zenquil {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StandInHost final : public engine::Host {
 public:
  explicit StandInHost(std::string assets) : assets_(std::move(assets)) {
    window_.set_default_size(1280, 720);
    window_.set_title("zenquil");
  }
  ~StandInHost() override {
    for (auto& hook : hooks_) hook();
  }
  void set_root(GtkWidget* root) override {
    if (window_.get_child() != nullptr) window_.remove();
    gtk_container_add(GTK_CONTAINER(window_.gobj()), root);
    ++roots;
    window_.show_all();
  }
  GtkWindow* toplevel() override { return window_.gobj(); }
  const std::string& assets_dir() const override { return assets_; }
  engine::Plugin* plugin(const std::string&) override { return nullptr; }
  std::pair<int, int> view_size() const override { return {window_.get_width(), window_.get_height()}; }
  void on_shutdown(std::function<void()> hook) override { hooks_.push_back(std::move(hook)); }

  Gtk::Window& window() { return window_; }
  int roots = 0;

 private:
  std::string assets_;
  Gtk::Window window_;
  std::vector<std::function<void()>> hooks_;
};

std::string bundleData() { return std::string(ZENQUIL_BUNDLE) + "/data"; }

class Startup : public ::testing::Test {
 protected:
  void start(const std::string& coreDir, const std::string& assets = bundleData()) {
    setenv("COBALT_BRIDGE_DIR", coreDir.c_str(), 1);
    unsetenv("QUORVEL_API_KEY");
    host = std::make_unique<StandInHost>(assets);
    app_main(*host, 0, nullptr);
    ASSERT_TRUE(gui::pump_until([&] { return host->roots > 0; }, 20s));
    gui::pump_for(100ms);
  }
  void TearDown() override {
    host.reset();
    gui::pump();
  }
  std::string vaultDir() { return defaultVaultDirectory(); }

  std::unique_ptr<StandInHost> host;
};

// Which first location the root's router takes, by whether vault.db exists.
TEST_F(Startup, NoVaultOpensAtOnboarding) {
  ASSERT_FALSE(vaultExistsOnDisk());
  start(COBALT_BRIDGE_DIR_REAL);
  ASSERT_NE(runningApp(), nullptr) << startupErrorText();
  EXPECT_EQ(runningApp()->router().location(), "/onboarding");
  EXPECT_TRUE(startupErrorText().empty());
  EXPECT_EQ(gui::find_widget("startup.error"), nullptr);
  // The root's scope: the five overrides, the settings at 300 s, the timer armed.
  const ProviderScope& scope = runningApp()->scope();
  EXPECT_TRUE(scope.read(armIdleTimerProvider));
  EXPECT_EQ(scope.read(vaultSettingsProvider)->idle(), std::chrono::seconds(300));
  EXPECT_NE(scope.read(vaultSessionProvider), nullptr);
  EXPECT_NE(scope.read(clipboardGuardProvider), nullptr);
  EXPECT_NE(scope.read(biometricGateProvider), nullptr);
  EXPECT_TRUE(runningApp()->router().appTimerArmed());
  EXPECT_STREQ(g_get_application_name(), "Quorvel Vault");
  EXPECT_EQ(host->window().get_title(), "zenquil");
  EXPECT_FALSE(gui::gtk_setting_flag("gtk-label-select-on-focus"));
  EXPECT_FALSE(gui::gtk_setting_flag("gtk-entry-select-on-focus"));
  // The router's themes are the only stylesheet start-up puts on the screen.
  EXPECT_EQ(quorvel::ThemeHost::installedCount(), 1);
  gui::screenshot(GTK_WIDGET(host->window().gobj()), "onboarding");
}

TEST_F(Startup, ExistingVaultOpensAtUnlock) {
  fs::create_directories(vaultDir());
  std::ofstream(vaultDir() + "/vault.db") << "";
  ASSERT_TRUE(vaultExistsOnDisk());
  start(COBALT_BRIDGE_DIR_REAL);
  ASSERT_NE(runningApp(), nullptr) << startupErrorText();
  EXPECT_EQ(runningApp()->router().location(), "/unlock");
  gui::screenshot(GTK_WIDGET(host->window().gobj()), "unlock");
}

// A library the loader refuses: the error screen with the loader's message;
// the error text is selectable, yet neither focused nor selected.
TEST_F(Startup, UnloadableCoreShowsTheErrorScreen) {
  start(std::string(FAKE_CORES_DIR) + "/garbage");
  EXPECT_EQ(runningApp(), nullptr);
  const std::string& text = startupErrorText();
  EXPECT_NE(text.find(std::string(FAKE_CORES_DIR) + "/garbage/libcobalt_bridge.so"), std::string::npos) << text;
  auto* error = GTK_LABEL(gui::find_widget("startup.error"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(gtk_label_get_text(error), text);
  EXPECT_TRUE(gtk_label_get_selectable(error));
  EXPECT_FALSE(gtk_label_get_use_markup(error));
  auto* heading = GTK_LABEL(gui::find_widget("startup.heading"));
  ASSERT_NE(heading, nullptr);
  EXPECT_STREQ(gtk_label_get_text(heading), "Quorvel Vault could not start");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gui::find_widget("startup.reassurance"))),
               "Your secrets are safe. Please send this message to the Quorvel team so we can fix it.");
  gui::focus_window(GTK_WIDGET(host->window().gobj()));
  gui::pump_for(200ms);
  EXPECT_FALSE(gtk_widget_has_focus(GTK_WIDGET(error)));
  EXPECT_EQ(gtk_window_get_focus(host->window().gobj()), nullptr);
  int start = -1, end = -1;
  EXPECT_FALSE(gtk_label_get_selection_bounds(error, &start, &end)) << start << ".." << end;
  // The person can still select the text on purpose.
  gtk_label_select_region(error, 0, 6);
  EXPECT_TRUE(gtk_label_get_selection_bounds(error, &start, &end));
  gtk_label_select_region(error, 0, 0);
  // No kit stylesheet: the window keeps GTK's default background.
  gui::screenshot(GTK_WIDGET(host->window().gobj()), "error");
}

// A missing font file ends start-up before the core is opened.
TEST_F(Startup, MissingFontFileShowsTheErrorScreen) {
  fs::path assets = fs::path(std::getenv("XDG_DATA_HOME")) / "assets";
  fs::create_directories(assets);
  fs::copy(bundleData() + "/fonts", assets / "fonts");
  fs::remove(assets / "fonts" / "Inter-Medium.otf");
  start(COBALT_BRIDGE_DIR_REAL, assets.string());
  EXPECT_EQ(runningApp(), nullptr);
  EXPECT_NE(startupErrorText().find("Inter-Medium.otf"), std::string::npos) << startupErrorText();
  EXPECT_NE(gui::find_widget("startup.error"), nullptr);
  EXPECT_FALSE(bridge::CoreLib::instance().initialised());
  gui::screenshot(GTK_WIDGET(host->window().gobj()), "font-missing");
}

}  // namespace
}  // namespace zenquil
