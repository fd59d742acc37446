#include "presentation/pages/home/signed_in_routes.h"

#include "presentation/pages/conflicts/conflicts_page.h"
#include "presentation/pages/devices/devices_page.h"
#include "presentation/pages/home/home_page.h"
#include "presentation/pages/item/item_page.h"
#include "presentation/pages/vaults/vaults_page.h"

namespace zenquil {

namespace {
template <class P>
RouteEntry plain(std::string_view path, const char* cls) {
  return RouteEntry{std::string(path), cls, [](const PageContext& ctx, const Route&) {
                      return std::unique_ptr<Page>(std::make_unique<P>(ctx));
                    }};
}
}  // namespace

void addSignedInPages(RouteTable& table) {
  auto& t = table.shellChildren;
  t.push_back(plain<HomePage>(HomeRoute::path, "HomePage"));
  t.push_back(plain<VaultsPage>(VaultsRoute::path, "VaultsPage"));
  t.push_back(plain<DevicesPage>(DevicesRoute::path, "DevicesPage"));
  t.push_back(plain<ConflictsPage>(ConflictsRoute::path, "ConflictsPage"));
  t.push_back(RouteEntry{std::string(ItemRoute::pattern), "ItemPage", [](const PageContext& ctx, const Route& r) {
                           const auto* item = std::get_if<ItemRoute>(&r);
                           return std::unique_ptr<Page>(std::make_unique<ItemPage>(ctx, item ? item->id : ""));
                         }});
}

}  // namespace zenquil
