// What the shell needs of the navigation rail: its items (primary and footer),
// updated in place on every route change, and the selection callback; which
// item a location selects and where an item leads. The default rail is the UI
// kit's ShellRail (entries named "shell-rail-item-<id>").
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "presentation/router/routes.h"

namespace zenquil {

struct ShellNavItem {
  std::string id;
  std::string label;
  std::string icon;  // an icon name of the theme
  bool selected = false;
  // firstFlag and secondFlag keep the names the product's design gives them; no part
  // of the rail reads them.
  bool firstFlag = false;
  bool secondFlag = true;
  bool operator==(const ShellNavItem&) const = default;
};

class RailView {
 public:
  virtual ~RailView() = default;
  virtual Gtk::Widget& widget() = 0;
  virtual void setItems(const std::vector<ShellNavItem>& items, const std::vector<ShellNavItem>& footerItems) = 0;
  virtual void setOnSelect(std::function<void(const std::string& id)> onSelect) = 0;
};

// The shell's default rail: the kit's ShellRail.
std::unique_ptr<RailView> makeKitRail();

// "/vaults…" 1, "/devices…" 2, "/settings…" 3, anything else 0.
int railIndex(std::string_view path);
std::vector<ShellNavItem> railPrimaryItems(int index);
std::vector<ShellNavItem> railFooterItems(int index);
// The rail's navigation: "vaults", "devices", "settings", anything else home.
Route railRoute(std::string_view itemId);

}  // namespace zenquil
