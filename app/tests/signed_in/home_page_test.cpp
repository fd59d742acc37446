// The home list: its search field, its answers in and out of order, sync, rows,
// ten thousand of them, and the idle lock while it is used.
#include "support/signed_in_fixture.h"

namespace zenquil {
namespace {

// Plays the home list against a session that logs each call and holds each answer until the test
// releases it by index. Setting the search text starts a load, so index 0 is the load after
// sign-in and later ones follow in the order they were asked. This lets tests answer out of order,
// fail an old load or keep one pending. Tests of focus, scrolling and idle time send real keys and
// pointer events, and wait for their effect before checking.
TEST_F(Screens, HomeSearchTextChoosesTheCall) {
  startSignedIn();
  EXPECT_EQ(session.calls, std::vector<std::string>{"listItems"});
  release(session.lists, 0, kItems);
  EXPECT_FALSE(shown("home.empty"));
  // Each entry is the title, a line break and the kind. Tags in a title appear as plain text, and
  // an empty title leaves "\nItem".
  EXPECT_EQ(listRows("home.list"),
            (std::vector<std::string>{"mail\nPassword", "<b>server</b> &amp;\nSSH key", "\nItem"}));
  shots("home-list");
  struct Case {
    std::string typed;  // "\b" clears the field
    std::string call;
  };
  auto& entry = widget<Gtk::Entry>("home.search");
  // Only an empty field lists everything; three spaces are a search and are passed on untrimmed.
  for (const Case& c :
       {Case{"   ", "search:   "}, Case{"\b", "listItems"}, Case{"abc", "search:abc"}, Case{"\b", "listItems"}}) {
    session.calls.clear();
    entry.set_text(c.typed == "\b" ? "" : c.typed);
    gui::pump();
    ASSERT_FALSE(session.calls.empty()) << c.typed;
    EXPECT_EQ(session.calls.back(), c.call);
  }
}

TEST_F(Screens, HomeKeepsTheNewestAnswerAndEmptyNote) {
  startSignedIn();
  release(session.lists, 0, std::vector<ItemSummary>{});
  EXPECT_TRUE(shown("home.empty"));
  EXPECT_EQ(text("home.empty"), "No items yet");
  shots("home-empty");
  auto& entry = widget<Gtk::Entry>("home.search");
  entry.set_text("a");
  entry.set_text("ab");
  gui::pump();
  // One load from sign-in, one for "a" and one for "ab".
  ASSERT_EQ(session.lists.size(), 3u);
  release(session.lists, 2, std::vector<ItemSummary>{kItems[0]});
  release(session.lists, 1, kItems);  // the older answer comes last
  auto* home = dynamic_cast<HomePage*>(router->currentPage());
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home->items(), std::vector<ItemSummary>{kItems[0]});
  EXPECT_EQ(listRows("home.list"), std::vector<std::string>{"mail\nPassword"});
  // A failing older load neither shows nor hides anything.
  entry.set_text("abc");
  entry.set_text("abcd");
  gui::pump();
  releaseError(session.lists, 3, "stale");
  EXPECT_FALSE(shown("home.error"));
  releaseError(session.lists, 4, "search <b>failed</b>");
  EXPECT_TRUE(shown("home.error"));
  EXPECT_EQ(text("home.error"), "search <b>failed</b>");
  // The failure is not just shown: it also reaches the list of uncaught errors.
  EXPECT_NE(std::find(uncaught.begin(), uncaught.end(), "search <b>failed</b>"), uncaught.end());
  shots("home-error");
  entry.set_text("abcde");
  gui::pump();
  release(session.lists, 5, kItems);
  EXPECT_FALSE(shown("home.error"));
}

TEST_F(Screens, HomeSyncShowsSyncedOrItsFailure) {
  startSignedIn();
  release(session.lists, 0, kItems);
  ASSERT_TRUE(press("home.sync"));
  gui::pump();
  releaseError(session.syncs, 0, "network is down");
  EXPECT_EQ(text("home.error"), "network is down");
  EXPECT_FALSE(shown("home.info"));
  ASSERT_TRUE(press("home.sync"));
  gui::pump();
  release(session.syncs, 1, Unit{});
  EXPECT_FALSE(shown("home.error"));
  EXPECT_EQ(text("home.info"), "Synced");
  // A successful sync reloads the list, which is the load at index 1.
  EXPECT_EQ(session.calls.back(), "listItems");
  release(session.lists, 1, kItems);
  widget<Gtk::Entry>("home.search").set_text("x");
  gui::pump();
  release(session.lists, 2, std::vector<ItemSummary>{});
  // A later search, even one without hits, leaves the note in place.
  EXPECT_TRUE(shown("home.info"));
  shots("home-synced");
}

TEST_F(Screens, HomeRowPushesTheItemAndBackReturnsTheSamePage) {
  startSignedIn();
  release(session.lists, 0, kItems);
  Page* home = router->currentPage();
  widget<Gtk::Entry>("home.search").set_text("ma");
  gui::pump();
  release(session.lists, 1, kItems);
  auto& view = widget<Gtk::TreeView>("home.list");
  view.grab_focus();
  // Paths count from 0, so "1" is the second row, whose id is id-2.
  view.set_cursor(Gtk::TreePath("1"));
  gui::pump();
  gui::xt_key(GDK_KEY_Return);
  ASSERT_TRUE(gui::pump_until([this] { return page() == "item"; }));
  EXPECT_EQ(router->location(), "/items/id-2");
  ASSERT_TRUE(press("item.back"));
  ASSERT_TRUE(gui::pump_until([this] { return page() == "home"; }));
  // The same pointer: the page was kept under the item instead of being rebuilt, so its search
  // text is still there.
  EXPECT_EQ(router->currentPage(), home);
  EXPECT_EQ(widget<Gtk::Entry>("home.search").get_text(), "ma");
  ASSERT_TRUE(press("home.import"));
  ASSERT_TRUE(gui::pump_until([this] { return router->location() == "/import"; }));
}

TEST_F(Screens, TenThousandRowsFillQuickly) {
  startSignedIn();
  std::vector<ItemSummary> many;
  // Row 5 has a title of 10,000 characters, which must not widen the window beyond the limit
  // checked below.
  for (int i = 0; i < 10000; ++i) many.push_back({"id-" + std::to_string(i), 1, std::string(i == 5 ? 10000 : 8, 'a')});
  // CPU time instead of wall time, so that waiting counts for little.
  auto t0 = gui::cpu_time();
  release(session.lists, 0, many);
  gui::pump_for(20ms);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(gui::cpu_time() - t0).count();
  EXPECT_LT(ms, 2000) << "a loaded machine is slower, but one widget per row is far slower";
  EXPECT_LE(window.get_width(), 1100);
  shots("home-10000");
}

// After End on a long list, a new query's hits show from their first row: the
// view keeps its scroll offset when its rows are replaced.
TEST_F(Screens, ANewQueryShowsItsHitsFromTheTop) {
  startSignedIn();
  std::vector<ItemSummary> all, hits;
  for (int i = 0; i < 10000; ++i) {
    ItemSummary item{"id-" + std::to_string(i), 1, "item " + std::to_string(i)};
    // 10,000 − 9 × 9 × 9 × 9 = 3,439 titles contain a 1, still far more than fit on a page, so a
    // kept scroll offset would show.
    if (item.title.find('1') != std::string::npos) hits.push_back(item);
    all.push_back(std::move(item));
  }
  release(session.lists, 0, all);
  auto& view = widget<Gtk::TreeView>("home.list");
  Glib::RefPtr<Gtk::Adjustment> v = view.get_vadjustment();
  ASSERT_TRUE(gui::pump_until([&] { return v->get_upper() > 10 * v->get_page_size() && v->get_page_size() > 0; }));
  view.grab_focus();
  gui::pump();
  gui::xt_key(GDK_KEY_End);
  ASSERT_TRUE(gui::pump_until([&] {
    // The furthest offset is the upper bound less one page, with 1 px to spare: at 1,000 and 200
    // the value must reach 799.
    return v->get_value() > 0 && v->get_value() >= v->get_upper() - v->get_page_size() - 1;
  })) << v->get_value()
      << " of " << v->get_upper();
  // The total height of all rows; it falls once the shorter list of hits is laid out, which the
  // wait below looks for.
  const double allRows = v->get_upper();

  type("home.search", "1");
  ASSERT_EQ(session.calls.back(), "search:1");
  release(session.lists, session.lists.size() - 1, hits);
  auto* home = dynamic_cast<HomePage*>(router->currentPage());
  ASSERT_NE(home, nullptr);
  ASSERT_EQ(home->items().size(), hits.size());
  ASSERT_TRUE(gui::pump_until([&] {
    Gtk::TreeModel::Path first, last;
    return view.get_visible_range(first, last) && v->get_upper() < allRows;
  }));
  gui::pump_for(50ms);
  Gtk::TreeModel::Path first, last;
  ASSERT_TRUE(view.get_visible_range(first, last));
  EXPECT_EQ(first.to_string(), "0");
  // A row cut off at the top still counts as visible, so the offset and the row's own position are
  // checked too.
  EXPECT_EQ(v->get_value(), v->get_lower());
  Gdk::Rectangle row;
  view.get_background_area(Gtk::TreePath("0"), *view.get_column(0), row);
  EXPECT_EQ(row.get_y(), 0) << "the first hit is cut off at the top";
  shots("home-query-from-top");
}

// Only a pointer press is activity: typing into home's real search field,
// moving the pointer and scrolling the list at 299 s still lock at 300 s.
TEST_F(Screens, TypingMovingAndScrollingDoNotPostponeTheIdleLock) {
  startSignedIn();
  std::vector<ItemSummary> many;
  for (int i = 0; i < 200; ++i) many.push_back({"id-" + std::to_string(i), 1, "item " + std::to_string(i)});
  release(session.lists, 0, many);
  VaultShell* shell = router->shell();
  ASSERT_NE(shell, nullptr);
  clock.advance(299s);
  shell->tick();
  gui::pump();
  ASSERT_EQ(session.locks, 0);
  // Taken before any input, to show below that none of it moved the time.
  const auto before = shell->autoLock().lastActivity;

  auto& entry = widget<Gtk::Entry>("home.search");
  entry.grab_focus();  // not by a click, which would be a press
  gui::pump();
  gui::type_text("item 1");
  ASSERT_TRUE(gui::pump_until([&] { return entry.get_text() == "item 1"; })) << "the typing never arrived";
  // Answers the newest query with all 200 items, so the list is long enough to scroll.
  release(session.lists, session.lists.size() - 1, many);
  auto& view = widget<Gtk::TreeView>("home.list");
  Glib::RefPtr<Gtk::Adjustment> v = view.get_vadjustment();
  ASSERT_TRUE(gui::pump_until([&] { return v->get_upper() > v->get_page_size() && v->get_page_size() > 0; }));
  auto [x, y] = gui::root_position(GTK_WIDGET(view.gobj()), 40, 40);
  gui::xt_move(x, y);
  gui::xt_move(x + 30, y + 60);
  for (int i = 0; i < 3; ++i) {
    // X sends the wheel as button 5, but GDK reports it as scrolling, so it must not pass for a
    // press.
    gui::xt_button(5, true);  // the wheel, downwards
    gui::xt_button(5, false);
  }
  ASSERT_TRUE(gui::pump_until([&] { return v->get_value() > 0; })) << "the scrolling never arrived";
  EXPECT_EQ(shell->autoLock().lastActivity, before);

  // 299 + 1 = 300 s since sign-in. Had the input counted, the idle time would have restarted at
  // 299 and nothing would lock now.
  clock.advance(1s);
  shell->tick();
  gui::pump();
  EXPECT_EQ(session.locks, 1);
}

}  // namespace
}  // namespace zenquil
