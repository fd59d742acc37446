/*
 * Builds the shared pieces out of GTK widgets. ItemList keeps a list store and a vector of ids in
 * step, so an activated row's index leads back to its id. TextRows replaces its labels on each
 * fill, and its load() steers the rows, the empty note and the error line from one future.
 */
#include "presentation/widgets/screen_parts.h"

#include "engine/errors.h"
#include "presentation/pages/page.h"
#include "session/item_kind.h"

namespace zenquil {

// The text is set first, so the line already shows the failure when report_uncaught gets it.
void ScreenErrorLine::show(std::exception_ptr error) {
  ErrorLine::show(engine::describe(error).text);
  engine::report_uncaught(error);
}

void ScreenErrorLine::clear() { clearText(); }

void addDialogTitle(Gtk::Box& content, const std::string& title) {
  auto* label = Gtk::make_managed<Gtk::Label>(title);
  styleLabel(*label, "t-h2", false, LabelWidth::Fill);
  content.pack_start(*label, false, false);
}

// The caller owns the scroller. The column is set to a managed child of it, so that pointer is
// good only while the scroller lives.
std::unique_ptr<Gtk::ScrolledWindow> scrollingColumn(Gtk::Box*& column) {
  auto scroller = std::make_unique<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  column->set_border_width(24);
  scroller->add(*column);
  return scroller;
}

ItemList::ItemList(const std::string& id) {
  store_ = Gtk::ListStore::create(columns_);
  view_.set_model(store_);
  view_.set_headers_visible(false);
  view_.set_enable_search(false);
  view_.set_activate_on_single_click(true);
  cell_.property_ellipsize() = Pango::ELLIPSIZE_END;
  cell_.property_ypad() = 6;
  cell_.property_xpad() = 8;
  column_.pack_start(cell_, true);
  column_.add_attribute(cell_.property_text(), columns_.text);
  column_.set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
  column_.set_expand(true);
  view_.append_column(column_);
  // GTK takes fixed height mode only when every column has fixed sizing, so column_ is set up and
  // appended before this.
  view_.set_fixed_height_mode(true);
  setWidgetId(view_, id);
  view_.get_accessible()->set_name("Items");
  view_.signal_row_activated().connect([this](const Gtk::TreePath& path, Gtk::TreeViewColumn*) {
    // Store rows are top level, so their paths hold one index: path 2 emits ids_[2].
    if (path.size() != 1) return;
    size_t i = static_cast<size_t>(path[0]);
    if (i < ids_.size()) activated_.emit(ids_[i]);
  });
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  set_vexpand(true);
  add(view_);
}

void ItemList::setItems(const std::vector<ItemSummary>& items) {
  // Detached while filled: one model change instead of a signal per row.
  view_.unset_model();
  store_->clear();
  ids_.clear();
  ids_.reserve(items.size());
  for (const auto& item : items) {
    auto row = *store_->append();
    std::string text = item.title;
    text += '\n';
    text += typeLabel(item.kind);
    row[columns_.text] = Glib::ustring(std::move(text));
    // Pushed in the same pass as its row, which keeps row index and id index equal.
    ids_.push_back(item.id);
  }
  view_.set_model(store_);
}

void ItemList::scrollToTop() {
  Glib::RefPtr<Gtk::Adjustment> v = get_vadjustment();
  v->set_value(v->get_lower());
}

TextRows::TextRows() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4) {}

void TextRows::setRows(const std::vector<std::string>& rows) {
  // get_children() returns its own list, so removing children does not disturb the loop.
  for (Gtk::Widget* child : get_children()) {
    remove(*child);
    delete child;
  }
  for (const auto& text : rows) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    styleLabel(*label, "t-body", false, LabelWidth::Fill);
    label->set_selectable(false);
    pack_start(*label, false, false);
  }
  // GTK 3 labels start hidden, so the new ones need showing here.
  show_all();
}

}  // namespace zenquil

namespace zenquil {

// The callbacks hold this, the note and the error line without owning them, so the token must
// stand for whatever owns all three. A failure leaves the old rows and note as they were.
void TextRows::load(engine::Future<std::vector<std::string>> rows, engine::Liveness::Token token, Gtk::Label& empty,
                    ScreenErrorLine& error) {
  rows.done(
      token,
      [this, &empty, &error](std::vector<std::string> texts) {
        error.clear();
        empty.set_visible(texts.empty());
        setRows(texts);
      },
      [&error](std::exception_ptr e) { error.show(e); });
}

}  // namespace zenquil
