// The search dialog.
#include "support/signed_in_fixture.h"

namespace zenquil {
namespace {

// Opens the search dialog from the keyboard, edits its query and answers the searches by hand, out
// of order and with an error, then follows a result to the item page. Each query edit takes the
// next slot in session.lists after home's load: "m" is 1, the emptied field 2, "s" 3, "se" 4 and,
// after reopening, "x" 5.
TEST_F(Screens, SearchDialogQueriesAndOpensTheItem) {
  startSignedIn();
  release(session.lists, 0, kItems);
  session.calls.clear();
  gui::xt_key(GDK_KEY_k, {GDK_KEY_Control_L});
  ASSERT_TRUE(gui::pump_until([] { return shown("search.field"); }));
  EXPECT_TRUE(widget("search.field").has_focus());
  // The shortcut pressed again must not stack a second dialog.
  gui::xt_key(GDK_KEY_k, {GDK_KEY_Control_L});
  gui::pump();
  EXPECT_EQ(layer.openCount(), 1u);
  gui::type_text("m");
  gui::pump();
  gui::xt_key(GDK_KEY_BackSpace);
  gui::pump();
  EXPECT_EQ(session.calls, (std::vector<std::string>{"search:m", "search:"}));
  // The newer query is answered first with no rows; the three rows that then arrive for "m" must
  // not replace them.
  release(session.lists, 2, std::vector<ItemSummary>{});
  release(session.lists, 1, kItems);  // stale
  EXPECT_EQ(widget<Gtk::TreeView>("search.results").get_model()->children().size(), 0u);
  gui::type_text("s");
  gui::pump();
  releaseError(session.lists, 3, "index broken");
  EXPECT_EQ(text("search.error"), "index broken");
  gui::type_text("e");
  gui::pump();
  // A good answer also takes down the error left by the previous query.
  release(session.lists, 4, kItems);
  EXPECT_FALSE(shown("search.error"));
  EXPECT_EQ(listRows("search.results"),
            (std::vector<std::string>{"mail\nPassword", "<b>server</b> &amp;\nSSH key", "\nItem"}));
  shots("search-results");
  gui::xt_key(GDK_KEY_Escape);
  ASSERT_TRUE(gui::pump_until([this] { return !layer.isOpen(); }));
  // A new opening keeps no query; a row goes to the item.
  session.calls.clear();
  gui::xt_key(GDK_KEY_k, {GDK_KEY_Control_L});
  ASSERT_TRUE(gui::pump_until([] { return shown("search.field"); }));
  EXPECT_EQ(widget<Gtk::Entry>("search.field").get_text(), "");
  gui::type_text("x");
  gui::pump();
  release(session.lists, 5, kItems);
  auto& view = widget<Gtk::TreeView>("search.results");
  view.grab_focus();
  view.set_cursor(Gtk::TreePath("0"));
  gui::xt_key(GDK_KEY_Return);
  ASSERT_TRUE(gui::pump_until([this] { return page() == "item"; }));
  // Row 0 of kItems is id-1, and opening it closes the dialog too.
  EXPECT_EQ(router->location(), "/items/id-1");
  EXPECT_FALSE(layer.isOpen());
  // Back after the search dialog builds a new home.
  ASSERT_TRUE(press("item.back"));
  ASSERT_TRUE(gui::pump_until([this] { return page() == "home"; }));
  gui::xt_key(GDK_KEY_k, {GDK_KEY_Control_L});
  ASSERT_TRUE(gui::pump_until([] { return shown("search.field"); }));
  gui::pump_for(100ms);
  gui::screenshot(GTK_WIDGET(window.gobj()), "search-before-barrier");
  gui::xt_click_at(5, 700);
  ASSERT_TRUE(gui::pump_until([this] { return !layer.isOpen(); }));
}

}  // namespace
}  // namespace zenquil
