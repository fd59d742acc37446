// The entry pages over the real core (libcobalt_bridge.so through CoreLib and
// the real session): a local vault created from the onboarding page, its
// unlock, and a server address the core refuses.
#include <sys/stat.h>

#include "bridge/api.h"
#include "bridge/core_lib.h"
#include "support/screens_fixture.h"

namespace screens_test {
namespace {

// Runs the entry pages against a session backed by the real core library instead of the fixture's
// fake. Setup starts the library and only then builds the session, which each test hands to
// start() so that the pages and the test share one vault state. Pages and session both answer
// later, through the main loop, so after each step the tests pump that loop until a condition
// holds or a time limit passes. Tear-down locks a vault that is still open before the base class
// removes the data folder under it.
class RealCore : public Screens {
 protected:
  void SetUp() override {
    Screens::SetUp();
    // Set before init(), with overwriting on, so a value already in the environment does not win.
    setenv("COBALT_BRIDGE_DIR", COBALT_BRIDGE_DIR_REAL, 1);
    // Empty while init() runs, "" on success, the error's text on failure. Both results end the
    // wait, and a failure is then printed by the comparison with "".
    std::optional<std::string> outcome;
    zenquil::bridge::CoreLib::instance().init().done([&](Unit) { outcome = ""; },
                                                     [&](std::exception_ptr e) { outcome = engine::describe(e).text; });
    ASSERT_TRUE(gui::pump_until([&] { return outcome.has_value(); }, 30s));
    ASSERT_EQ(*outcome, "");
    // Reached only after a successful init: a failed ASSERT above returns from SetUp and leaves
    // core null, which TearDown allows for.
    core = std::make_unique<zenquil::CoreVaultSession>(zenquil::bridge::coreLibApi());
  }
  void TearDown() override {
    if (core && core->unlocked()) {
      bool done = false;
      // Success and failure both count as finished, so a refused lock does not hold up the
      // tear-down for the full 10 seconds.
      core->lock().done([&](Unit) { done = true; }, [&](std::exception_ptr) { done = true; });
      gui::pump_until([&] { return done; }, 10s);
    }
    Screens::TearDown();
  }
  // The pages get this as a raw pointer, so it must outlive the router. It does: the base TearDown
  // resets the router, and this member is destroyed after that.
  std::unique_ptr<zenquil::CoreVaultSession> core;
};

TEST_F(RealCore, ALocalVaultFromOnboardingThenItsUnlock) {
  start("/onboarding", core.get());
  // The last character takes four bytes in UTF-8, so the same non-ASCII password has to survive
  // both the creation and the later unlock.
  const std::string password = "correct horse \U0001F40E";
  setText("onboarding.password", password);
  setText("onboarding.confirm", password);
  ASSERT_TRUE(click("onboarding.createLocal"));
  // Waits for either outcome, so a refusal fails at once on the error text below and not after 60
  // seconds.
  ASSERT_TRUE(
      gui::pump_until([&] { return text("onboarding.title") == "Emergency Kit" || visible("onboarding.error"); }, 60s));
  ASSERT_EQ(text("onboarding.error"), "");
  struct stat st {};
  EXPECT_EQ(::stat((zenquil::defaultVaultDirectory() + "/vault.db").c_str(), &st), 0);
  // SetUp pointed XDG_DATA_HOME at the test's temporary folder, so the default vault lands there
  // and not among the person's own data.
  EXPECT_EQ(zenquil::defaultVaultDirectory(), dataHome() + "/quorvel-vault");
  std::string kit = text("onboarding.kit");
  size_t lines = 0;
  // Counts the lines that are not empty, with or without a final newline: "a\n\nb\n" gives 2,
  // because the middle line has end == at.
  for (size_t at = 0; at < kit.size();) {
    size_t end = kit.find('\n', at);
    if (end == std::string::npos) end = kit.size();
    if (end > at) ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, 4u) << kit;
  EXPECT_NE(kit.find("QV1-"), std::string::npos);
  EXPECT_EQ(text("onboarding.password"), "");
  EXPECT_EQ(text("onboarding.confirm"), "");
  EXPECT_TRUE(visible("onboarding.saveKit"));
  shoot("real-kit");

  bool locked = false;
  core->lock().done([&](Unit) { locked = true; });
  ASSERT_TRUE(gui::pump_until([&] { return locked; }, 10s));
  router->go("/unlock");
  // The fields can be found and filled only once the new page is there, so wait until it is
  // mapped.
  ASSERT_TRUE(gui::pump_until([] {
    GtkWidget* p = gui::find_widget("page.unlock");
    return p && gtk_widget_get_mapped(p);
  }));
  setText("unlock.password", "wrong password");
  ASSERT_TRUE(click("unlock.unlock"));
  ASSERT_TRUE(gui::pump_until([&] { return visible("unlock.error"); }, 60s));
  EXPECT_EQ(text("unlock.error"), "integrity failure");
  // A refused password stays in its field, unlike after the successful creation above, where both
  // password fields were emptied.
  EXPECT_EQ(text("unlock.password"), "wrong password");
  shoot("real-wrong-password");
  setText("unlock.password", password);
  ASSERT_TRUE(click("unlock.unlock"));
  ASSERT_TRUE(gui::pump_until([&] { return router->location() == "/home"; }, 60s));
  EXPECT_TRUE(core->unlocked());
}

// Creating a vault where one exists asks first: "Cancel" leaves the vault as
// it was (its item is there after an unlock with its own password), "Replace"
// creates a new, empty one in its place.
TEST_F(RealCore, CreatingOverAVaultAsksAndCancelKeepsIt) {
  // Runs the main loop until the future settles and returns its value, or an empty optional with a
  // recorded test failure. ASSERT_TRUE around it therefore checks that a value arrived, not what
  // the value is.
  auto await = [](auto future) {
    using T = typename decltype(future)::value_type;
    std::optional<T> value;
    std::string failure;
    bool done = false;
    future.done(
        [&](T v) {
          value = std::move(v);
          done = true;
        },
        [&](std::exception_ptr e) {
          failure = engine::describe(e).text;
          done = true;
        });
    EXPECT_TRUE(gui::pump_until([&] { return done; }, 60s));
    EXPECT_EQ(failure, "");
    return value;
  };
  const std::string first = "first password 1", second = "second password 2";
  // Made directly through the session, in the folder the page's local create also uses, so the
  // page later finds a vault already there.
  ASSERT_TRUE(await(core->createLocal(zenquil::defaultVaultDirectory(), SecretText(first))));
  ASSERT_TRUE(await(core->putItem(1, "kept", "password", SecretText("s3cret"))));
  ASSERT_TRUE(await(core->lock()));

  start("/onboarding", core.get());
  auto ask = [&] {
    setText("onboarding.password", second);
    setText("onboarding.confirm", second);
    ASSERT_TRUE(press("onboarding.createLocal"));
    ASSERT_TRUE(gui::pump_until([&] {
      GtkWidget* cancel = gui::find_widget("replace.cancel");
      return cancel && gtk_widget_get_mapped(cancel) && gtk_widget_get_allocated_height(cancel) > 1;
    }));
  };
  ask();
  shoot("real-replace-asks");
  ASSERT_TRUE(press("replace.cancel"));
  ASSERT_TRUE(gui::pump_until([&] { return !layer.isOpen(); }));
  // Nothing signals that a create did not start, so give one that was started by mistake time to
  // show before checking.
  gui::pump_for(200ms);
  EXPECT_FALSE(core->unlocked());
  EXPECT_EQ(text("onboarding.title"), "Create a vault on this computer");

  router->go("/unlock");
  ASSERT_TRUE(gui::pump_until([] {
    GtkWidget* p = gui::find_widget("page.unlock");
    return p && gtk_widget_get_mapped(p);
  }));
  setText("unlock.password", first);
  ASSERT_TRUE(press("unlock.unlock"));
  ASSERT_TRUE(gui::pump_until([&] { return router->location() == "/home" || visible("unlock.error"); }, 60s));
  ASSERT_EQ(router->location(), "/home") << text("unlock.error");
  auto items = await(core->listItems());
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].title, "kept");

  ASSERT_TRUE(await(core->lock()));
  router->go("/onboarding");
  ASSERT_TRUE(gui::pump_until([] {
    GtkWidget* p = gui::find_widget("page.onboarding");
    return p && gtk_widget_get_mapped(p);
  }));
  ask();
  ASSERT_TRUE(press("replace.replace"));
  ASSERT_TRUE(
      gui::pump_until([&] { return text("onboarding.title") == "Emergency Kit" || visible("onboarding.error"); }, 60s));
  ASSERT_EQ(text("onboarding.error"), "");
  // No unlock is needed here: the creation left the session open on the new vault.
  items = await(core->listItems());
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->empty());
  shoot("real-replaced");
}

TEST_F(RealCore, TheServerFormWithAPlainHttpAddressIsOffline) {
  start("/onboarding", core.get());
  ASSERT_TRUE(click("onboarding.toServer"));
  setText("onboarding.server", "http://example.com");
  // An empty folder fails in the core before any request ("temporary failure").
  setText("onboarding.folder", dataHome() + "/server-vault");
  setText("onboarding.email", "me@example.org");
  setText("onboarding.password", "pw");
  ASSERT_TRUE(click("onboarding.create"));
  ASSERT_TRUE(gui::pump_until([&] { return visible("onboarding.error"); }, 60s));
  EXPECT_EQ(text("onboarding.error"), "offline");
  EXPECT_EQ(text("onboarding.password"), "pw");
  shoot("real-offline");
}

}  // namespace
}  // namespace screens_test
