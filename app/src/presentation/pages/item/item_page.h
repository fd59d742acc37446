// "/items/:id": one item's title, kind, the kind's one secret field (hidden
// until revealed) and the version history. Loading, revealing and copying
// share the error line: the next success of the one that failed last clears it.
//
// Ids: page.item, item.back, item.title, item.kind, item.secret, item.reveal,
// item.copy, item.hide, item.history, item.error.
#pragma once

#include <optional>

#include "forms/screen_state.h"
#include "presentation/pages/page.h"
#include "presentation/widgets/screen_parts.h"
#include "secret/secret_text.h"

namespace zenquil {

class ClipboardGuard;

class ItemPage final : public Page {
 public:
  ItemPage(const PageContext& ctx, std::string id);
  ~ItemPage() override;

 private:
  enum class Action { load, reveal, copy };
  void reveal();
  void copy();
  void setRevealed(std::optional<SecretText> value);

  std::string id_;
  VaultSession* session_;
  ClipboardGuard* guard_;
  Gtk::Button back_{"Back"};
  Gtk::Label title_{"Item"}, kind_{"Item"}, secret_{"Hidden"}, historyHeading_{"History"};
  Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button reveal_{"Reveal"}, copy_{"Copy"}, hide_{"Hide"};
  ScreenErrorLine error_;
  ScreenState state_{{.error = error_, .reportFailures = true}};
  TextRows history_;
  std::optional<std::string> field_;
  std::optional<SecretText> revealed_;
};

}  // namespace zenquil
