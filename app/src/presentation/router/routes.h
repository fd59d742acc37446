// Typed locations of the app. Screens navigate only through these values:
// `go` replaces the current location, `ItemRoute::push` stacks the item page
// on the current one. A location read back from a path is matched on its
// encoded form first and decoded after, so an id holding "/" survives.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zenquil {

// What the router offers the routes (and the item page's "Back").
class Navigator {
 public:
  virtual ~Navigator() = default;
  virtual void go(const std::string& location) = 0;
  virtual void push(const std::string& location) = 0;
  virtual bool canPop() const = 0;
  virtual void pop() = 0;
};

#define ZQ_FIXED_ROUTE(Name, path_)                            \
  struct Name {                                                \
    static constexpr std::string_view path = path_;            \
    std::string location() const { return std::string(path); } \
    void go(Navigator& nav) const { nav.go(location()); }      \
    bool operator==(const Name&) const = default;              \
  };
ZQ_FIXED_ROUTE(UnlockRoute, "/unlock")
ZQ_FIXED_ROUTE(OnboardingRoute, "/onboarding")
ZQ_FIXED_ROUTE(RecoveryRoute, "/recovery")
ZQ_FIXED_ROUTE(HomeRoute, "/home")
ZQ_FIXED_ROUTE(ImportFolderRoute, "/import")
ZQ_FIXED_ROUTE(VaultsRoute, "/vaults")
ZQ_FIXED_ROUTE(DevicesRoute, "/devices")
ZQ_FIXED_ROUTE(SettingsRoute, "/settings")
ZQ_FIXED_ROUTE(ConflictsRoute, "/conflicts")
#undef ZQ_FIXED_ROUTE

struct ItemRoute {
  static constexpr std::string_view pattern = "/items/:id";
  std::string id;
  std::string location() const;
  void go(Navigator& nav) const { nav.go(location()); }
  void push(Navigator& nav) const { nav.push(location()); }
  bool operator==(const ItemRoute&) const = default;
};

using Route = std::variant<UnlockRoute, OnboardingRoute, RecoveryRoute, HomeRoute, ImportFolderRoute, VaultsRoute,
                           DevicesRoute, SettingsRoute, ItemRoute, ConflictsRoute>;

std::string location(const Route& route);
// The route a path names (a query is ignored); none for any other path,
// including an item segment that is empty, badly escaped or not UTF-8.
std::optional<Route> routeFromLocation(std::string_view path);
// The path without its query.
std::string_view pathOf(std::string_view location);

// Percent-encoding of one URI component: A-Z a-z 0-9 - _ . ! ~ * ' ( ) stay,
// every other byte becomes %XX (upper-case hex).
std::string encodeComponent(std::string_view text);
// None when a % is not followed by two hex digits.
std::optional<std::string> decodeComponent(std::string_view text);

// True for the locations shown inside the signed-in shell.
bool isSignedInLocation(std::string_view path);

// The item page's "Back": pop when the router can, else home.
void itemBack(Navigator& nav);

}  // namespace zenquil
