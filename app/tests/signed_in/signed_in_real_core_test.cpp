// The signed-in screens over the real core on a local vault.
#include "support/signed_in_fixture.h"

namespace zenquil {
namespace {

// The real core: a local vault, an item added through the editor, listed,
// opened, revealed and copied.
TEST_F(Screens, RealCoreAddListOpenRevealCopy) {
  // Must come before start(), which hands this pointer to the scope; set later, the pages would
  // still talk to the fake.
  client = &bridge::coreLibApi();
  setenv("COBALT_BRIDGE_DIR", COBALT_BRIDGE_DIR_REAL, 1);
  // Empty while init is pending, "" on success, the error's text on failure. The wait therefore
  // ends either way and the next assertion prints the reason.
  std::optional<std::string> outcome;
  bridge::CoreLib::instance().init().done([&](Unit) { outcome = ""; },
                                          [&](std::exception_ptr e) { outcome = engine::describe(e).text; });
  ASSERT_TRUE(gui::pump_until([&] { return outcome.has_value(); }, 30s));
  ASSERT_EQ(*outcome, "");
  // Held by the fixture and not by a local: a failed ASSERT returns from the test at once, while
  // the router that uses the session lives until TearDown.
  coreSession = std::make_unique<CoreVaultSession>(bridge::coreLibApi());
  CoreVaultSession& core = *coreSession;
  namespace fs = std::filesystem;
  // The process id keeps parallel runs apart, and the removal clears what an aborted run with the
  // same id may have left.
  fs::path dir = fs::temp_directory_path() / ("zq-screens2-" + std::to_string(getpid()));
  fs::remove_all(dir);
  std::optional<std::string> created;
  core.createLocal(dir.string(), SecretText("correct horse battery"))
      .done([&](Unit) { created = ""; }, [&](std::exception_ptr e) { created = engine::describe(e).text; });
  ASSERT_TRUE(gui::pump_until([&] { return created.has_value(); }, 60s));
  ASSERT_EQ(*created, "");
  // The kit's secret key confirmed, as onboarding does, makes the vault ready.
  ASSERT_TRUE(core.pendingKit().has_value());
  std::string_view kit = core.pendingKit()->view();
  auto at = kit.find("secret_key: ");
  ASSERT_NE(at, std::string_view::npos);
  auto end = kit.find('\n', at);
  // The label "secret_key: " is 12 characters long. With at = 0 and the line break at 14, the key
  // is the 2 characters from 12; without a line break the rest of the kit is taken.
  SecretText key(kit.substr(at + 12, end == std::string_view::npos ? end : end - at - 12));
  std::optional<bool> confirmed;
  // An error counts as false, so the wait below ends without running into its timeout.
  core.confirmSecretKey(key).done([&](bool ok) { confirmed = ok; }, [&](std::exception_ptr) { confirmed = false; });
  ASSERT_TRUE(gui::pump_until([&] { return confirmed.has_value(); }, 30s));
  ASSERT_TRUE(*confirmed);
  start(core);
  ASSERT_TRUE(gui::pump_until([this] { return page() == "home"; }, 10s));
  ASSERT_TRUE(gui::pump_until([] { return shown("home.empty"); }, 10s));
  ASSERT_TRUE(press("home.new"));
  ASSERT_TRUE(gui::pump_until([] { return shown("editor.save"); }));
  gui::pump_for(300ms);
  type("editor.name", "mail");
  type("editor.secret", "s3cret");
  shots("real-editor");
  ASSERT_TRUE(press("editor.save"));
  // The message is evaluated only on failure, when the dialog is still open. That matters because
  // text() throws if the label is gone.
  ASSERT_TRUE(gui::pump_until([this] { return !layer.isOpen(); }, 10s)) << text("editor.error");
  auto* home = dynamic_cast<HomePage*>(router->currentPage());
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(gui::pump_until([&] { return home->items().size() == 1; }, 10s));
  EXPECT_EQ(home->items()[0].title, "mail");
  shots("real-home");
  auto& view = widget<Gtk::TreeView>("home.list");
  view.grab_focus();
  view.set_cursor(Gtk::TreePath("0"));
  gui::xt_key(GDK_KEY_Return);
  ASSERT_TRUE(gui::pump_until([this] { return page() == "item"; }));
  ASSERT_TRUE(gui::pump_until([] { return text("item.title") == "mail"; }, 10s));
  ASSERT_TRUE(press("item.reveal"));
  ASSERT_TRUE(gui::pump_until([] { return text("item.secret") == "s3cret"; }, 10s));
  shots("real-item");
  ASSERT_TRUE(press("item.copy"));
  ASSERT_TRUE(gui::pump_until([] { return text("item.secret") == "Hidden"; }, 10s));
  EXPECT_EQ(copied, std::vector<std::string>{"s3cret"});
  // Takes the pages down before the vault's files are deleted beneath them.
  router.reset();
  gui::pump();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zenquil
