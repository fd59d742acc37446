#include "presentation/pages/vaults/vaults_page.h"

#include "bridge/core_lib_api.h"
#include "providers/providers.h"
#include "ui_kit/buttons/kit_button.h"

namespace zenquil {

VaultsPage::VaultsPage(const PageContext& ctx) : Page(ctx, "vaults") {
  Gtk::Box* column = nullptr;
  auto scroller = scrollingColumn(column);
  styleLabel(heading_, "t-h1", false, LabelWidth::Fill);
  styleLabel(text_, "t-body", true, LabelWidth::Fill);
  styleLabel(empty_, "t-body", false, LabelWidth::Fill);
  quorvel::styleButton(import_, quorvel::ButtonKind::outlined);
  import_.set_halign(Gtk::ALIGN_START);
  setWidgetId(error_, "vaults.error");
  setWidgetId(empty_, "vaults.empty");
  setWidgetId(rows_, "vaults.list");
  setWidgetId(import_, "vaults.import");
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&heading_, &text_, &error_, &empty_, &rows_, &import_})
    column->pack_start(*w, false, false);
  scroller->show_all();
  import_.signal_clicked().connect([this] { SettingsRoute{}.go(context().navigator); });
  setRoot(std::move(scroller));
  rows_.load(bridgeClient(context().scope).coreApiVaultListVaults(), alive(), empty_, error_);
}

VaultsPage::~VaultsPage() { retire(); }

}  // namespace zenquil
