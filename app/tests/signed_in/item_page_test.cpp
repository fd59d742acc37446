// The item page: load, reveal, copy, hide, and an item that is gone.
#include "support/signed_in_fixture.h"

namespace zenquil {
namespace {

// Drives the item page with session and reveal promises that stay open until the test answers
// them, so the states between request and answer can be checked. The first test takes id-2 from
// placeholders through loading, revealing and copying to a failed reveal. The second opens an id
// that the list lacks and leaves the page before its two reveals are answered. Home's own load
// holds lists[0], so the item page's load is lists[1].
TEST_F(Screens, ItemPageLoadRevealCopyHide) {
  startSignedIn();
  release(session.lists, 0, kItems);
  std::vector<std::string> reveals;
  // One promise per reveal call, in call order: 0 is the first reveal, 1 the copy, 2 the reveal
  // that fails.
  std::deque<Promise<SecretText>> answers;
  api.onVaultRevealField = [&](const std::string& id, const std::string& field) {
    reveals.push_back(id + "/" + field);
    answers.emplace_back();
    return answers.back().future();
  };
  router->go("/items/id-2");
  ASSERT_TRUE(gui::pump_until([this] { return page() == "item"; }));
  EXPECT_EQ(text("item.title"), "Item");
  EXPECT_EQ(text("item.kind"), "Item");
  EXPECT_EQ(text("item.secret"), "Hidden");
  // Clicked while the list is still pending. The field to ask for depends on the item's kind, so
  // neither click may reach the core yet.
  ASSERT_TRUE(press("item.reveal"));
  ASSERT_TRUE(press("item.copy"));
  gui::pump();
  EXPECT_TRUE(reveals.empty());
  release(session.lists, 1, kItems);
  EXPECT_EQ(session.calls.back(), "history:id-2");
  release(session.histories, 0, std::vector<HistoryEntry>{{2, "server"}, {1, "old"}});
  // The title must appear as typed. Read as Pango markup it would come out as "server &".
  EXPECT_EQ(text("item.title"), "<b>server</b> &amp;");
  EXPECT_EQ(text("item.kind"), "SSH key");
  EXPECT_EQ(labelsUnder("item.history"), (std::vector<std::string>{"server\nVersion 2", "old\nVersion 1"}));
  ASSERT_TRUE(press("item.reveal"));
  gui::pump();
  answers[0].resolve(SecretText("key-1"));
  gui::pump();
  EXPECT_EQ(text("item.secret"), "key-1");
  shots("item-revealed");
  ASSERT_TRUE(press("item.copy"));
  gui::pump();
  // Copy asks the core again instead of reusing the shown key-1; the different answer proves which
  // value reached the clipboard.
  answers[1].resolve(SecretText("key-2"));
  ASSERT_TRUE(gui::pump_until([] { return text("item.secret") == "Hidden"; }));
  EXPECT_EQ(copied, std::vector<std::string>{"key-2"});
  EXPECT_EQ(reveals, (std::vector<std::string>{"id-2/private_key", "id-2/private_key"}));
  ASSERT_TRUE(press("item.reveal"));
  gui::pump();
  answers[2].reject(TestSession::failure("not found"));
  gui::pump();
  EXPECT_EQ(text("item.error"), "not found");
  shots("item-error");
  // Back on a page put in place (not pushed) builds a new home.
  ASSERT_TRUE(press("item.back"));
  ASSERT_TRUE(gui::pump_until([this] { return page() == "home"; }));
  EXPECT_EQ(router->location(), "/home");
}

TEST_F(Screens, ItemPageUnknownIdAndARevealAnsweredAfterItWent) {
  startSignedIn();
  release(session.lists, 0, kItems);
  std::deque<Promise<SecretText>> answers;
  std::vector<std::string> fields;
  api.onVaultRevealField = [&](const std::string&, const std::string& field) {
    fields.push_back(field);
    answers.emplace_back();
    return answers.back().future();
  };
  router->go("/items/nope");
  ASSERT_TRUE(gui::pump_until([this] { return page() == "item"; }));
  release(session.lists, 1, kItems);
  release(session.histories, 0, std::vector<HistoryEntry>{});
  EXPECT_EQ(text("item.title"), "Item");
  ASSERT_TRUE(press("item.reveal"));
  ASSERT_TRUE(press("item.copy"));
  gui::pump();
  // With no matching item the title stays at its placeholder and both buttons ask for "password",
  // where the SSH key above gave "private_key".
  EXPECT_EQ(fields, (std::vector<std::string>{"password", "password"}));
  router->go("/home");
  ASSERT_TRUE(gui::pump_until([this] { return page() == "home"; }));
  // Answers for a page that is gone: nothing shown, nothing copied.
  uncaught.clear();
  answers[0].resolve(SecretText("late"));
  answers[1].resolve(SecretText("late copy"));
  gui::pump();
  EXPECT_EQ(page(), "home");
  EXPECT_TRUE(copied.empty());
  EXPECT_FALSE(gui::find_widget("item.secret"));
  // Searches by text as well as by name, since a late answer could surface in some other label.
  EXPECT_FALSE(gui::find_widget_if([](GtkWidget* w) {
    return GTK_IS_LABEL(w) && std::string_view(gtk_label_get_text(GTK_LABEL(w))).starts_with("late");
  }));
  EXPECT_TRUE(uncaught.empty());
}

}  // namespace
}  // namespace zenquil
