// The sync conflicts the core has recorded.
//
// Ids: page.conflicts, conflicts.empty, conflicts.list, conflicts.error.
#pragma once

#include "presentation/widgets/screen_parts.h"
#include "presentation/pages/page.h"

namespace zenquil {

class ConflictsPage final : public Page {
 public:
  explicit ConflictsPage(const PageContext& ctx);
  ~ConflictsPage() override;

 private:
  Gtk::Label heading_{"Conflicts"};
  Gtk::Label text_{"Secret fields that disagree stay here until you edit the item."};
  ScreenErrorLine error_;
  TextRows rows_;
  Gtk::Label empty_{"No conflicts"};
};

}  // namespace zenquil
