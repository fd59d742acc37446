// The signed-in screens' fixture: a real window, through the real router and
// shell, with a scripted session whose answers the test releases from the main
// loop (in order and out of order) and a scripted bridge for the core's direct
// calls; the real-core test brings its own session on a local vault.
#pragma once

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
#include "presentation/dialogs/search_dialog.h"
#include "presentation/pages/conflicts/conflicts_page.h"
#include "presentation/pages/devices/devices_page.h"
#include "presentation/pages/home/home_page.h"
#include "presentation/pages/item/item_page.h"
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
  // Grows through the whole test. Clearing it narrows a later comparison to new calls but leaves
  // the promise queues alone, so their indices keep counting from the start.
  std::vector<std::string> calls;
  std::deque<Promise<std::vector<ItemSummary>>> lists;  // listItems and search, in call order
  // Answered promises stay in their queue, here and in the others, so an index once known never
  // shifts.
  std::deque<Promise<std::string>> puts;
  std::deque<Promise<Unit>> syncs;
  std::deque<Promise<std::vector<HistoryEntry>>> histories;
  std::deque<Promise<std::vector<DeviceSummary>>> deviceLoads;

  Future<std::vector<ItemSummary>> listItems() override { return next(lists, "listItems"); }
  Future<std::vector<ItemSummary>> search(const std::string& q) override { return next(lists, "search:" + q); }
  // The recorded call includes the value in plain text, as in "putItem:1|mail|password|s3cret", so
  // a test can check all four arguments with one string.
  Future<std::string> putItem(int kind, const std::string& title, const std::string& field,
                              const SecretText& value) override {
    return next(puts, "putItem:" + std::to_string(kind) + "|" + title + "|" + field + "|" + std::string(value.view()));
  }
  Future<std::vector<HistoryEntry>> history(const std::string& id) override { return next(histories, "history:" + id); }
  Future<std::vector<DeviceSummary>> devices() override { return next(deviceLoads, "devices"); }
  Future<Unit> syncNow() override { return next(syncs, "syncNow"); }

 private:
  // Shared by the overrides above: it records the call, appends an open promise and returns that
  // promise's future. Appending to a deque leaves references to its existing elements valid.
  template <class T>
  Future<T> next(std::deque<Promise<T>>& queue, std::string call) {
    calls.push_back(std::move(call));
    queue.emplace_back();
    return queue.back().future();
  }
};

// Answers the i-th call and runs the loop, so the page has reacted before the next assertion. T is
// deduced from both the queue and the value, which is why an empty answer is spelled with its full
// type. A bad index records a failure and returns from this helper only; the test goes on.
template <class T>
void release(std::deque<Promise<T>>& queue, size_t i, T value) {
  ASSERT_LT(i, queue.size());
  queue[i].resolve(std::move(value));
  gui::pump();
}
// The failing counterpart of release(), with the same index and pump rules; the text is what the
// page is expected to show.
template <class T>
void releaseError(std::deque<Promise<T>>& queue, size_t i, const std::string& text) {
  ASSERT_LT(i, queue.size());
  queue[i].reject(TestSession::failure(text));
  gui::pump();
}

// Throws when the lookup finds nothing, so callers can use the result without a null check and a
// missing widget fails the test by name.
template <class T = Gtk::Widget>
T& widget(const std::string& name) {
  T* w = gui::find<T>(name);
  if (w == nullptr) throw std::runtime_error("no widget " + name);
  return *w;
}
std::string text(const std::string& name) { return widget<Gtk::Label>(name).get_text(); }
// A click once the widget shows (the harness waits for its place on the
// screen).
inline bool press(const std::string& name) {
  // The name is looked up on every turn and once more for the click, because a page may replace
  // its widgets while the loop runs. False means it never became visible in time or the click
  // failed.
  if (!gui::pump_until([&] {
        GtkWidget* w = gui::find_widget(name);
        return w != nullptr && gtk_widget_is_visible(w);
      }))
    return false;
  return gui::click(gui::find_widget(name));
}
// Doesn't wait. A missing widget and one hidden by itself or by an ancestor both give false, so a
// negative check can't tell them apart.
inline bool shown(const std::string& name) {
  GtkWidget* w = gui::find_widget(name);
  return w != nullptr && gtk_widget_is_visible(w);
}
// The first text column of a list view, row by row.
inline std::vector<std::string> listRows(const std::string& name) {
  std::vector<std::string> out;
  auto model = widget<Gtk::TreeView>(name).get_model();
  if (!model) return out;
  for (const auto& row : model->children()) {
    // Column 0 holds title and kind in one string, such as "mail\nPassword".
    Glib::ustring text;
    row.get_value(0, text);
    out.push_back(text.raw());
  }
  return out;
}
// The texts of the labels under a widget, in order, leaving out button labels.
inline void collectLabels(GtkWidget* w, std::vector<std::string>& out) {
  // Stops before the button's children, which is what keeps its caption out.
  if (GTK_IS_BUTTON(w)) return;
  // Tests the label's own flag only, unlike shown(): a visible label inside a hidden parent is
  // still collected.
  if (GTK_IS_LABEL(w) && gtk_widget_get_visible(w)) out.emplace_back(gtk_label_get_text(GTK_LABEL(w)));
  if (GTK_IS_CONTAINER(w)) {
    // A C callback can't capture, so the output vector travels as the data pointer. forall also
    // visits a container's internal children, which foreach would skip.
    gtk_container_forall(
        GTK_CONTAINER(w),
        [](GtkWidget* child, gpointer data) { collectLabels(child, *static_cast<std::vector<std::string>*>(data)); },
        &out);
  }
}
inline std::vector<std::string> labelsUnder(const std::string& name) {
  std::vector<std::string> out;
  collectLabels(widget(name).gobj(), out);
  return out;
}

// Shows nothing but a label with its name, enough for a test to see that navigation arrived.
class StandIn final : public Page {
 public:
  StandIn(const PageContext& ctx, const std::string& name) : Page(ctx, name) {
    setRoot(std::make_unique<Gtk::Label>("stand-in " + name));
  }
};

// Id, kind and title. The rows cover a plain item, a title with markup characters, and a kind
// without a name of its own together with an empty title; the pages label kinds 1, 3 and 99
// "Password", "SSH key" and "Item".
const std::vector<ItemSummary> kItems = {{"id-1", 1, "mail"}, {"id-2", 3, "<b>server</b> &amp;"}, {"id-3", 99, ""}};

// Assembles the window, router and dialog layer around fakes. SetUp prepares the error handler and
// themes, a test adjusts api or client, then start() or startSignedIn() builds the screens.
// Members are destroyed from the bottom up, so those the router uses must stay declared above it.
class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::init_ui_context();
    // The handler is shared beyond this fixture and the new one captures this, so the old one is
    // kept and put back in TearDown.
    prevDispatcher = engine::dispatcher_handler();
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
    // A fixed starting brightness; shots() relies on it for its "-light" picture and returns to
    // it.
    themes->setBrightness(quorvel::Brightness::light);
  }
  void TearDown() override {
    // The router goes first, while the session, scope and layer it was given still exist. The
    // layer's frame was the router's widget, so that pointer is cleared before the loop runs
    // again. The pump comes before the old handler returns, so late errors still land in uncaught.
    router.reset();
    layer.setFrame(nullptr);
    gui::pump();
    engine::set_dispatcher_handler(prevDispatcher);
  }

  // The window at "/home" in the shell; home's first load is left pending.
  void start(VaultSession& s) {
    // The scope gets plain pointers to objects owned elsewhere, so s must outlive the router. All
    // of this has to be in place before the router is built below.
    scope.provide<VaultSession*>(vaultSessionProvider, &s);
    scope.provide<VaultSettings*>(vaultSettingsProvider, &settings);
    scope.provide<ClipboardGuard*>(clipboardGuardProvider, &guard);
    // Keeps the idle timer unarmed, so a slow run is not interrupted by it.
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
      // path is copied into the closure and points to a string literal, so it stays valid after
      // the loop. path + 1 drops the slash: "/import" gives a page named "import".
      routes.shellChildren.push_back(RouteEntry{path, "StandIn", [path](const PageContext& ctx, const Route&) {
                                                  return std::unique_ptr<Page>(
                                                      std::make_unique<StandIn>(ctx, path + 1));
                                                }});
    }
    RouterDeps deps{
        scope,  layer, &window, clock, std::move(routes), [](const PageContext& ctx) { openSearchDialog(ctx); },
        nullptr};
    router = std::make_unique<VaultRouter>(std::move(deps), true);
    layer.setFrame(&router->widget());
    window.add(layer.widget());
    window.show_all();
    // Typed keys go to the window that has the focus.
    gui::focus_window(GTK_WIDGET(window.gobj()));
    gui::pump();
  }
  void startSignedIn() {
    // The router is built first and sees the sign-in happen. The real-core test calls start()
    // alone, because its session is already ready.
    start(session);
    session.signIn();
    ASSERT_TRUE(gui::pump_until([this] { return page() == "home"; }));
    // The page can be current before GTK has laid it out. An unallocated widget has a height of 1,
    // so a larger one shows that clicks have a real target.
    ASSERT_TRUE(gui::pump_until([] {
      GtkWidget* w = gui::find_widget("home.search");
      return w && gtk_widget_get_mapped(w) && gtk_widget_get_allocated_height(w) > 1;
    }));
    gui::pump_for(50ms);
  }
  // Gives "" while there is no current page, so it can be polled during navigation.
  std::string page() { return router->currentPage() ? router->currentPage()->name() : ""; }
  // The click gives the field the focus, and the pump lets that take effect before the keys are
  // sent. Text is added to what the field already holds.
  void type(const std::string& field, const std::string& t) {
    ASSERT_TRUE(press(field));
    gui::pump();
    gui::type_text(t);
    gui::pump();
  }
  // Both brightnesses of the current state.
  void shots(const std::string& step) {
    // The pauses let the display settle before each picture. Nothing is compared here, and the
    // light theme is back when the step ends.
    gui::pump_for(250ms);
    gui::screenshot(GTK_WIDGET(window.gobj()), step + "-light");
    themes->setBrightness(quorvel::Brightness::dark);
    gui::pump_for(300ms);
    gui::screenshot(GTK_WIDGET(window.gobj()), step + "-dark");
    themes->setBrightness(quorvel::Brightness::light);
    gui::pump_for(300ms);
  }

  engine::DispatcherHandler prevDispatcher;
  std::vector<std::string> uncaught;
  testing::FakeApi api;
  bridge::CoreLibApi* client = &api;  // what the pages' bridge client is
  std::unique_ptr<quorvel::ThemeHost> themes;
  ScriptedSession session;
  VaultSettings settings;
  engine::FakeClock clock;
  std::vector<std::string> copied;
  // A clipboard that exists only in memory and runs on the fake clock. Writes succeed at once and
  // are appended to copied; the last two operations succeed without touching it, so copied keeps
  // the full history.
  ClipboardGuard guard{ClipboardGuard::Ops{[this] { return clock.steady_now(); },
                                           [this](const SecretText& t) {
                                             copied.emplace_back(t.view());
                                             return engine::make_ready(Unit{});
                                           },
                                           [] { return engine::make_ready(std::optional<SecretText>{}); },
                                           [] { return engine::make_ready(Unit{}); }}};
  ProviderScope scope;
  DialogLayer layer;
  Gtk::Window window;
  std::unique_ptr<CoreVaultSession> coreSession;  // outlives the router
  std::unique_ptr<VaultRouter> router;
};

}  // namespace
}  // namespace zenquil
