/*
 * Searches the session on each change of the field and lists the answers; activating one closes
 * the dialog and goes to that item. One static slot holds the dialog, and openSearchDialog() fills
 * it. Closing empties the slot through onClosed_, with the object freed from the main loop because
 * its own handlers may still be running.
 */
#include "presentation/dialogs/search_dialog.h"

#include "presentation/dialogs/item_dialogs.h"
#include "providers/providers.h"

namespace zenquil {

namespace {
std::unique_ptr<SearchDialog>& current() {
  static std::unique_ptr<SearchDialog> dialog;
  return dialog;
}
}  // namespace

SearchDialog::SearchDialog(const PageContext& opener, std::function<void()> onClosed)
    : opener_(opener), session_(opener.scope.read(vaultSessionProvider)), onClosed_(std::move(onClosed)) {
  setWidgetId(field_.entry(), "search.field");
  setWidgetId(error_, "search.error");
  results_.view().get_style_context()->add_class("c-on-surface");
  results_.set_size_request(-1, 320);
  addDialogTitle(content_, "Search");
  content_.pack_start(field_, false, false);
  content_.pack_start(error_, false, false);
  content_.pack_start(results_, true, true);
  content_.show_all();
  field_.entry().signal_changed().connect([this] { search(); });
  results_.signalActivated().connect([this](const std::string& id) {
    // The navigator and the callback are taken out of the object before navigation starts. close()
    // skips the dismiss callback, so closed() has to be called here.
    Navigator& nav = opener_.navigator;
    handle_->close();
    auto closed = onClosed_;
    // This object goes from here on; nothing of it is touched after.
    ItemRoute{id}.go(nav);
    if (closed) closed();
  });
  handle_ = opener.dialogs.open("Search", content_, [this] {
    if (onClosed_) onClosed_();
  });
  field_.entry().grab_focus();
}

SearchDialog::~SearchDialog() {
  liveness_.reset();
  if (isOpen()) handle_->close();
}

void SearchDialog::search() {
  // Numbers the queries so late answers can be told apart. Typing "a" then "ab" makes queries 1
  // and 2; if 1 answers last, 1 != 2 and its items are dropped.
  uint64_t mine = ++query_;
  session_->search(field_.entry().get_text().raw())
      .done(
          liveness_.token(),
          [this, mine](std::vector<ItemSummary> items) {
            if (mine != query_) return;
            error_.clear();
            results_.setItems(items);
          },
          [this, mine](std::exception_ptr e) {
            // A failure of an outdated query is reported but not shown, as the error line belongs
            // to the newest one.
            if (mine != query_) {
              engine::report_uncaught(e);
              return;
            }
            error_.show(e);
          });
}

void openSearchDialog(const PageContext& opener) {
  auto& slot = current();
  if (slot && slot->isOpen()) return;
  dropLater(slot);
  slot = std::make_unique<SearchDialog>(opener, [] { dropLater(current()); });
}

}  // namespace zenquil
