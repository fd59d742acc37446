// The router and the shell in a real window under Xvfb: router and redirects driven by a
// fake session's notifications, the shell's auto-lock with a fake clock, its
// shortcuts and band, the real GTK clipboard, and the in-window dialog layer.
// Pages are stand-ins that only carry a label and a button.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include "clipboard/clipboard_guard.h"
#include "engine/async.h"
#include "gui_harness/harness.h"
#include "presentation/dialogs/dialog_layer.h"
#include "presentation/pages/page.h"
#include "presentation/router/vault_router.h"
#include "providers/providers.h"
#include "providers/vault_settings.h"
#include "session/vault_session.h"
#include "support/fake_api.h"
#include "support/test_session.h"
#include "ui_kit/theme/theme_host.h"

namespace zenquil {
namespace {

using namespace std::chrono_literals;
using engine::Unit;

// The session state is set by the test; lock() works as the core's does.
using FakeSession = TestSession;

class StandInPage final : public Page {
 public:
  StandInPage(const PageContext& ctx, const std::string& name) : Page(ctx, name) {
    auto box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    label_.set_text("stand-in page " + name);
    button_.set_label("A button on " + name);
    setWidgetId(button_, name + ".button");
    box->pack_start(label_, false, false);
    box->pack_start(button_, false, false);
    setRoot(std::move(box));
    // The unlock stand-in leaves for recovery from its own handler, and then
    // still touches itself: the router must not have deleted it yet.
    if (name == "unlock") {
      button_.signal_clicked().connect([this] {
        context().navigator.go("/recovery");
        label_.set_text("left");
      });
    }
  }

 private:
  Gtk::Label label_;
  Gtk::Button button_;
};

RouteTable standInRoutes() {
  auto entry = [](const char* pattern, const char* cls, const char* name) {
    return RouteEntry{pattern, cls, [name](const PageContext& ctx, const Route&) {
                        return std::unique_ptr<Page>(std::make_unique<StandInPage>(ctx, name));
                      }};
  };
  RouteTable t;
  t.top = {entry("/unlock", "UnlockPage", "unlock"), entry("/onboarding", "OnboardingPage", "onboarding"),
           entry("/recovery", "RecoveryPage", "recovery")};
  t.shellChildren = {entry("/home", "HomePage", "home"),
                     entry("/import", "ImportFolderPage", "import"),
                     entry("/vaults", "VaultsPage", "vaults"),
                     entry("/devices", "DevicesPage", "devices"),
                     entry("/settings", "SettingsPage", "settings"),
                     entry("/items/:id", "ItemPage", "item"),
                     entry("/conflicts", "ConflictsPage", "conflicts")};
  return t;
}

class Frame : public ::testing::Test {
 protected:
  void SetUp() override { engine::init_ui_context(); }

  // Builds the window and the router; arm decides the 1 s timers.
  void start(bool arm, bool vaultExists = true) {
    scope.provide<VaultSession*>(vaultSessionProvider, &session);
    scope.provide<VaultSettings*>(vaultSettingsProvider, &settings);
    scope.provide<ClipboardGuard*>(clipboardGuardProvider, &guard);
    scope.provide(armIdleTimerProvider, arm);
    api.onVaultConflicts = [this] { return loadConflicts(); };
    scope.provide<bridge::CoreLibApi*>(bridgeClientProvider, &api);
    window.set_default_size(1280, 720);
    RouterDeps deps{scope,   layer, &window, clock, standInRoutes(), [this](const PageContext&) { ++searches; },
                    nullptr, clock};
    router = std::make_unique<VaultRouter>(std::move(deps), vaultExists);
    layer.setFrame(&router->widget());
    window.add(layer.widget());
    window.show_all();
    gui::focus_window(GTK_WIDGET(window.gobj()));
    gui::pump();
  }
  void TearDown() override {
    router.reset();
    layer.setFrame(nullptr);
    gui::pump();
  }

  void signIn() {
    session.set(true, true);
    session.notify();
    gui::pump();
    ASSERT_NE(router->shell(), nullptr);
    // Input only once the shell is on the screen.
    ASSERT_TRUE(gui::pump_until([] {
      GtkWidget* rail = gui::find_widget("shell-rail-item-settings");
      return rail && gtk_widget_get_mapped(rail) && gtk_widget_get_allocated_height(rail) > 1;
    }));
    gui::pump_for(50ms);
  }
  std::string shownPage() { return router->currentPage() ? router->currentPage()->name() : ""; }
  // Sends a key and waits until the window has seen its release, so that
  // whatever the press would have done has happened.
  void keyAndWait(unsigned long keysym, const std::vector<unsigned long>& modifiers = {}) {
    bool released = false;
    auto conn = window.signal_key_release_event().connect(
        [&](GdkEventKey* e) {
          if (gdk_keyval_to_lower(e->keyval) == gdk_keyval_to_lower(keysym)) released = true;
          return false;
        },
        false);
    gui::xt_key(keysym, modifiers);
    EXPECT_TRUE(gui::pump_until([&] { return released; }));
    conn.disconnect();
    gui::pump();
  }

  FakeSession session;
  VaultSettings settings;
  engine::FakeClock clock;
  ClipboardGuard guard{gtkClipboardOps(clock)};
  ProviderScope scope;
  DialogLayer layer;
  Gtk::Window window;
  std::unique_ptr<VaultRouter> router;
  testing::FakeApi api;
  std::function<engine::Future<std::vector<std::string>>()> loadConflicts = [] {
    return engine::make_ready(std::vector<std::string>{});
  };
  int searches = 0;
};

TEST_F(Frame, StartsAtUnlockOrOnboarding) {
  start(false, false);
  EXPECT_EQ(router->location(), "/onboarding");
  EXPECT_STREQ(g_get_application_name(), "Quorvel Vault");
  EXPECT_FALSE(gui::gtk_setting_flag("gtk-label-select-on-focus"));
  EXPECT_FALSE(gui::gtk_setting_flag("gtk-entry-select-on-focus"));
  router->go("/home");  // locked: the redirect keeps it out of the shell
  EXPECT_EQ(router->location(), "/unlock");
  EXPECT_EQ(router->shell(), nullptr);
  router->push("/items/x");
  EXPECT_EQ(router->location(), "/unlock");
  EXPECT_EQ(shownPage(), "unlock");
}

TEST_F(Frame, APageThatNavigatesFromItsOwnHandler) {
  start(false);
  auto unlockAlive = router->currentPage()->alive();
  ASSERT_TRUE(gui::click(gui::find_widget("unlock.button")));
  ASSERT_TRUE(gui::pump_until([&] { return router->location() == "/recovery"; }));
  EXPECT_FALSE(unlockAlive.alive());
  EXPECT_EQ(shownPage(), "recovery");
  gui::pump();
}

TEST_F(Frame, UnlockShowsHomeInAShellWithinOneIdleAndLockDestroysIt) {
  start(false);
  EXPECT_EQ(shownPage(), "unlock");
  gui::screenshot(GTK_WIDGET(window.gobj()), "unlock");
  session.set(true, true);
  session.notify();
  EXPECT_EQ(router->location(), "/unlock");  // never inside the notification
  gui::pump();
  EXPECT_EQ(router->location(), "/home");
  ASSERT_NE(router->shell(), nullptr);
  EXPECT_EQ(shownPage(), "home");
  EXPECT_TRUE(gtk_widget_get_mapped(gui::find_widget("page.home")));
  EXPECT_TRUE(gtk_widget_get_mapped(gui::find_widget("shell-rail-item-home")));
  gui::screenshot(GTK_WIDGET(window.gobj()), "home-in-shell");

  auto shellAlive = router->shell()->alive();
  auto homeAlive = router->currentPage()->alive();
  session.lock();
  gui::pump();
  EXPECT_FALSE(shellAlive.alive());
  EXPECT_FALSE(homeAlive.alive());
  EXPECT_EQ(router->shell(), nullptr);
  EXPECT_EQ(router->location(), "/unlock");
  EXPECT_EQ(shownPage(), "unlock");
}

// A reply's continuation runs at default priority, before the redirect that
// the session's notification queued at high idle: the unlock form still lives
// when its own callback clears its fields.
TEST_F(Frame, AReplyContinuationRunsBeforeTheRedirectItsNotificationQueued) {
  start(false);
  auto unlockAlive = router->currentPage()->alive();
  engine::Promise<Unit> reply;
  bool ran = false, pageAlive = false;
  std::string seenAt;
  reply.future().done([&](Unit) {
    ran = true;
    pageAlive = unlockAlive.alive();
    seenAt = router->location();
  });
  session.set(true, true);
  session.notify();
  reply.resolve(Unit{});
  ASSERT_TRUE(gui::pump_until([&] { return router->location() == "/home"; }));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(pageAlive);
  EXPECT_EQ(seenAt, "/unlock");
}

TEST_F(Frame, PushThenBackReturnsTheSameHomePage) {
  start(false);
  signIn();
  Page* home = router->currentPage();
  auto homeAlive = home->alive();
  ItemRoute{"a/b"}.push(*router);
  EXPECT_EQ(router->location(), "/items/a%2Fb");
  EXPECT_EQ(shownPage(), "item");
  EXPECT_TRUE(router->canPop());
  itemBack(*router);
  EXPECT_EQ(router->currentPage(), home);
  EXPECT_TRUE(homeAlive.alive());
  EXPECT_EQ(router->location(), "/home");
  EXPECT_FALSE(router->canPop());
  itemBack(*router);  // nothing to pop: home again, a new page
  EXPECT_EQ(router->location(), "/home");
}

TEST_F(Frame, RedirectTableThroughNotifications) {
  start(false);
  struct Step {
    bool unlocked, ready;
    const char* go;  // navigate first (nullptr: stay)
    const char* expected;
  };
  const std::vector<Step> steps = {
      {true, false, nullptr, "/onboarding"},  // unlocked, not ready at unlock
      {true, true, nullptr, "/home"},         // the kit confirmed
      {true, true, "/settings", "/settings"}, {true, true, "/items/x", "/items/x"},
      {false, true, nullptr, "/unlock"},  // locked at an item
      {true, true, "/unlock", "/home"},       {false, false, "/recovery", "/recovery"},
      {true, false, nullptr, "/onboarding"},                                       // unlocked, not ready at recovery
      {true, true, "/recovery", "/recovery"},                                      // ready at recovery stays
      {true, true, "/settings", "/settings"}, {false, false, nullptr, "/unlock"},  // deleted account at settings
  };
  for (const auto& s : steps) {
    session.set(s.unlocked, s.ready);
    session.notify();
    gui::pump();
    if (s.go) router->go(s.go);
    EXPECT_EQ(router->location(), s.expected) << s.unlocked << s.ready << (s.go ? s.go : "");
  }
}

TEST_F(Frame, AStormOfNotificationsGivesOneRedirect) {
  start(false);
  size_t before = router->redirectRuns();
  session.set(true, true);
  for (int i = 0; i < 100; ++i) session.notify();
  gui::pump();
  EXPECT_EQ(router->redirectRuns() - before, 1u);
  EXPECT_EQ(router->location(), "/home");
}

TEST_F(Frame, IdleLockAtThreeHundredSecondsAndPressesPostponeIt) {
  start(false);
  signIn();
  VaultShell* shell = router->shell();
  clock.advance(299s);
  shell->tick();
  EXPECT_EQ(session.locks, 0);
  // Keys are not activity.
  keyAndWait(GDK_KEY_a);
  clock.advance(1s);
  shell->tick();
  gui::pump();
  EXPECT_EQ(session.locks, 1);
}

TEST_F(Frame, APressPostponesTheLock) {
  start(false);
  signIn();
  VaultShell* shell = router->shell();
  clock.advance(299s);
  auto before = shell->autoLock().lastActivity;
  ASSERT_TRUE(gui::click(gui::find_widget("home.button")));
  ASSERT_TRUE(gui::pump_until([&] { return shell->autoLock().lastActivity != before; }));
  clock.advance(1s);
  shell->tick();
  EXPECT_EQ(session.locks, 0);
  clock.advance(298s);
  shell->tick();
  EXPECT_EQ(session.locks, 0);
  clock.advance(1s);  // 599 s
  shell->tick();
  gui::pump();
  EXPECT_EQ(session.locks, 1);
}

TEST_F(Frame, TimersOnlyWhenArmed) {
  start(false);
  EXPECT_FALSE(router->appTimerArmed());
  signIn();
  EXPECT_FALSE(router->shell()->timerArmed());
}

TEST_F(Frame, ArmedTimersMoveBetweenShellAndApplication) {
  start(true);
  EXPECT_TRUE(router->appTimerArmed());
  signIn();
  EXPECT_TRUE(router->shell()->timerArmed());
  EXPECT_FALSE(router->appTimerArmed());
  session.lock();
  gui::pump();
  EXPECT_EQ(router->shell(), nullptr);
  EXPECT_TRUE(router->appTimerArmed());
}

TEST_F(Frame, HidingTheWindowLocksEvenUnarmed) {
  start(false);
  signIn();
  window.hide();
  gui::pump();
  EXPECT_EQ(session.locks, 1);
  EXPECT_EQ(router->location(), "/unlock");
}

TEST_F(Frame, ClosingTheWindowDoesNotLock) {
  start(false);
  signIn();
  bool deleted = false;
  window.signal_delete_event().connect(
      [&](GdkEventAny*) {
        deleted = true;
        return false;
      },
      false);
  window.close();
  // The close hides the window after its delete event: both must have come.
  ASSERT_TRUE(gui::pump_until([&] { return deleted && !gtk_widget_get_mapped(GTK_WIDGET(window.gobj())); }));
  gui::pump();
  EXPECT_EQ(session.locks, 0);
}

// No window manager here: the state change it would send is put on GDK's queue.
void sendWindowState(GtkWidget* window, GdkWindowState changed, GdkWindowState state) {
  GdkEvent* e = gdk_event_new(GDK_WINDOW_STATE);
  e->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  e->window_state.send_event = TRUE;
  e->window_state.changed_mask = changed;
  e->window_state.new_window_state = state;
  gdk_display_put_event(gtk_widget_get_display(window), e);
  gdk_event_free(e);
}

TEST_F(Frame, IconifyingTheWindowLocksOnce) {
  start(false);
  signIn();
  GtkWidget* w = GTK_WIDGET(window.gobj());
  // A state change without iconified does not lock.
  bool seen = false;
  window.signal_window_state_event().connect(
      [&](GdkEventWindowState*) {
        seen = true;
        return false;
      },
      false);
  sendWindowState(w, GDK_WINDOW_STATE_MAXIMIZED, GDK_WINDOW_STATE_MAXIMIZED);
  ASSERT_TRUE(gui::pump_until([&] { return seen; }));
  gui::pump();
  EXPECT_EQ(session.locks, 0);
  EXPECT_NE(router->shell(), nullptr);
  // Iconified, then a further change while still iconified: one lock.
  sendWindowState(w, GDK_WINDOW_STATE_ICONIFIED,
                  static_cast<GdkWindowState>(GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED));
  sendWindowState(w, GDK_WINDOW_STATE_FOCUSED,
                  static_cast<GdkWindowState>(GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_FOCUSED));
  ASSERT_TRUE(gui::pump_until([&] { return router->location() == "/unlock"; }));
  EXPECT_EQ(session.locks, 1);
  EXPECT_EQ(router->shell(), nullptr);
  EXPECT_TRUE(gtk_widget_get_mapped(w));  // locked by the state, not by a hide
  gui::screenshot(w, "locked-by-iconify");
}

TEST_F(Frame, RailIndexAndNavigation) {
  struct Case {
    const char* path;
    int index;
  };
  for (auto c : std::vector<Case>{{"/vaults", 1},
                                  {"/devices", 2},
                                  {"/settings", 3},
                                  {"/home", 0},
                                  {"/import", 0},
                                  {"/items/x", 0},
                                  {"/conflicts", 0}}) {
    EXPECT_EQ(railIndex(c.path), c.index) << c.path;
  }
  auto primary = railPrimaryItems(2);
  ASSERT_EQ(primary.size(), 3u);
  EXPECT_EQ(primary[0], (ShellNavItem{"home", "Home", "go-home-symbolic", false, false, true}));
  EXPECT_TRUE(primary[2].selected);
  EXPECT_EQ(railFooterItems(3)[0].label, "Settings");

  start(false);
  signIn();
  ASSERT_TRUE(gui::click(gui::find_widget("shell-rail-item-devices")));
  gui::pump();
  EXPECT_EQ(router->location(), "/devices");
  // The kit rail marks the selected entry with the SELECTED state (also what assistive tools read).
  auto selected = [](const char* name) {
    return (gtk_widget_get_state_flags(gui::find_widget(name)) & GTK_STATE_FLAG_SELECTED) != 0;
  };
  EXPECT_TRUE(selected("shell-rail-item-devices"));
  EXPECT_FALSE(selected("shell-rail-item-home"));
  gui::screenshot(GTK_WIDGET(window.gobj()), "devices-selected");
  ASSERT_TRUE(gui::click(gui::find_widget("shell-rail-item-settings")));
  gui::pump();
  EXPECT_EQ(router->location(), "/settings");
}

TEST_F(Frame, ReviewConflictsBand) {
  loadConflicts = [] { return engine::make_ready(std::vector<std::string>{"op-1"}); };
  start(false);
  signIn();
  ASSERT_TRUE(gui::pump_until([&] { return router->shell()->conflictsBandShown(); }));
  gui::screenshot(GTK_WIDGET(window.gobj()), "band");
  ASSERT_TRUE(gui::click(gui::find_widget("shell.reviewConflicts")));
  gui::pump();
  EXPECT_EQ(router->location(), "/conflicts");
  EXPECT_TRUE(router->shell()->conflictsBandShown());  // the same shell keeps its list
}

TEST_F(Frame, NoBandWhenEmptyOrFailing) {
  int uncaught = 0;
  auto previous = engine::dispatcher_handler();
  engine::set_dispatcher_handler([&](std::exception_ptr, const std::string&) {
    ++uncaught;
    return true;
  });
  loadConflicts = [] {
    return engine::make_failed<std::vector<std::string>>(std::make_exception_ptr(std::runtime_error("offline")));
  };
  start(false);
  signIn();
  ASSERT_TRUE(gui::pump_until([&] { return uncaught >= 1; }));
  gui::pump();
  EXPECT_FALSE(router->shell()->conflictsBandShown());
  EXPECT_EQ(uncaught, 1);
  engine::set_dispatcher_handler(previous);
}

TEST_F(Frame, SearchShortcutsAndNotWhileADialogIsOpen) {
  start(false);
  signIn();
  gui::xt_key(GDK_KEY_k, {GDK_KEY_Control_L});
  ASSERT_TRUE(gui::pump_until([&] { return searches == 1; }));
  gui::xt_key(GDK_KEY_k, {GDK_KEY_Super_L});
  ASSERT_TRUE(gui::pump_until([&] { return searches == 2; }));
  keyAndWait(GDK_KEY_k);
  EXPECT_EQ(searches, 2);

  Gtk::Label content("dialog");
  auto dialog = layer.open("Search", content, [] {});
  keyAndWait(GDK_KEY_k, {GDK_KEY_Control_L});
  EXPECT_EQ(searches, 2);
  dialog->close();
}

TEST_F(Frame, DialogLayerModality) {
  start(false);
  signIn();
  GtkWidget* opener = gui::find_widget("home.button");
  gtk_widget_grab_focus(opener);
  Gtk::Box content(Gtk::ORIENTATION_VERTICAL, 8);
  Gtk::Entry first;
  Gtk::Button last("Done");
  first.set_name("dialog.first");
  last.set_name("dialog.last");
  content.pack_start(first, false, false);
  content.pack_start(last, false, false);
  int dismissed = 0;
  auto dialog = layer.open("Generate a password", content, [&] { ++dismissed; });
  gui::pump();
  gui::screenshot(GTK_WIDGET(window.gobj()), "dialog-open");
  ASSERT_NE(quorvel::ThemeHost::installed(), nullptr);
  quorvel::ThemeHost::installed()->setBrightness(quorvel::Brightness::dark);
  gui::pump_for(300ms);  // past the 200 ms change
  gui::screenshot(GTK_WIDGET(window.gobj()), "dialog-open-dark");
  quorvel::ThemeHost::installed()->setBrightness(quorvel::Brightness::light);
  gui::pump_for(300ms);
  AtkObject* acc = gtk_widget_get_accessible(GTK_WIDGET(dialog->card().gobj()));
  EXPECT_EQ(atk_object_get_role(acc), ATK_ROLE_DIALOG);
  EXPECT_STREQ(atk_object_get_name(acc), "Generate a password");
  EXPECT_EQ(content.get_allocated_width(), 420);
  EXPECT_TRUE(first.is_focus());

  // Tab stays inside the card, around its end.
  for (int i = 0; i < 4; ++i) {
    gui::xt_key(GDK_KEY_Tab);
    gui::pump_for(30ms);
    GtkWidget* focus = gtk_window_get_focus(window.gobj());
    ASSERT_TRUE(focus == GTK_WIDGET(first.gobj()) || focus == GTK_WIDGET(last.gobj())) << i;
  }
  // Presses inside the dialog are not activity in the shell.
  auto before = router->shell()->autoLock().lastActivity;
  clock.advance(5s);
  bool clicked = false;
  last.signal_clicked().connect([&] { clicked = true; });
  ASSERT_TRUE(gui::click(GTK_WIDGET(last.gobj())));
  ASSERT_TRUE(gui::pump_until([&] { return clicked; }));
  gui::pump();
  EXPECT_EQ(router->shell()->autoLock().lastActivity, before);

  gui::xt_key(GDK_KEY_Escape);
  ASSERT_TRUE(gui::pump_until([&] { return !layer.isOpen(); }));
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(gtk_window_get_focus(window.gobj()), opener);

  // The barrier closes with no answer.
  dialog = layer.open("Another", content, [&] { ++dismissed; });
  ASSERT_TRUE(gui::pump_until([&] {
    GtkWidget* b = gui::find_widget("dialog.barrier");
    return b && gtk_widget_get_mapped(b) && gtk_widget_get_allocated_width(b) > 1200;
  }));
  ASSERT_TRUE(gui::click_at(gui::find_widget("dialog.barrier"), 1200, 40));
  ASSERT_TRUE(gui::pump_until([&] { return !layer.isOpen(); }));
  EXPECT_EQ(dismissed, 2);
}

TEST_F(Frame, ALockClosesTheSignedInDialogs) {
  start(false);
  signIn();
  Gtk::Label content("a generated password");
  int dismissed = 0;
  layer.open("Generate a password", content, [&] { ++dismissed; });
  EXPECT_TRUE(layer.isOpen());
  session.lock();
  gui::pump();
  EXPECT_FALSE(layer.isOpen());
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(router->location(), "/unlock");
}

TEST_F(Frame, APageThatFailsToBuildIsReportedWithItsContext) {
  std::vector<std::pair<std::string, std::string>> reports;
  auto previous = engine::framework_handler();
  engine::set_framework_handler(
      [&](const engine::FrameworkErrorDetails& d) { reports.emplace_back(d.library, d.context); });
  scope.provide<VaultSession*>(vaultSessionProvider, &session);
  RouteTable routes = standInRoutes();
  routes.top[0].build = [](const PageContext&, const Route&) -> std::unique_ptr<Page> {
    throw std::runtime_error("broken");
  };
  RouterDeps deps{scope, layer, &window, clock, routes, nullptr, nullptr};
  router = std::make_unique<VaultRouter>(std::move(deps), true);
  EXPECT_EQ(router->currentPage(), nullptr);
  EXPECT_EQ(reports, (std::vector<std::pair<std::string, std::string>>{{"ui-pages", "while building UnlockPage"}}));
  engine::set_framework_handler(previous);
}

std::optional<std::string> clipboardText() {
  gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (t == nullptr) return std::nullopt;
  std::string s(t);
  g_free(t);
  return s;
}

void settle(engine::Future<Unit> f) {
  bool done = false;
  f.done([&](Unit) { done = true; }, [&](std::exception_ptr) { done = true; });
  ASSERT_TRUE(gui::pump_until([&] { return done; }));
}

TEST_F(Frame, ClipboardClearedAtThirtySecondsOnTheRealClipboard) {
  start(false);
  signIn();
  settle(guard.copy(SecretText("s3cret")));
  EXPECT_EQ(clipboardText(), "s3cret");
  EXPECT_EQ(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY)), nullptr);
  clock.advance(29s);
  router->shell()->tick();
  settle(guard.tick());  // completes after any read and clear the shell's tick began
  EXPECT_EQ(clipboardText(), "s3cret");
  clock.advance(1s);
  router->shell()->tick();
  ASSERT_TRUE(gui::pump_until([&] { return clipboardText().value_or("") == ""; }));

  // Another text copied meanwhile stays; a second copy restarts the 30 s.
  settle(guard.copy(SecretText("first")));
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "mine", -1);
  clock.advance(30s);
  settle(guard.tick());
  EXPECT_EQ(clipboardText(), "mine");
  settle(guard.copy(SecretText("a")));
  clock.advance(20s);
  settle(guard.copy(SecretText("b")));
  clock.advance(20s);
  settle(guard.tick());
  EXPECT_EQ(clipboardText(), "b");
  clock.advance(10s);
  settle(guard.tick());
  EXPECT_EQ(clipboardText().value_or(""), "");
}

TEST_F(Frame, ACopyThenALockIsStillClearedWithNoShell) {
  start(true);
  signIn();
  settle(guard.copy(SecretText("s3cret")));
  session.lock();
  gui::pump();
  ASSERT_EQ(router->shell(), nullptr);
  clock.advance(30s);
  // The application's own 1 s timer ticks the guard (on the fake clock).
  ASSERT_TRUE(gui::pump_until([&] { return clipboardText().value_or("") == ""; }, 3s));
}

// Both 1 s ticks run on the router's timers, so the fake clock alone drives
// them: the shell's locks at 300 s, and the router's, signed out again, clears
// a copy at 30 s.
TEST_F(Frame, AFakeClockDrivesBothTicks) {
  start(true);
  signIn();
  settle(guard.copy(SecretText("s3cret")));
  clock.advance(299s);
  gui::pump();
  EXPECT_EQ(session.locks, 0);
  clock.advance(1s);
  ASSERT_TRUE(gui::pump_until([&] { return router->shell() == nullptr; }));
  EXPECT_EQ(session.locks, 1);
  EXPECT_TRUE(router->appTimerArmed());
  settle(guard.copy(SecretText("s3cret")));
  clock.advance(29s);
  gui::pump();
  EXPECT_EQ(clipboardText().value_or(""), "s3cret");
  clock.advance(1s);
  ASSERT_TRUE(gui::pump_until([&] { return clipboardText().value_or("") == ""; }, 3s));
}

TEST_F(Frame, ARouterDestroyedSignedInLeavesNoTimerBehind) {
  start(true);
  signIn();
  settle(guard.copy(SecretText("s3cret")));
  router.reset();
  clock.advance(30s);
  // Nothing of the router may tick the guard any more (the window's close
  // path: the router goes while the main loop still runs). Its timer runs on
  // the fake clock, so a tick would have started within advance().
  EXPECT_EQ(clock.pending(), 0u);
  gui::pump();
  EXPECT_EQ(clipboardText(), "s3cret");
  EXPECT_TRUE(guard.holding());
}

}  // namespace
}  // namespace zenquil
