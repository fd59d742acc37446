#include "presentation/pages/conflicts/conflicts_page.h"

#include "bridge/api.h"

namespace zenquil {

ConflictsPage::ConflictsPage(const PageContext& ctx) : Page(ctx, "conflicts") {
  Gtk::Box* column = nullptr;
  auto scroller = scrollingColumn(column);
  styleScreenLabel(heading_, "t-h1", false);
  styleScreenLabel(text_, "t-body", true);
  styleScreenLabel(empty_, "t-body", false);
  setWidgetId(error_, "conflicts.error");
  setWidgetId(empty_, "conflicts.empty");
  setWidgetId(rows_, "conflicts.list");
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&heading_, &text_, &error_, &rows_, &empty_})
    column->pack_start(*w, false, false);
  scroller->show_all();
  setRoot(std::move(scroller));
  rows_.load(bridge::vaultConflicts(), alive(), empty_, error_);
}

ConflictsPage::~ConflictsPage() { retire(); }

}  // namespace zenquil
