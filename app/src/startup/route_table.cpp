/*
 * Lists which page class answers each location, in two groups: top-level routes and children of
 * the shell. Each entry ties a route type's own path constant to a page type and a name, so a path
 * is changed in the route type and not here. A new page needs an include and an entry in the
 * matching group.
 */
#include "startup/route_table.h"

#include "presentation/pages/conflicts/conflicts_page.h"
#include "presentation/pages/devices/devices_page.h"
#include "presentation/pages/home/home_page.h"
#include "presentation/pages/import_folder/import_folder_page.h"
#include "presentation/pages/item/item_page.h"
#include "presentation/pages/onboarding/onboarding_page.h"
#include "presentation/pages/recovery/recovery_page.h"
#include "presentation/pages/settings/settings_page.h"
#include "presentation/pages/unlock/unlock_page.h"
#include "presentation/pages/vaults/vaults_page.h"

namespace zenquil {

RouteTable appRouteTable() {
  RouteTable t;
  t.top = {
      pageRoute<UnlockPage>(UnlockRoute::path, "UnlockPage"),
      pageRoute<OnboardingPage>(OnboardingRoute::path, "OnboardingPage"),
      pageRoute<RecoveryPage>(RecoveryRoute::path, "RecoveryPage"),
  };
  // Conflicts, items and import have no rail entry of their own; railIndex gives them 0, which
  // selects Home.
  t.shellChildren = {
      pageRoute<HomePage>(HomeRoute::path, "HomePage"),
      pageRoute<VaultsPage>(VaultsRoute::path, "VaultsPage"),
      pageRoute<DevicesPage>(DevicesRoute::path, "DevicesPage"),
      pageRoute<ConflictsPage>(ConflictsRoute::path, "ConflictsPage"),
      pageRoute<ItemPage>(ItemRoute::pattern, "ItemPage"),
      pageRoute<ImportFolderPage>(ImportFolderRoute::path, "ImportFolderPage"),
      pageRoute<SettingsPage>(SettingsRoute::path, "SettingsPage"),
  };
  return t;
}

}  // namespace zenquil
