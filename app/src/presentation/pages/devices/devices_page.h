// "/devices": the account's devices; approve a pending one, revoke another.
//
// Ids: page.devices, devices.error, devices.list, devices.row.<id>,
// devices.row.<id>.approve, devices.row.<id>.revoke.
#pragma once

#include "presentation/pages/page.h"
#include "presentation/widgets/screen_parts.h"

namespace zenquil {

class DevicesPage final : public Page {
 public:
  explicit DevicesPage(const PageContext& ctx);
  ~DevicesPage() override;

 private:
  void load();
  void act(bool approve, const std::string& id);
  void setDevices(const std::vector<DeviceSummary>& devices);

  VaultSession* session_;
  Gtk::Label heading_{"Devices"};
  Gtk::Label text_{"Approve a new device from a device that is already unlocked. Revoke removes that device."};
  ScreenErrorLine error_;  // never cleared while the page lives
  Gtk::Box rows_{Gtk::ORIENTATION_VERTICAL, 12};
};

}  // namespace zenquil
