/*
 * Tables of cases check how typed routes turn into location strings and back, and which location a
 * visitor is sent to for each lock state. A recording navigator stands between the routes and a
 * real router, so a navigation is checked as a line of text. No window or session is built, and a
 * new route or redirect rule is covered by adding a row to its table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/router/redirect.h"
#include "presentation/router/routes.h"
#include "shell/rail.h"

namespace zenquil {
namespace {

// Every row is checked in both directions. An id's slash is escaped so that it can't pass for a
// path separator, which is why "a/b" gives "/items/a%2Fb". Non-ASCII text is escaped per UTF-8
// byte with upper-case hex.
TEST(Routes, LocationsRoundTrip) {
  struct Case {
    Route route;
    std::string location;
  };
  const std::vector<Case> cases = {
      {UnlockRoute{}, "/unlock"},
      {OnboardingRoute{}, "/onboarding"},
      {RecoveryRoute{}, "/recovery"},
      {HomeRoute{}, "/home"},
      {ImportFolderRoute{}, "/import"},
      {VaultsRoute{}, "/vaults"},
      {DevicesRoute{}, "/devices"},
      {SettingsRoute{}, "/settings"},
      {ConflictsRoute{}, "/conflicts"},
      {ItemRoute{"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"}, "/items/0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"},
      {ItemRoute{"a/b"}, "/items/a%2Fb"},
      {ItemRoute{"x y?#%"}, "/items/x%20y%3F%23%25"},
      {ItemRoute{"-_.!~*'()"}, "/items/-_.!~*'()"},
      {ItemRoute{"\xC3\xA9"}, "/items/%C3%A9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(location(c.route), c.location);
    auto back = routeFromLocation(c.location);
    // An assert, because the next line dereferences the optional.
    ASSERT_TRUE(back.has_value()) << c.location;
    EXPECT_EQ(*back, c.route) << c.location;
  }
}

TEST(Routes, QueryIsIgnoredAndStrangePathsMatchNothing) {
  EXPECT_EQ(routeFromLocation("/home?x=1"), Route(HomeRoute{}));
  EXPECT_EQ(routeFromLocation("/items/a%2Fb?q"), Route(ItemRoute{"a/b"}));
  // Near misses and damaged escapes: "/items/%4" stops halfway through an escape, "/items/a/b" has
  // one segment too many, and %FF%FE decodes to bytes that are not UTF-8.
  const std::vector<std::string> bad = {
      "",
      "/",
      "%",
      "%zz",
      "/items/",
      "/items/%",
      "/items/%zz",
      "/items/%4",
      "/items/a/b",
      "/homes",
      "home",
      "/items/%FF%FE",
      "/items/\xFF",
      std::string(100000, '/'),
      "/items/" + std::string(100000, '%'),
  };
  for (const auto& path : bad) EXPECT_FALSE(routeFromLocation(path).has_value()) << path.substr(0, 40);
  // Length alone is no reason to refuse an id.
  EXPECT_TRUE(routeFromLocation("/items/" + std::string(100000, 'a')).has_value());
}

class RecordingNavigator : public Navigator {
 public:
  void go(const std::string& l) override { log.push_back("go " + l); }
  void push(const std::string& l) override { log.push_back("push " + l); }
  // The test sets this answer, and with it the branch itemBack takes.
  bool canPop() const override { return poppable; }
  void pop() override { log.push_back("pop"); }
  bool poppable = false;
  std::vector<std::string> log;
};

TEST(Routes, NavigationKinds) {
  RecordingNavigator nav;
  ItemRoute{"a/b"}.push(nav);
  ItemRoute{"c"}.go(nav);
  std::visit([&](const auto& r) { r.go(nav); }, railRoute("vaults"));
  std::visit([&](const auto& r) { r.go(nav); }, railRoute("devices"));
  std::visit([&](const auto& r) { r.go(nav); }, railRoute("settings"));
  std::visit([&](const auto& r) { r.go(nav); }, railRoute("home"));
  // An unknown rail name falls back to home.
  std::visit([&](const auto& r) { r.go(nav); }, railRoute("anything"));
  // With nothing to pop, itemBack goes to "/home"; once poppable is set, the same call pops.
  itemBack(nav);
  nav.poppable = true;
  itemBack(nav);
  EXPECT_EQ(nav.log, (std::vector<std::string>{"push /items/a%2Fb", "go /items/c", "go /vaults", "go /devices",
                                               "go /settings", "go /home", "go /home", "go /home", "pop"}));
}

TEST(Redirect, StateTable) {
  struct Case {
    bool unlocked, ready;
    std::string at;
    // Empty means the visitor stays where they are.
    std::optional<std::string> to;
  };
  const std::vector<Case> cases = {
      {false, false, "/home", "/unlock"},        {false, true, "/home", "/unlock"},
      {false, true, "/items/x", "/unlock"},      {false, true, "/settings", "/unlock"},
      {false, false, "/conflicts", "/unlock"},   {false, false, "/unlock", std::nullopt},
      {false, false, "/recovery", std::nullopt}, {false, true, "/onboarding", std::nullopt},
      {false, false, "/nowhere", "/unlock"},     {true, true, "/unlock", "/home"},
      {true, true, "/onboarding", "/home"},      {true, false, "/onboarding", std::nullopt},
      {true, false, "/unlock", "/onboarding"},   {true, false, "/recovery", "/onboarding"},
      {true, false, "/home", "/onboarding"},     {true, true, "/recovery", std::nullopt},
      {true, true, "/home", std::nullopt},       {true, true, "/items/a%2Fb", std::nullopt},
      {true, true, "/unlock?from=x", "/home"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redirect(c.unlocked, c.ready, c.at), c.to) << c.unlocked << c.ready << " " << c.at;
  }
}

}  // namespace
}  // namespace zenquil
