#include "presentation/pages/conflicts/conflicts_page.h"

#include "bridge/core_lib_api.h"
#include "providers/providers.h"

namespace zenquil {

ConflictsPage::ConflictsPage(const PageContext& ctx) : Page(ctx, "conflicts") {
  Gtk::Box* column = nullptr;
  auto scroller = scrollingColumn(column);
  styleLabel(heading_, "t-h1", false, LabelWidth::Fill);
  styleLabel(text_, "t-body", true, LabelWidth::Fill);
  styleLabel(empty_, "t-body", false, LabelWidth::Fill);
  setWidgetId(error_, "conflicts.error");
  setWidgetId(empty_, "conflicts.empty");
  setWidgetId(rows_, "conflicts.list");
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&heading_, &text_, &error_, &rows_, &empty_})
    column->pack_start(*w, false, false);
  scroller->show_all();
  setRoot(std::move(scroller));
  rows_.load(bridgeClient(context().scope).coreApiVaultConflicts(), alive(), empty_, error_);
}

ConflictsPage::~ConflictsPage() { retire(); }

}  // namespace zenquil
