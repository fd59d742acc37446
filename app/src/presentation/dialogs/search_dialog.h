// The quick-search dialog the shell's openSearch shows: every change of the
// field searches, the newest query's answer wins, and a result closes the
// dialog and goes to its item. Nothing is kept between openings.
//
// Ids: search.field, search.results, search.error.
#pragma once

#include <memory>

#include "presentation/dialogs/dialog_layer.h"
#include "presentation/pages/page.h"
#include "presentation/widgets/screen_parts.h"
#include "ui_kit/inputs/text_field.h"

namespace zenquil {

class SearchDialog {
 public:
  SearchDialog(const PageContext& opener, std::function<void()> onClosed);
  ~SearchDialog();
  bool isOpen() const { return handle_ && handle_->isOpen(); }

 private:
  void search();

  PageContext opener_;
  VaultSession* session_;
  std::function<void()> onClosed_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 12};
  quorvel::TextField field_{"Name or username"};
  ScreenErrorLine error_;
  ItemList results_{"search.results"};
  uint64_t query_ = 0;
  std::shared_ptr<DialogLayer::Dialog> handle_;
  engine::Liveness liveness_;
};

// The shell's openSearch: shows the dialog unless one is already open.
void openSearchDialog(const PageContext& opener);

}  // namespace zenquil
