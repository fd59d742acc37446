// "/home": the first signed-in page, with the items, filtered through the
// core's search as the person types, and the four actions. Loading and syncing
// share the error line: the next success of the one that failed last clears it.
//
// Ids: page.home, home.search, home.new, home.generator, home.sync,
// home.import, home.info, home.empty, home.error, home.list.
#pragma once

#include <memory>

#include "forms/screen_state.h"
#include "presentation/dialogs/item_dialogs.h"
#include "presentation/pages/page.h"
#include "presentation/widgets/screen_parts.h"
#include "ui_kit/inputs/text_field.h"

namespace zenquil {

class HomePage final : public Page {
 public:
  explicit HomePage(const PageContext& ctx);
  ~HomePage() override;

  const std::vector<ItemSummary>& items() const { return items_; }

 private:
  enum class Action { load, sync };
  void load();
  void openEditor();
  void openGenerator();

  VaultSession* session_;
  Gtk::Box* column_ = nullptr;
  Gtk::Label heading_{"Home"};
  quorvel::TextField search_{"Search"};
  // GTK 3's flow box spreads its cells over the whole width (or stacks them
  // when given only its natural width), so the row is a plain box, 8 px apart.
  Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button new_{"New item"}, generator_{"Generator"}, sync_{"Sync"}, import_{"Import a folder"};
  Gtk::Label info_;
  ScreenErrorLine error_;
  ScreenState state_{{.error = error_, .info = &info_, .reportFailures = true}};
  Gtk::Label empty_{"No items yet"};
  ItemList list_{"home.list"};
  std::vector<ItemSummary> items_;
  uint64_t query_ = 0;    // only the newest query's answer applies
  bool fromTop_ = false;  // the search text changed since a list was last shown
  std::unique_ptr<EditorDialog> editor_;
  std::unique_ptr<GeneratorDialog> generatorDialog_;
};

}  // namespace zenquil
