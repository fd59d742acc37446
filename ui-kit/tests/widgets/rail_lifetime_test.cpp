// A rail that goes in the same turn as a setItems that retires entries: the
// idle that drops the retired entries must not run on the freed rail (the
// sanitizer build reports a use after free if it does).
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <memory>

#include "gui_harness/harness.h"
#include "ui_kit/shell/shell_rail.h"
#include "ui_kit/theme/theme_host.h"

namespace quorvel {
namespace {

TEST(RailLifetime, GoingRightAfterRetiringEntriesLeavesNoIdleBehind) {
  ThemeHost host(QuorvelTheme::fromSpec(QuorvelCustomThemeSpec::app().copyWith({.brightness = Brightness::light})),
                 QuorvelTheme::fromSpec(QuorvelCustomThemeSpec::app()));
  host.install();
  Gtk::Window window;
  window.set_default_size(200, 420);
  auto rail = std::make_unique<ShellRail>(std::vector<ShellNavItem>{{"home", "Home", "go-home-symbolic", true},
                                                                    {"devices", "Devices", "computer-symbolic"},
                                                                    {"vaults", "Vaults", "folder-symbolic"}},
                                          std::vector<ShellNavItem>{{"settings", "Settings", "emblem-system-symbolic"}},
                                          [](const std::string&) {});
  window.add(*rail);
  window.show_all();
  ASSERT_TRUE(gui::pump_until([&] { return rail->get_mapped(); }));
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    host.setBrightness(b);
    gui::pump_for(std::chrono::milliseconds(300));  // past the theme change's transition
    gui::screenshot(GTK_WIDGET(window.gobj()),
                    b == Brightness::dark ? "before-retiring-dark" : "before-retiring-light");
  }
  // Two entries retire, and the rail goes before the loop runs again.
  rail->setItems({{"home", "Home", "go-home-symbolic", true}}, {});
  window.remove();
  rail.reset();
  gui::pump_for(std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace quorvel
