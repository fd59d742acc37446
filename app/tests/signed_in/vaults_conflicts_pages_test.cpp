// The vaults and conflicts pages.
#include "support/signed_in_fixture.h"

namespace zenquil {
namespace {

// Takes the vaults and conflicts pages through their empty and filled states, and vaults through a
// failed load too. The bridge handlers answer at once, so a state is chosen by replacing a handler
// and then navigating to the page, which asks again on arrival. The order matters: a handler
// changed after navigation would come too late for that visit.
TEST_F(Screens, VaultsAndConflictsPages) {
  startSignedIn();
  release(session.lists, 0, kItems);
  api.onVaultListVaults = [] { return engine::make_ready(std::vector<std::string>{}); };
  api.onVaultConflicts = [] { return engine::make_ready(std::vector<std::string>{}); };
  router->go("/vaults");
  ASSERT_TRUE(gui::pump_until([] { return shown("vaults.empty"); }));
  EXPECT_EQ(text("vaults.empty"), "No vaults yet");
  shots("vaults-empty");
  ASSERT_TRUE(press("vaults.import"));
  ASSERT_TRUE(gui::pump_until([this] { return router->location() == "/settings"; }));
  router->go("/conflicts");
  ASSERT_TRUE(gui::pump_until([] { return shown("conflicts.empty"); }));
  EXPECT_EQ(text("conflicts.empty"), "No conflicts");
  shots("conflicts-empty");
  // Installed while the conflicts page is showing, so the failure is met on the next visit to
  // vaults.
  api.onVaultListVaults = [] {
    return engine::make_failed<std::vector<std::string>>(TestSession::failure("vaults failed"));
  };
  router->go("/vaults");
  ASSERT_TRUE(gui::pump_until([] { return shown("vaults.error"); }));
  EXPECT_EQ(text("vaults.error"), "vaults failed");
  api.onVaultListVaults = [] { return engine::make_ready(std::vector<std::string>{"vault-a1"}); };
  api.onVaultConflicts = [] { return engine::make_ready(std::vector<std::string>{"op-1", "op-2"}); };
  router->go("/conflicts");
  ASSERT_TRUE(gui::pump_until([this] { return page() == "conflicts"; }));
  // Arrival only proves that the page exists; this lets its ready answer reach the list.
  gui::pump();
  // Also passes if the label doesn't exist, so the row check below carries the proof.
  EXPECT_FALSE(shown("conflicts.empty"));
  EXPECT_EQ(labelsUnder("conflicts.list"), (std::vector<std::string>{"op-1", "op-2"}));
  shots("conflicts-rows");
  router->go("/vaults");
  ASSERT_TRUE(gui::pump_until([this] { return page() == "vaults"; }));
  gui::pump();
  EXPECT_FALSE(shown("vaults.empty"));
  // Only the vault's name is expected, since labelsUnder() leaves out button captions.
  EXPECT_EQ(labelsUnder("vaults.list"), std::vector<std::string>{"vault-a1"});
  shots("vaults-rows");
}

}  // namespace
}  // namespace zenquil
