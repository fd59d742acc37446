// The account's vaults, and the way to import and export.
//
// Ids: page.vaults, vaults.empty, vaults.list, vaults.import, vaults.error.
#pragma once

#include "presentation/widgets/screen_parts.h"
#include "presentation/pages/page.h"

namespace zenquil {

class VaultsPage final : public Page {
 public:
  explicit VaultsPage(const PageContext& ctx);
  ~VaultsPage() override;

 private:
  Gtk::Label heading_{"Vaults"};
  Gtk::Label text_{"Projects and agents are not in this version."};
  ScreenErrorLine error_;
  Gtk::Label empty_{"No vaults yet"};
  TextRows rows_;
  Gtk::Button import_{"Import and export"};
};

}  // namespace zenquil
