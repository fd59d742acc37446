/*
 * Builds the column from the page's texts, makes it the root, and only then starts the load that
 * fills the rows.
 */
#include "presentation/widgets/text_list_page.h"

#include "providers/providers.h"

namespace zenquil {

TextListPage::TextListPage(const PageContext& ctx, const Texts& texts, const Load& load)
    : Page(ctx, texts.name), heading_(texts.heading), text_(texts.text), empty_(texts.empty) {
  auto scroller = scrollingColumn(column_);
  styleLabel(heading_, "t-h1", false, LabelWidth::Fill);
  styleLabel(text_, "t-body", true, LabelWidth::Fill);
  styleLabel(empty_, "t-body", false, LabelWidth::Fill);
  const std::string name = texts.name;
  setWidgetId(error_, name + ".error");
  setWidgetId(empty_, name + ".empty");
  setWidgetId(rows_, name + ".list");
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&heading_, &text_, &error_, &empty_, &rows_})
    column_->pack_start(*w, false, false);
  scroller->show_all();
  setRoot(std::move(scroller));
  // Comes after show_all(), since the answer sets whether empty_ is visible and a later show_all()
  // would show it again.
  rows_.load(load(bridgeClient(context().scope)), alive(), empty_, error_);
}

// Called here, while the members the load's callbacks refer to still exist.
TextListPage::~TextListPage() { retire(); }

}  // namespace zenquil
