// "/vaults": the account's vaults, and the way to import and export.
//
// Ids: page.vaults, vaults.empty, vaults.list, vaults.import, vaults.error.
#pragma once

#include "presentation/widgets/text_list_page.h"

namespace zenquil {

class VaultsPage final : public TextListPage {
 public:
  explicit VaultsPage(const PageContext& ctx);

 private:
  Gtk::Button import_{"Import and export"};
};

}  // namespace zenquil
