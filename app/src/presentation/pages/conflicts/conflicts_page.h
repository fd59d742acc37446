// "/conflicts": the sync conflicts the core has recorded.
//
// Ids: page.conflicts, conflicts.empty, conflicts.list, conflicts.error.
#pragma once

#include "presentation/widgets/text_list_page.h"

namespace zenquil {

class ConflictsPage final : public TextListPage {
 public:
  explicit ConflictsPage(const PageContext& ctx);
};

}  // namespace zenquil
