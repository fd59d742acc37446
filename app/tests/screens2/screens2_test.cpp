// The signed-in screens in a real window, through the real router and shell:
// a scripted session whose answers the test releases from the main loop (in
// order and out of order), a scripted bridge for the core's direct calls, and
// one run against the real core on a local vault.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>

#include "bridge/api.h"
#include "bridge/core_lib.h"
#include "clipboard/clipboard_guard.h"
#include "engine/async.h"
#include "gui_harness/gtkmm.h"
#include "gui_harness/harness.h"
#include "presentation/dialogs/dialog_layer.h"
#include "presentation/pages/conflicts/conflicts_page.h"
#include "presentation/pages/devices/devices_page.h"
#include "presentation/pages/home/home_page.h"
#include "presentation/pages/item/item_page.h"
#include "presentation/pages/search/search_dialog.h"
#include "presentation/pages/vaults/vaults_page.h"
#include "presentation/router/vault_router.h"
#include "providers/providers.h"
#include "providers/vault_settings.h"
#include "session/vault_session.h"
#include "shell/vault_shell.h"
#include "support/fake_api.h"
#include "support/test_session.h"
#include "ui_kit/theme/theme.h"
#include "ui_kit/theme/theme_host.h"

namespace zenquil {
namespace {

using namespace std::chrono_literals;
using engine::Promise;
using engine::Unit;

// Every call is recorded ("listItems", "search:abc", ...) and answered when
// the test releases its promise.
class ScriptedSession final : public TestSession {
 public:
  // Tests look at the last entry to see which call an action caused, and clear the log to start a
  // fresh count.
  std::vector<std::string> calls;
  // Promises are not removed once answered, so an index is the number of the call since the start.
  // With listItems and search in one queue, index 0 is home's first load and index 1 the next load
  // of either sort.
  std::deque<Promise<std::vector<ItemSummary>>> lists;  // listItems and search, in call order
  std::deque<Promise<std::string>> puts;
  std::deque<Promise<Unit>> syncs;
  std::deque<Promise<std::vector<HistoryEntry>>> histories;
  std::deque<Promise<std::vector<DeviceSummary>>> deviceLoads;

  Future<std::vector<ItemSummary>> listItems() override { return next(lists, "listItems"); }
  Future<std::vector<ItemSummary>> search(const std::string& q) override { return next(lists, "search:" + q); }
  Future<std::string> putItem(int kind, const std::string& title, const std::string& field,
                              const SecretText& value) override {
    return next(puts, "putItem:" + std::to_string(kind) + "|" + title + "|" + field + "|" + std::string(value.view()));
  }
  Future<std::vector<HistoryEntry>> history(const std::string& id) override { return next(histories, "history:" + id); }
  Future<std::vector<DeviceSummary>> devices() override { return next(deviceLoads, "devices"); }
  Future<Unit> syncNow() override { return next(syncs, "syncNow"); }

 private:
  // Logs the call, appends an unanswered promise and hands out its future. The page waits on that
  // future until the test resolves the queue's entry, which is how answers can be given late or in
  // the wrong order.
  template <class T>
  Future<T> next(std::deque<Promise<T>>& queue, std::string call) {
    calls.push_back(std::move(call));
    queue.emplace_back();
    return queue.back().future();
  }
};

template <class T>
void release(std::deque<Promise<T>>& queue, size_t i, T value) {
  // An assert here leaves this helper and not the calling test, which goes on with the failure
  // recorded.
  ASSERT_LT(i, queue.size());
  queue[i].resolve(std::move(value));
  // Runs the main loop so that the page has handled the answer before the test looks at it.
  gui::pump();
}
template <class T>
void releaseError(std::deque<Promise<T>>& queue, size_t i, const std::string& text) {
  ASSERT_LT(i, queue.size());
  // The text given here is what the pages are expected to show in their error labels.
  queue[i].reject(TestSession::failure(text));
  gui::pump();
}

template <class T = Gtk::Widget>
T& widget(const std::string& name) {
  T* w = gui::find<T>(name);
  // Throwing makes gtest fail the test with the widget's name, where a null reference would crash
  // the whole run.
  if (w == nullptr) throw std::runtime_error("no widget " + name);
  return *w;
}
std::string text(const std::string& name) { return widget<Gtk::Label>(name).get_text(); }
// A click once the widget is on the screen (a page just shown is allocated a
// frame later).
bool press(const std::string& name) {
  // GTK gives a widget that has not been laid out a height of 1, so a click before then would have
  // no real place to land. Waiting for more than 1 rules that out.
  if (!gui::pump_until([&] {
        GtkWidget* w = gui::find_widget(name);
        return w != nullptr && gtk_widget_get_mapped(w) && gtk_widget_get_allocated_height(w) > 1;
      }))
    return false;
  gui::pump_for(30ms);
  return gui::click(gui::find_widget(name));
}
// True if the widget and all its parents are visible. A widget that doesn't exist counts as not
// shown, so a false result doesn't prove that it was built.
bool shown(const std::string& name) {
  GtkWidget* w = gui::find_widget(name);
  return w != nullptr && gtk_widget_is_visible(w);
}
// The first text column of a list view, row by row.
std::vector<std::string> listRows(const std::string& name) {
  std::vector<std::string> out;
  auto model = widget<Gtk::TreeView>(name).get_model();
  // A view without a model reads as an empty list.
  if (!model) return out;
  for (const auto& row : model->children()) {
    Glib::ustring text;
    row.get_value(0, text);
    out.push_back(text.raw());
  }
  return out;
}
// The texts of the labels under a widget, in order, leaving out button labels.
void collectLabels(GtkWidget* w, std::vector<std::string>& out) {
  // Returning here skips the button's whole subtree, because GTK keeps a button's text in a child
  // label.
  if (GTK_IS_BUTTON(w)) return;
  // Only the label's own visible flag counts; a hidden parent doesn't leave it out.
  if (GTK_IS_LABEL(w) && gtk_widget_get_visible(w)) out.emplace_back(gtk_label_get_text(GTK_LABEL(w)));
  if (GTK_IS_CONTAINER(w)) {
    // The C callback can't capture, so the output vector travels through the data pointer. Unlike
    // foreach, forall also visits a container's internal children.
    gtk_container_forall(
        GTK_CONTAINER(w),
        [](GtkWidget* child, gpointer data) { collectLabels(child, *static_cast<std::vector<std::string>*>(data)); },
        &out);
  }
}
std::vector<std::string> labelsUnder(const std::string& name) {
  std::vector<std::string> out;
  collectLabels(widget(name).gobj(), out);
  return out;
}

// A page with a single label, enough for the router to arrive at and report a name.
class StandIn final : public Page {
 public:
  StandIn(const PageContext& ctx, const std::string& name) : Page(ctx, name) {
    setRoot(std::make_unique<Gtk::Label>("stand-in " + name));
  }
};

// The kinds cover two known ones and an unknown one, 99. The second title holds markup characters
// that must come out as plain text, and the third title is empty.
const std::vector<ItemSummary> kItems = {{"id-1", 1, "mail"}, {"id-2", 3, "<b>server</b> &amp;"}, {"id-3", 99, ""}};

// Owns everything a signed-in window needs. A test sets its api answers, calls startSignedIn(),
// and then steers the pages through the session's promises, the clock and real key and pointer
// input. Members are destroyed in reverse order, so the router goes before the scope, layer and
// window it was built on.
class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::init_ui_context();
    // The handler belongs to the whole process, so the earlier one is kept for TearDown to put
    // back.
    prevDispatcher = engine::dispatcher_handler();
    // Errors that no page catches land in a list that tests can search, as the text a user would
    // read.
    engine::set_dispatcher_handler([this](std::exception_ptr e, const std::string&) {
      uncaught.push_back(engine::describe(e).text);
      return true;
    });
    // The shell's conflicts band stays down unless a test scripts otherwise.
    api.onVaultConflicts = [] { return engine::make_ready(std::vector<std::string>{}); };
    themes = std::make_unique<quorvel::ThemeHost>(
        quorvel::QuorvelTheme::fromSpec(
            quorvel::QuorvelCustomThemeSpec::app().copyWith({.brightness = quorvel::Brightness::light})),
        quorvel::QuorvelTheme::fromSpec(quorvel::QuorvelCustomThemeSpec::app()));
    themes->install();
    themes->setBrightness(quorvel::Brightness::light);
  }
  // The pages go first, while all they refer to still exists. The pump then lets leftover work run
  // while the recording handler is still in place. That handler captures this fixture, so it has
  // to be replaced before the fixture is destroyed.
  void TearDown() override {
    router.reset();
    layer.setFrame(nullptr);
    gui::pump();
    engine::set_dispatcher_handler(prevDispatcher);
  }

  // The window at "/home" in the shell; home's first load is left pending.
  void start(VaultSession& s) {
    scope.provide<VaultSession*>(vaultSessionProvider, &s);
    scope.provide<VaultSettings*>(vaultSettingsProvider, &settings);
    scope.provide<ClipboardGuard*>(clipboardGuardProvider, &guard);
    // With the timer off, idle time passes only when a test advances the fake clock and calls the
    // shell's tick() itself.
    scope.provide(armIdleTimerProvider, false);
    scope.provide<bridge::CoreLibApi*>(bridgeClientProvider, client);
    window.set_default_size(1024, 720);
    // The import and settings pages are another folder's; stand-ins mark arrival.
    RouteTable routes;
    routes.shellChildren = {pageRoute<HomePage>(HomeRoute::path, "HomePage"),
                            pageRoute<VaultsPage>(VaultsRoute::path, "VaultsPage"),
                            pageRoute<DevicesPage>(DevicesRoute::path, "DevicesPage"),
                            pageRoute<ConflictsPage>(ConflictsRoute::path, "ConflictsPage"),
                            pageRoute<ItemPage>(ItemRoute::pattern, "ItemPage")};
    for (const char* path : {"/import", "/settings"}) {
      // The lambda keeps the bare pointer, which stays valid after the loop because it points to a
      // string literal. Adding 1 skips the slash, so "/import" gives a page named "import".
      routes.shellChildren.push_back(RouteEntry{path, "StandIn", [path](const PageContext& ctx, const Route&) {
                                                  return std::unique_ptr<Page>(std::make_unique<StandIn>(ctx, path + 1));
                                                }});
    }
    RouterDeps deps{scope, layer, &window, clock, std::move(routes),
                    [](const PageContext& ctx) { openSearchDialog(ctx); }, nullptr};
    router = std::make_unique<VaultRouter>(std::move(deps), true);
    layer.setFrame(&router->widget());
    window.add(layer.widget());
    window.show_all();
    gui::focus_window(GTK_WIDGET(window.gobj()));
    gui::pump();
  }
  // Starts locked and signs in afterwards, so reaching home also exercises the router's reaction
  // to a session change. Home's first load is then waiting at lists index 0.
  void startSignedIn() {
    start(session);
    session.signIn();
    ASSERT_TRUE(gui::pump_until([this] { return page() == "home"; }));
    // The page's name is known before its widgets have been laid out, so this waits for a search
    // field that can really be clicked.
    ASSERT_TRUE(gui::pump_until([] {
      GtkWidget* w = gui::find_widget("home.search");
      return w && gtk_widget_get_mapped(w) && gtk_widget_get_allocated_height(w) > 1;
    }));
    gui::pump_for(50ms);
  }
  // Gives an empty string while there is no page, so it can be polled during a change of route.
  std::string page() { return router->currentPage() ? router->currentPage()->name() : ""; }
  // Clicks the field and sends real key events, so the text goes through focus and input handling,
  // which set_text would bypass.
  void type(const std::string& field, const std::string& t) {
    ASSERT_TRUE(press(field));
    gui::pump();
    gui::type_text(t);
    gui::pump();
  }
  // Both brightnesses of the current state.
  void shots(const std::string& step) {
    gui::pump_for(250ms);
    gui::screenshot(GTK_WIDGET(window.gobj()), step + "-light");
    themes->setBrightness(quorvel::Brightness::dark);
    gui::pump_for(300ms);
    gui::screenshot(GTK_WIDGET(window.gobj()), step + "-dark");
    themes->setBrightness(quorvel::Brightness::light);
    gui::pump_for(300ms);
  }

  engine::DispatcherHandler prevDispatcher;
  // Pages may show an error and also let it through to here, so this list is not expected to be
  // empty in every test.
  std::vector<std::string> uncaught;
  testing::FakeApi api;
  // A pointer, so that a test can choose another client, as long as it does so before start() puts
  // it into the scope.
  bridge::CoreLibApi* client = &api;  // what the pages' bridge client is
  std::unique_ptr<quorvel::ThemeHost> themes;
  ScriptedSession session;
  VaultSettings settings;
  engine::FakeClock clock;
  // Plain copies of what the guard was asked to put on the clipboard, in order.
  std::vector<std::string> copied;
  // A real guard over fake operations: its time comes from the fake clock, writes land in copied,
  // and reads find an empty clipboard. The desktop's own clipboard is not touched.
  ClipboardGuard guard{ClipboardGuard::Ops{
      [this] { return clock.steady_now(); },
      [this](const SecretText& t) {
        copied.emplace_back(t.view());
        return engine::make_ready(Unit{});
      },
      [] { return engine::make_ready(std::optional<SecretText>{}); }, [] { return engine::make_ready(Unit{}); }}};
  ProviderScope scope;
  DialogLayer layer;
  Gtk::Window window;
  std::unique_ptr<CoreVaultSession> coreSession;  // outlives the router
  std::unique_ptr<VaultRouter> router;
};

// Only an empty field lists everything. Text is not trimmed, so three spaces are sent as a search
// for three spaces.
TEST_F(Screens, HomeSearchTextChoosesTheCall) {
  startSignedIn();
  EXPECT_EQ(session.calls, std::vector<std::string>{"listItems"});
  release(session.lists, 0, kItems);
  EXPECT_FALSE(shown("home.empty"));
  // Each row is the title, a line break and the kind's label. Kind 1 reads "Password", kind 3 "SSH
  // key", and the unknown 99 falls back to "Item".
  EXPECT_EQ(listRows("home.list"),
            (std::vector<std::string>{"mail\nPassword", "<b>server</b> &amp;\nSSH key", "\nItem"}));
  shots("home-list");
  struct Case {
    std::string typed;  // "\b" clears the field
    std::string call;
  };
  auto& entry = widget<Gtk::Entry>("home.search");
  for (const Case& c : {Case{"   ", "search:   "}, Case{"\b", "listItems"}, Case{"abc", "search:abc"},
                        Case{"\b", "listItems"}}) {
    // Cleared for each case, so the last call can only come from this edit.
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
  // Two edits without a pump between them still start two searches: index 1 is "a" and index 2 is
  // "ab", after the first load at 0.
  ASSERT_EQ(session.lists.size(), 3u);
  // The newest search is answered first with one item. When the older one then brings three, the
  // page must drop them, or the list would no longer match the text in the field.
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
  // Index 3 belongs to "abc", which "abcd" at index 4 has already replaced, so its failure must
  // stay silent. Only the failure of index 4 is shown.
  releaseError(session.lists, 3, "stale");
  EXPECT_FALSE(shown("home.error"));
  releaseError(session.lists, 4, "search <b>failed</b>");
  EXPECT_TRUE(shown("home.error"));
  EXPECT_EQ(text("home.error"), "search <b>failed</b>");
  // The error is shown on the page and also reaches the dispatcher's handler.
  EXPECT_NE(std::find(uncaught.begin(), uncaught.end(), "search <b>failed</b>"), uncaught.end());
  shots("home-error");
  entry.set_text("abcde");
  gui::pump();
  // A newer load that succeeds takes the error away.
  release(session.lists, 5, kItems);
  EXPECT_FALSE(shown("home.error"));
}

TEST_F(Screens, HomeSyncShowsSyncedOrItsFailure) {
  startSignedIn();
  release(session.lists, 0, kItems);
  ASSERT_TRUE(press("home.sync"));
  gui::pump();
  // A failed sync shows its text and no "Synced" note.
  releaseError(session.syncs, 0, "network is down");
  EXPECT_EQ(text("home.error"), "network is down");
  EXPECT_FALSE(shown("home.info"));
  ASSERT_TRUE(press("home.sync"));
  gui::pump();
  release(session.syncs, 1, Unit{});
  EXPECT_FALSE(shown("home.error"));
  EXPECT_EQ(text("home.info"), "Synced");
  // A sync that succeeds also reloads the list, since it may have brought in changes. With an
  // empty search field that reload is listItems, at index 1.
  EXPECT_EQ(session.calls.back(), "listItems");
  release(session.lists, 1, kItems);
  widget<Gtk::Entry>("home.search").set_text("x");
  gui::pump();
  release(session.lists, 2, std::vector<ItemSummary>{});
  // The note outlives a later search, even one that finds nothing.
  EXPECT_TRUE(shown("home.info"));
  shots("home-synced");
}

TEST_F(Screens, HomeRowPushesTheItemAndBackReturnsTheSamePage) {
  startSignedIn();
  release(session.lists, 0, kItems);
  // Kept as a pointer to compare after coming back: the same object means that home was left alive
  // under the pushed page and not rebuilt.
  Page* home = router->currentPage();
  widget<Gtk::Entry>("home.search").set_text("ma");
  gui::pump();
  release(session.lists, 1, kItems);
  auto& view = widget<Gtk::TreeView>("home.list");
  view.grab_focus();
  // Paths count from 0, so "1" is the second row, id-2. Moving the cursor only selects it; the
  // Return key opens it.
  view.set_cursor(Gtk::TreePath("1"));
  gui::pump();
  gui::xt_key(GDK_KEY_Return);
  ASSERT_TRUE(gui::pump_until([this] { return page() == "item"; }));
  EXPECT_EQ(router->location(), "/items/id-2");
  ASSERT_TRUE(press("item.back"));
  ASSERT_TRUE(gui::pump_until([this] { return page() == "home"; }));
  EXPECT_EQ(router->currentPage(), home);
  // The text typed before leaving is still there, because the page itself survived.
  EXPECT_EQ(widget<Gtk::Entry>("home.search").get_text(), "ma");
  ASSERT_TRUE(press("home.import"));
  ASSERT_TRUE(gui::pump_until([this] { return router->location() == "/import"; }));
}

TEST_F(Screens, EditorSavesOnceRelabelsAndReloadsWithTheText) {
  startSignedIn();
  release(session.lists, 0, kItems);
  widget<Gtk::Entry>("home.search").set_text("ma");
  gui::pump();
  release(session.lists, 1, kItems);
  // Cancel, Escape and the barrier give no reload.
  for (int way = 0; way < 3; ++way) {
    ASSERT_TRUE(press("home.new"));
    ASSERT_TRUE(gui::pump_until([] { return shown("editor.save"); }));
    gui::pump_for(100ms);
    if (way == 0) {
      ASSERT_TRUE(press("editor.cancel"));
    } else if (way == 1) {
      gui::xt_key(GDK_KEY_Escape);
    } else {
      // A point near the lower left corner of the 1024 by 720 window, outside the dialog, so the
      // click lands on the barrier behind it.
      gui::xt_click_at(5, 700);
    }
    ASSERT_TRUE(gui::pump_until([this] { return !layer.isOpen(); })) << way;
  }
  // Still just the first listItems and the search for "ma": none of the three ways out saved or
  // reloaded anything.
  EXPECT_EQ(session.calls.size(), 2u);
  ASSERT_TRUE(press("home.new"));
  ASSERT_TRUE(gui::pump_until([] { return shown("editor.save"); }));
  shots("editor-open");
  type("editor.name", "db");
  type("editor.secret", "line1");
  int at = 5;  // a pasted line break stays
  // The 6 is the length of the inserted text and at is the position behind "line1". GTK moves at
  // past the insertion, so it has to be a variable.
  widget<Gtk::Entry>("editor.secret").insert_text("\nline2", 6, at);
  // The position in the list is not the kind's number: position 2 is "SSH key", which is saved as
  // kind 3.
  widget<Gtk::ComboBoxText>("editor.kind").set_active(2);  // "SSH key"
  gui::pump();
  EXPECT_EQ(widget<Gtk::ComboBoxText>("editor.kind").get_active_text(), "SSH key");
  // Changing the kind renames the secret field for assistive technology too, and the same name
  // goes into the putItem call. The text already typed is kept.
  EXPECT_EQ(widget<Gtk::Entry>("editor.secret").get_accessible()->get_name(), "private_key");
  EXPECT_EQ(widget<Gtk::Entry>("editor.secret").get_text(), "line1\nline2");
  shots("editor-filled");
  ASSERT_TRUE(press("editor.save"));
  // The first save is still waiting for its answer, so the second press must not start another
  // put, or the item would be stored twice.
  ASSERT_TRUE(press("editor.save"));
  gui::pump();
  ASSERT_EQ(session.puts.size(), 1u);
  EXPECT_EQ(session.calls.back(), "putItem:3|db|private_key|line1\nline2");
  // After a failure the dialog stays open with its text, and Save works again: the next press
  // makes the second put.
  releaseError(session.puts, 0, "disk full");
  EXPECT_TRUE(layer.isOpen());
  EXPECT_EQ(text("editor.error"), "disk full");
  EXPECT_EQ(widget<Gtk::Entry>("editor.name").get_text(), "db");
  shots("editor-error");
  ASSERT_TRUE(press("editor.save"));
  gui::pump();
  ASSERT_EQ(session.puts.size(), 2u);
  release(session.puts, 1, std::string("new-id"));
  EXPECT_FALSE(layer.isOpen());
  // Home repeats the query in its field and doesn't fall back to the full list, so the user's
  // search still holds after the save.
  EXPECT_EQ(session.calls.back(), "search:ma");
}

TEST_F(Screens, GeneratorLengthsCopyAndClose) {
  startSignedIn();
  release(session.lists, 0, kItems);
  std::vector<int> lengths;
  // Answers at once with as many x's as were asked for, so the length can be checked both in the
  // call and in the copied text.
  api.onVaultGeneratePassword = [&](uint16_t n) {
    lengths.push_back(n);
    return engine::make_ready(SecretText(std::string(n, 'x')));
  };
  ASSERT_TRUE(press("home.generator"));
  ASSERT_TRUE(gui::pump_until([] { return shown("gen.generate"); }));
  EXPECT_EQ(text("gen.length"), "Length 20");
  // There is nothing to copy before the first password has been generated.
  EXPECT_FALSE(widget("gen.copy").get_sensitive());
  EXPECT_FALSE(shown("gen.password"));
  shots("generator-open");
  auto& slider = widget<Gtk::Scale>("gen.slider");
  // Values outside the range are held to its ends, so 0 gives 12 and 500 gives 128. Fractions are
  // rounded: 40.6 becomes 41.
  slider.set_value(0);
  EXPECT_EQ(text("gen.length"), "Length 12");
  slider.set_value(500);
  EXPECT_EQ(text("gen.length"), "Length 128");
  slider.set_value(40.6);
  EXPECT_EQ(text("gen.length"), "Length 41");
  slider.grab_focus();
  // One arrow key step is a whole character, from 41 to 40, and the generate call below must
  // receive that 40.
  gui::xt_key(GDK_KEY_Left);
  gui::pump();
  EXPECT_EQ(text("gen.length"), "Length 40");
  ASSERT_TRUE(press("gen.generate"));
  ASSERT_TRUE(gui::pump_until([] { return shown("gen.password"); }));
  EXPECT_EQ(lengths, std::vector<int>{40});
  EXPECT_TRUE(widget("gen.copy").get_sensitive());
  shots("generator-password");
  ASSERT_TRUE(press("gen.copy"));
  // Copying takes the password off the screen and disables the button, so the same password can't
  // be copied twice.
  ASSERT_TRUE(gui::pump_until([] { return !shown("gen.password"); }));
  EXPECT_EQ(copied, std::vector<std::string>{std::string(40, 'x')});
  EXPECT_FALSE(widget("gen.copy").get_sensitive());
  api.onVaultGeneratePassword = [](uint16_t) { return engine::make_failed<SecretText>(TestSession::failure("no entropy")); };
  ASSERT_TRUE(press("gen.generate"));
  ASSERT_TRUE(gui::pump_until([] { return shown("gen.error"); }));
  EXPECT_EQ(text("gen.error"), "no entropy");
  shots("generator-error");
  ASSERT_TRUE(press("gen.close"));
  ASSERT_TRUE(gui::pump_until([this] { return !layer.isOpen(); }));
}

TEST_F(Screens, ItemPageLoadRevealCopyHide) {
  startSignedIn();
  release(session.lists, 0, kItems);
  std::vector<std::string> reveals;
  std::deque<Promise<SecretText>> answers;
  // Records the item and field of each request and leaves the answer open. Reveal and copy both
  // come through here.
  api.onVaultRevealField = [&](const std::string& id, const std::string& field) {
    reveals.push_back(id + "/" + field);
    answers.emplace_back();
    return answers.back().future();
  };
  // This sets the location without pushing, so there is no earlier page for Back to pop later.
  router->go("/items/id-2");
  ASSERT_TRUE(gui::pump_until([this] { return page() == "item"; }));
  // Placeholders stand in until the list has been loaded and the item found in it.
  EXPECT_EQ(text("item.title"), "Item");
  EXPECT_EQ(text("item.kind"), "Item");
  EXPECT_EQ(text("item.secret"), "Hidden");
  ASSERT_TRUE(press("item.reveal"));
  ASSERT_TRUE(press("item.copy"));
  gui::pump();
  // The name of the secret field depends on the item's kind, which is not known yet, so both
  // presses must ask for nothing.
  EXPECT_TRUE(reveals.empty());
  // The page's own load is index 1, after home's. Its history is asked for once that list has
  // arrived.
  release(session.lists, 1, kItems);
  EXPECT_EQ(session.calls.back(), "history:id-2");
  release(session.histories, 0, std::vector<HistoryEntry>{{2, "server"}, {1, "old"}});
  EXPECT_EQ(text("item.title"), "<b>server</b> &amp;");
  EXPECT_EQ(text("item.kind"), "SSH key");
  // Entries keep the order in which they were given, here newest first.
  EXPECT_EQ(labelsUnder("item.history"), (std::vector<std::string>{"server\nVersion 2", "old\nVersion 1"}));
  ASSERT_TRUE(press("item.reveal"));
  gui::pump();
  answers[0].resolve(SecretText("key-1"));
  gui::pump();
  EXPECT_EQ(text("item.secret"), "key-1");
  shots("item-revealed");
  ASSERT_TRUE(press("item.copy"));
  gui::pump();
  // Copy asks for the secret again and doesn't reuse the text on the screen. The two answers
  // differ so that this shows: "key-1" is displayed, but "key-2" is what gets copied. The secret
  // is hidden afterwards.
  answers[1].resolve(SecretText("key-2"));
  ASSERT_TRUE(gui::pump_until([] { return text("item.secret") == "Hidden"; }));
  EXPECT_EQ(copied, std::vector<std::string>{"key-2"});
  // Both requests name "private_key", the field that goes with kind 3.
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
  // No item in the list has this id, so the placeholder title stays.
  EXPECT_EQ(text("item.title"), "Item");
  ASSERT_TRUE(press("item.reveal"));
  ASSERT_TRUE(press("item.copy"));
  gui::pump();
  // Once the list is in, an item that was not found is treated as having a "password" field, and
  // the buttons do send requests.
  EXPECT_EQ(fields, (std::vector<std::string>{"password", "password"}));
  // Leaves with a reveal and a copy both unanswered.
  router->go("/home");
  ASSERT_TRUE(gui::pump_until([this] { return page() == "home"; }));
  // Answers for a page that is gone: nothing shown, nothing copied.
  uncaught.clear();
  // The futures' callbacks now run for a page that has been destroyed. They must neither touch its
  // widgets nor reach the clipboard guard, and they must not raise an error either.
  answers[0].resolve(SecretText("late"));
  answers[1].resolve(SecretText("late copy"));
  gui::pump();
  EXPECT_EQ(page(), "home");
  EXPECT_TRUE(copied.empty());
  EXPECT_FALSE(gui::find_widget("item.secret"));
  EXPECT_FALSE(gui::find_widget_if([](GtkWidget* w) {
    return GTK_IS_LABEL(w) && std::string_view(gtk_label_get_text(GTK_LABEL(w))).starts_with("late");
  }));
  EXPECT_TRUE(uncaught.empty());
}

TEST_F(Screens, DevicesRowsAndAnErrorThatStays) {
  startSignedIn();
  release(session.lists, 0, kItems);
  // Refuses one id and accepts the others, so both outcomes can be had from the same list.
  api.onVaultRevokeDevice = [](const std::string& id) {
    return id == "bad" ? engine::make_failed<engine::Unit>(TestSession::failure("cannot revoke <bad>"))
                       : engine::make_ready(engine::Unit{});
  };
  router->go("/devices");
  ASSERT_TRUE(gui::pump_until([this] { return page() == "devices"; }));
  // One row for each case: this device gets no buttons, a pending one can be approved or revoked,
  // and an active one can only be revoked.
  std::vector<DeviceSummary> devices = {{"me", "active", "", true},
                                        {"bad", "pending", "2026-12-01", false},
                                        {"other", "active", "2026-11-02", false}};
  release(session.deviceLoads, 0, devices);
  EXPECT_FALSE(gui::find_widget("devices.row.me.approve"));
  EXPECT_FALSE(gui::find_widget("devices.row.me.revoke"));
  EXPECT_TRUE(gui::find_widget("devices.row.bad.approve"));
  EXPECT_TRUE(gui::find_widget("devices.row.bad.revoke"));
  EXPECT_FALSE(gui::find_widget("devices.row.other.approve"));
  EXPECT_TRUE(gui::find_widget("devices.row.other.revoke"));
  EXPECT_TRUE(gui::find_widget_if([](GtkWidget* w) {
    return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))) == "me (this device)";
  }));
  // The line is the state, a space and the date. Without a date the space remains, hence "active
  // ".
  EXPECT_TRUE(gui::find_widget_if([](GtkWidget* w) {
    return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))) == "active ";
  }));
  EXPECT_EQ(labelsUnder("devices.row.me"), (std::vector<std::string>{"me (this device)", "active "}));
  EXPECT_EQ(labelsUnder("devices.row.bad"), (std::vector<std::string>{"bad", "pending 2026-12-01"}));
  EXPECT_EQ(labelsUnder("devices.row.other"), (std::vector<std::string>{"other", "active 2026-11-02"}));
  shots("devices");
  ASSERT_TRUE(press("devices.row.bad.revoke"));
  ASSERT_TRUE(gui::pump_until([] { return shown("devices.error"); }));
  EXPECT_EQ(text("devices.error"), "cannot revoke <bad>");
  ASSERT_TRUE(press("devices.row.other.revoke"));
  gui::pump();
  // The reload succeeds, yet the message about the refused device must stay, since that device is
  // still in the list and the user may not have read it.
  release(session.deviceLoads, 1, devices);
  EXPECT_EQ(text("devices.error"), "cannot revoke <bad>");
  shots("devices-error");
}

TEST_F(Screens, VaultsAndConflictsPages) {
  startSignedIn();
  release(session.lists, 0, kItems);
  // The pages load when they are opened, so each answer has to be set before the matching go().
  api.onVaultListVaults = [] { return engine::make_ready(std::vector<std::string>{}); };
  api.onVaultConflicts = [] { return engine::make_ready(std::vector<std::string>{}); };
  router->go("/vaults");
  ASSERT_TRUE(gui::pump_until([] { return shown("vaults.empty"); }));
  EXPECT_EQ(text("vaults.empty"), "No vaults yet");
  shots("vaults-empty");
  // This button leads to the settings page, not to "/import".
  ASSERT_TRUE(press("vaults.import"));
  ASSERT_TRUE(gui::pump_until([this] { return router->location() == "/settings"; }));
  router->go("/conflicts");
  ASSERT_TRUE(gui::pump_until([] { return shown("conflicts.empty"); }));
  EXPECT_EQ(text("conflicts.empty"), "No conflicts");
  shots("conflicts-empty");
  // Going to "/vaults" again builds a new page, which picks up the failing answer.
  api.onVaultListVaults = [] { return engine::make_failed<std::vector<std::string>>(TestSession::failure("vaults failed")); };
  router->go("/vaults");
  ASSERT_TRUE(gui::pump_until([] { return shown("vaults.error"); }));
  EXPECT_EQ(text("vaults.error"), "vaults failed");
  api.onVaultListVaults = [] { return engine::make_ready(std::vector<std::string>{"vault-a1"}); };
  api.onVaultConflicts = [] { return engine::make_ready(std::vector<std::string>{"op-1", "op-2"}); };
  router->go("/conflicts");
  ASSERT_TRUE(gui::pump_until([this] { return page() == "conflicts"; }));
  gui::pump();
  // The empty note must be gone as soon as there are rows.
  EXPECT_FALSE(shown("conflicts.empty"));
  EXPECT_EQ(labelsUnder("conflicts.list"), (std::vector<std::string>{"op-1", "op-2"}));
  shots("conflicts-rows");
  router->go("/vaults");
  ASSERT_TRUE(gui::pump_until([this] { return page() == "vaults"; }));
  gui::pump();
  EXPECT_FALSE(shown("vaults.empty"));
  EXPECT_EQ(labelsUnder("vaults.list"), std::vector<std::string>{"vault-a1"});
  shots("vaults-rows");
}

TEST_F(Screens, SearchDialogQueriesAndOpensTheItem) {
  startSignedIn();
  release(session.lists, 0, kItems);
  session.calls.clear();
  gui::xt_key(GDK_KEY_k, {GDK_KEY_Control_L});
  ASSERT_TRUE(gui::pump_until([] { return shown("search.field"); }));
  // The field has the focus on opening, so typing needs no click first.
  EXPECT_TRUE(widget("search.field").has_focus());
  gui::xt_key(GDK_KEY_k, {GDK_KEY_Control_L});
  gui::pump();
  // The shortcut pressed again while the dialog is open must not stack a second one.
  EXPECT_EQ(layer.openCount(), 1u);
  gui::type_text("m");
  gui::pump();
  gui::xt_key(GDK_KEY_BackSpace);
  gui::pump();
  // Unlike home, the dialog sends an empty text as a search and doesn't call listItems.
  EXPECT_EQ(session.calls, (std::vector<std::string>{"search:m", "search:"}));
  release(session.lists, 2, std::vector<ItemSummary>{});
  // This answers "m", which the emptied field has replaced, so its three items must not appear.
  release(session.lists, 1, kItems);  // stale
  EXPECT_EQ(widget<Gtk::TreeView>("search.results").get_model()->children().size(), 0u);
  gui::type_text("s");
  gui::pump();
  releaseError(session.lists, 3, "index broken");
  EXPECT_EQ(text("search.error"), "index broken");
  // The field now holds "se", and the success of this newer search clears the error left by "s".
  gui::type_text("e");
  gui::pump();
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
  // Opening a row goes to the item and closes the dialog in the same step.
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

TEST_F(Screens, TenThousandRowsFillQuickly) {
  startSignedIn();
  std::vector<ItemSummary> many;
  // One title among the ten thousand is 10000 characters long, to see whether a single row can
  // stretch the window.
  for (int i = 0; i < 10000; ++i) many.push_back({"id-" + std::to_string(i), 1, std::string(i == 5 ? 10000 : 8, 'a')});
  auto t0 = std::chrono::steady_clock::now();
  release(session.lists, 0, many);
  gui::pump_for(20ms);
  // Covers filling the list and the first 20 ms of main loop after it.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 2000) << "a loaded machine is slower, but one widget per row is far slower";
  // The window opens 1024 wide; the long title must be cut short within the list and not push it
  // wider.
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
    // Mimics a search for "1". Of the numbers 0 to 9999, 6561 have no 1 among their digits, which
    // leaves 3439 hits: fewer than before, but still far more than fit on the screen.
    if (item.title.find('1') != std::string::npos) hits.push_back(item);
    all.push_back(std::move(item));
  }
  release(session.lists, 0, all);
  auto& view = widget<Gtk::TreeView>("home.list");
  Glib::RefPtr<Gtk::Adjustment> v = view.get_vadjustment();
  // The tree view measures its rows bit by bit, so End is pressed only after the list's height has
  // grown well beyond one page.
  ASSERT_TRUE(gui::pump_until([&] { return v->get_upper() > 10 * v->get_page_size() && v->get_page_size() > 0; }));
  view.grab_focus();
  gui::pump();
  gui::xt_key(GDK_KEY_End);
  // The furthest offset is the full height less one page; the 1 allows for rounding.
  ASSERT_TRUE(gui::pump_until([&] { return v->get_value() > 0 && v->get_value() >= v->get_upper() - v->get_page_size() - 1; }))
      << v->get_value() << " of " << v->get_upper();
  // The height with all the rows, kept to tell when the view has taken in the shorter list.
  const double allRows = v->get_upper();

  type("home.search", "1");
  ASSERT_EQ(session.calls.back(), "search:1");
  // The search just typed is the last entry in the queue, whatever its index.
  release(session.lists, session.lists.size() - 1, hits);
  auto* home = dynamic_cast<HomePage*>(router->currentPage());
  ASSERT_NE(home, nullptr);
  ASSERT_EQ(home->items().size(), hits.size());
  // Until the height has shrunk, the view may still report the old rows, and the checks below
  // would pass or fail for the wrong reason.
  ASSERT_TRUE(gui::pump_until([&] {
    Gtk::TreeModel::Path first, last;
    return view.get_visible_range(first, last) && v->get_upper() < allRows;
  }));
  gui::pump_for(50ms);
  Gtk::TreeModel::Path first, last;
  ASSERT_TRUE(view.get_visible_range(first, last));
  // A row counts as visible even when it is partly cut off, so the scroll offset and the row's own
  // top edge are checked as well.
  EXPECT_EQ(first.to_string(), "0");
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
  // One second short of the limit, so that any activity counted after this would push the lock
  // back.
  clock.advance(299s);
  shell->tick();
  gui::pump();
  ASSERT_EQ(session.locks, 0);
  // Compared after the input, since an unchanged time shows directly that none of it counted.
  const auto before = shell->autoLock().lastActivity;

  auto& entry = widget<Gtk::Entry>("home.search");
  entry.grab_focus();  // not by a click, which would be a press
  gui::pump();
  gui::type_text("item 1");
  // Without this check the test would also pass if the keys had gone nowhere.
  ASSERT_TRUE(gui::pump_until([&] { return entry.get_text() == "item 1"; })) << "the typing never arrived";
  release(session.lists, session.lists.size() - 1, many);
  auto& view = widget<Gtk::TreeView>("home.list");
  Glib::RefPtr<Gtk::Adjustment> v = view.get_vadjustment();
  // The list has to be longer than its page, or the wheel would have nothing to scroll.
  ASSERT_TRUE(gui::pump_until([&] { return v->get_upper() > v->get_page_size() && v->get_page_size() > 0; }));
  // The pointer must be over the list for the wheel to reach it. The moves themselves are part of
  // the test.
  auto [x, y] = gui::root_position(GTK_WIDGET(view.gobj()), 40, 40);
  gui::xt_move(x, y);
  gui::xt_move(x + 30, y + 60);
  for (int i = 0; i < 3; ++i) {
    // X reports a wheel notch as a press and release of button 5, which GDK hands on as a scroll
    // event and not as a button press.
    gui::xt_button(5, true);  // the wheel, downwards
    gui::xt_button(5, false);
  }
  ASSERT_TRUE(gui::pump_until([&] { return v->get_value() > 0; })) << "the scrolling never arrived";
  EXPECT_EQ(shell->autoLock().lastActivity, before);

  // 299 s and 1 s make the full 300 s since the last counted activity, so this tick locks, and
  // does so once.
  clock.advance(1s);
  shell->tick();
  gui::pump();
  EXPECT_EQ(session.locks, 1);
}

// The real core: a local vault, an item added through the editor, listed,
// opened, revealed and copied.
TEST_F(Screens, RealCoreAddListOpenRevealCopy) {
  // Has to come before start(), which puts the client into the scope.
  client = &bridge::coreLibApi();
  setenv("COBALT_BRIDGE_DIR", COBALT_BRIDGE_DIR_REAL, 1);
  // Unset while waiting, empty on success, and otherwise the error's text, which the assert then
  // prints.
  std::optional<std::string> outcome;
  bridge::CoreLib::instance().init().done([&](Unit) { outcome = ""; },
                                          [&](std::exception_ptr e) { outcome = engine::describe(e).text; });
  ASSERT_TRUE(gui::pump_until([&] { return outcome.has_value(); }, 30s));
  ASSERT_EQ(*outcome, "");
  coreSession = std::make_unique<CoreVaultSession>(bridge::coreLibApi());
  CoreVaultSession& core = *coreSession;
  namespace fs = std::filesystem;
  // The process id keeps runs at the same time apart, and a folder left by an earlier process with
  // the same id is removed first.
  fs::path dir = fs::temp_directory_path() / ("zq-screens2-" + std::to_string(getpid()));
  fs::remove_all(dir);
  std::optional<std::string> created;
  core.createLocal(dir.string(), SecretText("correct horse battery"))
      .done([&](Unit) { created = ""; }, [&](std::exception_ptr e) { created = engine::describe(e).text; });
  ASSERT_TRUE(gui::pump_until([&] { return created.has_value(); }, 60s));
  ASSERT_EQ(*created, "");
  // The kit's secret key confirmed, as onboarding does, makes the vault ready.
  ASSERT_TRUE(core.pendingKit().has_value());
  // A view into the kit held by the session, so the key is copied out before confirmSecretKey() is
  // called.
  std::string_view kit = core.pendingKit()->view();
  auto at = kit.find("secret_key: ");
  ASSERT_NE(at, std::string_view::npos);
  auto end = kit.find('\n', at);
  // The key starts 12 characters in, the length of "secret_key: ", and runs to the end of the
  // line. With the label at 0 and the line break at 20, that is 8 characters from position 12. If
  // no line break follows, the rest of the text is taken.
  SecretText key(kit.substr(at + 12, end == std::string_view::npos ? end : end - at - 12));
  std::optional<bool> confirmed;
  // A failure counts as not confirmed, so the wait below ends either way.
  core.confirmSecretKey(key).done([&](bool ok) { confirmed = ok; }, [&](std::exception_ptr) { confirmed = false; });
  ASSERT_TRUE(gui::pump_until([&] { return confirmed.has_value(); }, 30s));
  ASSERT_TRUE(*confirmed);
  // No sign-in step here: the vault just created is already open and confirmed, so the router
  // should go straight to home.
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
  ASSERT_TRUE(gui::pump_until([this] { return !layer.isOpen(); }, 10s)) << text("editor.error");
  auto* home = dynamic_cast<HomePage*>(router->currentPage());
  ASSERT_NE(home, nullptr);
  // The save makes home reload, and the real answer takes a while, so this waits for the item and
  // not for a call.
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
  // The secret is hidden again once the copy is done, which makes this the signal that copied can
  // be checked.
  ASSERT_TRUE(gui::pump_until([] { return text("item.secret") == "Hidden"; }, 10s));
  EXPECT_EQ(copied, std::vector<std::string>{"s3cret"});
  // The pages are taken down while the core session still exists, and before the vault's folder is
  // deleted.
  router.reset();
  gui::pump();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zenquil
