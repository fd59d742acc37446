#include "shell/rail.h"

#include "engine/errors.h"
#include "ui_kit/shell/shell_rail.h"

namespace zenquil {
namespace {

ShellNavItem navItem(const char* id, const char* label, const char* icon, bool selected) {
  return ShellNavItem{id, label, icon, selected, false, true};
}

quorvel::ShellNavItem toKit(const ShellNavItem& i) {
  return {i.id, i.label, i.icon, i.selected, i.firstFlag, i.secondFlag};
}

std::vector<quorvel::ShellNavItem> toKit(const std::vector<ShellNavItem>& items) {
  std::vector<quorvel::ShellNavItem> out;
  out.reserve(items.size());
  for (const auto& i : items) out.push_back(toKit(i));
  return out;
}

// The kit's rail behind the shell's interface; a selection error goes to the uncaught-error handling.
class KitRail final : public RailView {
 public:
  KitRail() : rail_({}, {}, [this](const std::string& id) { selected(id); }) {}

  Gtk::Widget& widget() override { return rail_; }

  void setItems(const std::vector<ShellNavItem>& items, const std::vector<ShellNavItem>& footerItems) override {
    rail_.setItems(toKit(items), toKit(footerItems));
    rail_.show_all();
  }

  void setOnSelect(std::function<void(const std::string&)> onSelect) override { onSelect_ = std::move(onSelect); }

 private:
  void selected(const std::string& id) {
    engine::guard("ui-shell", "while selecting a rail item", [&] {
      if (onSelect_) onSelect_(id);
    });
  }

  quorvel::ShellRail rail_;
  std::function<void(const std::string&)> onSelect_;
};

}  // namespace

std::unique_ptr<RailView> makeKitRail() { return std::make_unique<KitRail>(); }

int railIndex(std::string_view path) {
  if (path.starts_with("/vaults")) return 1;
  if (path.starts_with("/devices")) return 2;
  if (path.starts_with("/settings")) return 3;
  return 0;
}

std::vector<ShellNavItem> railPrimaryItems(int index) {
  return {navItem("home", "Home", "go-home-symbolic", index == 0),
          navItem("vaults", "Vaults", "changes-prevent-symbolic", index == 1),
          navItem("devices", "Devices", "computer-symbolic", index == 2)};
}

std::vector<ShellNavItem> railFooterItems(int index) {
  return {navItem("settings", "Settings", "emblem-system-symbolic", index == 3)};
}

Route railRoute(std::string_view itemId) {
  if (itemId == "vaults") return VaultsRoute{};
  if (itemId == "devices") return DevicesRoute{};
  if (itemId == "settings") return SettingsRoute{};
  return HomeRoute{};
}

}  // namespace zenquil
