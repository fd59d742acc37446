/*
 * Supplies TextListPage with this page's id, its texts and the coreApiVaultConflicts() call, and
 * adds no behaviour of its own.
 */
#include "presentation/pages/conflicts/conflicts_page.h"

namespace zenquil {

ConflictsPage::ConflictsPage(const PageContext& ctx)
    : TextListPage(
          ctx,
          {"conflicts", "Conflicts", "Secret fields that disagree stay here until you edit the item.", "No conflicts"},
          [](bridge::CoreLibApi& api) { return api.coreApiVaultConflicts(); }) {}

}  // namespace zenquil
