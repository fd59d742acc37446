#include "presentation/pages/vaults/vaults_page.h"

#include "ui_kit/buttons/kit_button.h"

namespace zenquil {

VaultsPage::VaultsPage(const PageContext& ctx)
    : TextListPage(ctx, {"vaults", "Vaults", "Projects and agents are not in this version.", "No vaults yet"},
                   [](bridge::CoreLibApi& api) { return api.coreApiVaultListVaults(); }) {
  quorvel::styleButton(import_, quorvel::ButtonKind::outlined);
  import_.set_halign(Gtk::ALIGN_START);
  setWidgetId(import_, "vaults.import");
  column().pack_start(import_, false, false);
  import_.show();
  import_.signal_clicked().connect([this] { SettingsRoute{}.go(context().navigator); });
}

}  // namespace zenquil
