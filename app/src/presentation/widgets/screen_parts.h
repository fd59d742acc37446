// Small pieces the signed-in screens share: the error line for failures, and a
// virtualised item list (a fixed-height tree view, so ten thousand rows cost
// one model fill, not ten thousand widgets). Their labels are the forms' ones
// filling their column (LabelWidth::Fill).
#pragma once

#include <gtkmm.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "forms/widgets.h"
#include "session/vault_session.h"

namespace zenquil {

// A failure's text unchanged, as the forms' error line shows it, filling its
// column. show() also hands the failure to the uncaught-error handling.
class ScreenErrorLine : public ErrorLine {
 public:
  ScreenErrorLine() : ErrorLine("", LabelWidth::Fill) {}
  void show(std::exception_ptr error);
  void clear();
};

// A dialog's visible title, first in its content (the layer's title is its
// accessible name only).
void addDialogTitle(Gtk::Box& content, const std::string& title);

// A page's root: a vertical scroller holding a padded column.
std::unique_ptr<Gtk::ScrolledWindow> scrollingColumn(Gtk::Box*& column);

// Rows of items: the title, then the kind's label on a second line.
// Activation (a click or Enter on the focused row) passes the row's id.
class ItemList : public Gtk::ScrolledWindow {
 public:
  explicit ItemList(const std::string& id);
  void setItems(const std::vector<ItemSummary>& items);
  // Shows the first row at the top: the view keeps its scroll offset when its
  // rows are replaced.
  void scrollToTop();
  size_t size() const { return ids_.size(); }
  Gtk::TreeView& view() { return view_; }
  sigc::signal<void, std::string>& signalActivated() { return activated_; }

 private:
  struct Columns : Gtk::TreeModelColumnRecord {
    Columns() { add(text); }
    Gtk::TreeModelColumn<Glib::ustring> text;
  } columns_;
  Glib::RefPtr<Gtk::ListStore> store_;
  Gtk::TreeView view_;
  Gtk::CellRendererText cell_;
  Gtk::TreeViewColumn column_;
  std::vector<std::string> ids_;
  sigc::signal<void, std::string> activated_;
};

// Plain rows of text (vault ids, conflicts, history).
class TextRows : public Gtk::Box {
 public:
  TextRows();
  void setRows(const std::vector<std::string>& rows);
  // Fills the rows from a load: the empty note while there are none, the
  // error line when the load fails.
  void load(engine::Future<std::vector<std::string>> rows, engine::Liveness::Token token, Gtk::Label& empty,
            ScreenErrorLine& error);
};

}  // namespace zenquil
