// A real window under Xvfb holding the router with the entry pages, a stand-in
// home page, both themes, and fakes whose answers the test releases through
// the main loop: the session's calls, the keystore queries, the biometric gate
// and the kit saver.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "biometric/biometric_gate.h"
#include "clipboard/clipboard_guard.h"
#include "engine/async.h"
#include "gui_harness/harness.h"
#include "presentation/dialogs/dialog_layer.h"
#include "presentation/pages/onboarding/onboarding_page.h"
#include "presentation/pages/page.h"
#include "presentation/pages/recovery/recovery_page.h"
#include "presentation/pages/unlock/unlock_page.h"
#include "presentation/router/vault_router.h"
#include "providers/providers.h"
#include "providers/vault_settings.h"
#include "session/vault_session.h"
#include "support/fake_api.h"
#include "support/test_session.h"
#include "ui_kit/theme/theme.h"
#include "ui_kit/theme/theme_host.h"

namespace screens_test {

using namespace std::chrono_literals;
using engine::Unit;
using zenquil::SecretText;

// An answer the test gives later; it is delivered from an idle callback, as
// the core's replies are.
template <class T>
struct Pending {
  // Shared, because the idle callback takes its own reference: the test may drop this entry from
  // its queue before the answer is delivered.
  std::shared_ptr<engine::Promise<T>> promise = std::make_shared<engine::Promise<T>>();
  void resolve(T value) {
    auto p = promise;
    // The caller gets nothing until the loop runs, so a test has to pump after resolve(). The
    // lambda is mutable so that it can move out its copy of the value.
    engine::idle([p, value]() mutable { p->resolve(std::move(value)); });
  }
  void reject(const std::string& text) {
    auto p = promise;
    engine::idle([p, text] { p->reject(std::make_exception_ptr(engine::Error(text))); });
  }
};

// One recorded session call: the method's name and its arguments in order. Secrets are stored as
// plain strings so that a test can compare them.
struct Call {
  std::string op;
  std::vector<std::string> args;
};

// Records each overridden call, then leaves the answer to the test. Opening and creating calls
// wait in units and key confirmations in confirms, both answered oldest first; lock() alone
// completes at once.
class FakeSession final : public zenquil::TestSession {
 public:
  std::vector<Call> calls;
  std::deque<Pending<Unit>> units;
  std::deque<Pending<bool>> confirms;

  // Completes the oldest open or create call; state changes as the real
  // session's do, before the caller's continuation.
  void succeed(std::optional<std::string> kit = std::nullopt, bool ready = true, bool local = false) {
    // Fails the test when no call is waiting, and returns before front() would be used on an empty
    // queue.
    ASSERT_FALSE(units.empty());
    Pending<Unit> p = units.front();
    units.pop_front();
    auto promise = p.promise;
    engine::idle([this, promise, kit, ready, local] {
      // An absent kit stays absent, which differs from a kit with empty text. By default succeed()
      // opens a ready vault that is not local and has no kit.
      std::optional<SecretText> k;
      if (kit) k.emplace(*kit);
      opened("folder", std::move(k), ready, local);
      promise->resolve(Unit{});
    });
  }
  void fail(const std::string& text) {
    ASSERT_FALSE(units.empty());
    // Only the promise is rejected: the session's state stays as it was before the call.
    units.front().reject(text);
    units.pop_front();
  }
  // true clears the kit and makes the session ready, as the real one does,
  // before the caller's continuation.
  void answerConfirm(bool value) {
    ASSERT_FALSE(confirms.empty());
    auto promise = confirms.front().promise;
    confirms.pop_front();
    engine::idle([this, promise, value] {
      // An answer of false is still a normal result and not an error: the kit stays pending and
      // the listeners are not notified.
      if (value) {
        pendingKit_.reset();
        ready_ = true;
        notifyListeners();
      }
      promise->resolve(value);
    });
  }
  // A vault just created, waiting for its kit to be confirmed.
  void setPendingKit(const std::string& kit, bool local) { opened("folder", SecretText(kit), false, local); }

  // Closes the session before returning a future that is already complete, so there is nothing for
  // a test to release.
  Future<Unit> lock() override {
    calls.push_back({"lock", {}});
    closed(true);
    return engine::make_ready(Unit{});
  }
  Future<Unit> unlock(const std::string& s, const std::string& f, const SecretText& pw) override {
    return open("unlock", {s, f, std::string(pw.view())});
  }
  Future<Unit> unlockWithCode(const std::string& s, const std::string& f, const SecretText& pw,
                              const SecretText& code) override {
    return open("unlockWithCode", {s, f, std::string(pw.view()), std::string(code.view())});
  }
  Future<Unit> unlockRemembered(const std::string& s, const std::string& f) override {
    return open("unlockRemembered", {s, f});
  }
  Future<Unit> createAccount(const std::string& s, const std::string& f, const std::string& e,
                             const SecretText& pw) override {
    return open("createAccount", {s, f, e, std::string(pw.view())});
  }
  // Takes no server, so the folder is args[0] here, while it is args[1] in the other opening and
  // creating calls.
  Future<Unit> createLocal(const std::string& f, const SecretText& pw) override {
    return open("createLocal", {f, std::string(pw.view())});
  }
  Future<Unit> joinWithKit(const std::string& s, const std::string& f, const std::string& e, const SecretText& pw,
                           const SecretText& kit, const SecretText& code) override {
    return open("joinWithKit", {s, f, e, std::string(pw.view()), std::string(kit.view()), std::string(code.view())});
  }
  // The key is recorded but not compared with the kit; answerConfirm() decides the result.
  Future<bool> confirmSecretKey(const SecretText& key) override {
    calls.push_back({"confirmSecretKey", {std::string(key.view())}});
    confirms.emplace_back();
    return confirms.back().promise->future();
  }

 private:
  // Common path of the calls that open or create a vault. The call is recorded before the future
  // is returned, so a test can inspect it while the answer is still pending.
  Future<Unit> open(const char* op, std::vector<std::string> args) {
    calls.push_back({op, std::move(args)});
    units.emplace_back();
    return units.back().promise->future();
  }
};

// Answers at once with the value of answer and counts the requests. It takes effect only when a
// test points gate at it before start().
class FakeGate final : public zenquil::BiometricGate {
 public:
  bool answer = true;
  int asked = 0;
  engine::Future<bool> confirm() override {
    ++asked;
    return engine::make_ready(answer);
  }
};

// Gives "/home" a page to show, so a test can check that an entry page left for it without needing
// a vault's contents.
class StandInHome final : public zenquil::Page {
 public:
  explicit StandInHome(const zenquil::PageContext& ctx) : Page(ctx, "home") {
    auto label = std::make_unique<Gtk::Label>("stand-in home");
    setRoot(std::move(label));
  }
};

// The entry pages are top-level routes, while "/home" is a child of the router's shell, so
// reaching it also goes through the shell.
inline zenquil::RouteTable entryRoutes() {
  using namespace zenquil;
  RouteTable t;
  t.top = {pageRoute<UnlockPage>(UnlockRoute::path, "UnlockPage"),
           pageRoute<OnboardingPage>(OnboardingRoute::path, "OnboardingPage"),
           pageRoute<RecoveryPage>(RecoveryRoute::path, "RecoveryPage")};
  t.shellChildren.push_back({"/home", "HomePage", [](const zenquil::PageContext& ctx, const zenquil::Route&) {
                               return std::unique_ptr<zenquil::Page>(std::make_unique<StandInHome>(ctx));
                             }});
  return t;
}

// Base of the page tests. SetUp prepares the folder and themes; a test then adjusts the fakes,
// calls start() once and drives the widgets by name. Later page changes go through router->go(),
// since start() also puts the layer into the window.
class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::init_ui_context();
    // The process id keeps test processes that run side by side apart; what an earlier process
    // with the same id left behind is removed next.
    data_ = std::filesystem::temp_directory_path() / ("screens-" + std::to_string(::getpid()));
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);
    // Must precede anything that looks up the default vault folder, so that tests write only below
    // data_.
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
    using namespace quorvel;
    // The light theme comes first and the dark one second. Both use the same spec, with only the
    // brightness overridden for the light one.
    theme_ = std::make_unique<ThemeHost>(
        QuorvelTheme::fromSpec(QuorvelCustomThemeSpec::app().copyWith({.brightness = Brightness::light})),
        QuorvelTheme::fromSpec(QuorvelCustomThemeSpec::app()));
    theme_->install();
    theme_->setBrightness(Brightness::dark);
    gui::pump_for(250ms);
  }
  void TearDown() override {
    // The pages hold references to the scope, the layer and the session, so they go while all of
    // these still exist.
    router.reset();
    // start() gave the layer a pointer to the router's widget; it is cleared before the loop runs
    // again.
    layer.setFrame(nullptr);
    window.hide();
    gui::pump();
    std::filesystem::remove_all(data_);
  }

  // The session is the fake unless a test gives its own.
  void start(const std::string& at, zenquil::VaultSession* use = nullptr) {
    scope.provide<zenquil::VaultSession*>(zenquil::vaultSessionProvider, use ? use : &session);
    scope.provide<zenquil::VaultSettings*>(zenquil::vaultSettingsProvider, &settings);
    scope.provide<zenquil::ClipboardGuard*>(zenquil::clipboardGuardProvider, &guard);
    // The pointer is read now, so changing gate after start() has no effect on the pages.
    scope.provide<zenquil::BiometricGate*>(zenquil::biometricGateProvider, gate);
    scope.provide(zenquil::armIdleTimerProvider, false);
    // Records the folder asked about and leaves the query open until the test answers the matching
    // entry in keystore.
    api.onVaultKeystoreStatus = [this](const std::string& folder) {
      queries.push_back(folder);
      keystore.emplace_back();
      return keystore.back().promise->future();
    };
    api.onVaultConflicts = [] { return engine::make_ready(std::vector<std::string>{}); };
    scope.provide<zenquil::bridge::CoreLibApi*>(zenquil::bridgeClientProvider, &api);
    // Keeps the PDF's bytes in saved instead of writing a file; the page waits until the test
    // answers the entry in saves.
    scope.provide(zenquil::emergencyKitSaverProvider, zenquil::KitSaver([this](std::vector<uint8_t> pdf) {
                    saved.push_back(std::move(pdf));
                    saves.emplace_back();
                    return saves.back().promise->future();
                  }));
    window.set_default_size(720, 760);
    zenquil::RouterDeps deps{scope, layer, &window, clock, entryRoutes(), [](const zenquil::PageContext&) {}, nullptr};
    router = std::make_unique<zenquil::VaultRouter>(std::move(deps), true);
    layer.setFrame(&router->widget());
    window.add(layer.widget());
    window.show_all();
    // GTK reports a field as having the focus only while its window has it, so the window is
    // focused before any test uses the keyboard.
    gui::focus_window(GTK_WIDGET(window.gobj()));
    gui::pump();
    // The router starts on the unlock page, so only another page needs a step of its own.
    if (at != "/unlock") router->go(at);
    ASSERT_TRUE(gui::pump_until([&] {
      // Pages are named after their route without the slash: "/recovery" is found as
      // "page.recovery".
      GtkWidget* page = gui::find_widget("page." + at.substr(1));
      return page && gtk_widget_get_mapped(page);
    }));
    gui::pump_for(50ms);
  }

  // A missing widget is recorded as a failure but still returned as null, because a fatal
  // assertion cannot be used in a function that returns a value.
  static GtkWidget* w(const std::string& id) {
    GtkWidget* widget = gui::find_widget(id);
    EXPECT_NE(widget, nullptr) << id;
    return widget;
  }
  static GtkEntry* entry(const std::string& id) { return GTK_ENTRY(w(id)); }
  // Reads entries and labels only. Other widgets give "", so an empty result proves nothing for a
  // text view.
  static std::string text(const std::string& id) {
    GtkWidget* widget = w(id);
    if (GTK_IS_ENTRY(widget)) return gtk_entry_get_text(GTK_ENTRY(widget));
    if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
    return "";
  }
  // Replaces the whole text and then runs the loop, so that the page has reacted, for example by
  // enabling a button, before the next check.
  static void setText(const std::string& id, const std::string& value) {
    gtk_entry_set_text(entry(id), value.c_str());
    gui::pump();
  }
  // Takes the parents into account: a button inside a disabled container counts as disabled too.
  static bool sensitive(const std::string& id) { return gtk_widget_is_sensitive(w(id)); }
  static bool visible(const std::string& id) { return gtk_widget_is_visible(w(id)); }
  static std::string accessibleName(const std::string& id) {
    const char* name = atk_object_get_name(gtk_widget_get_accessible(w(id)));
    return name ? name : "";
  }
  // Clicks without waiting for the button to be ready, and returns whether the click was sent, not
  // whether it had an effect. Use press() for a button that has only just appeared.
  static bool click(const std::string& id) {
    bool sent = gui::click(w(id));
    gui::pump_for(30ms);
    return sent;
  }
  // A click that waits for what a button needs: a button shown a moment ago
  // is allocated a frame later, and clicks only once it has seen the pointer
  // enter.
  static bool press(const std::string& id) {
    GtkWidget* button = w(id);
    if (!gui::pump_until([&] { return gtk_widget_get_mapped(button) && gtk_widget_get_allocated_height(button) > 1; }))
      return false;
    auto [x, y] = gui::root_position(button, gtk_widget_get_allocated_width(button) / 2,
                                     gtk_widget_get_allocated_height(button) / 2);
    gui::xt_move(x, y);
    // The highlight flag is the sign that the button has seen the pointer enter.
    if (!gui::pump_until([&] { return (gtk_widget_get_state_flags(button) & GTK_STATE_FLAG_PRELIGHT) != 0; }))
      return false;
    return click(id);
  }
  // Gives the field the focus and types into it.
  static void type(const std::string& id, const std::string& chars) {
    gtk_widget_grab_focus(w(id));
    // Focus selects the whole text; type after it instead of over it.
    if (GTK_IS_EDITABLE(w(id))) gtk_editable_set_position(GTK_EDITABLE(w(id)), -1);
    gui::pump();
    gui::type_text(chars);
    gui::pump_for(50ms);
  }
  // Runs fn whenever the entry's text changes (while the page still exists).
  static void onChange(const std::string& id, std::function<void()> fn) {
    // The connection lasts as long as the entry, so fn must not use anything that goes before it.
    auto* e = dynamic_cast<Gtk::Entry*>(Glib::wrap(GTK_ENTRY(w(id))));
    e->signal_changed().connect(std::move(fn));
  }
  // Lets answers queued from idle callbacks arrive and the page update; needed after fail() or
  // succeed() when there is no condition to wait for.
  void settle() {
    gui::pump_for(30ms);
    gui::pump();
  }
  // A picture in each brightness.
  void shoot(const std::string& step) {
    GtkWidget* win = GTK_WIDGET(window.gobj());
    // The router installs a host of its own after ours, whose sheet wins: the
    // pictures are that host's.
    quorvel::ThemeHost* host = quorvel::ThemeHost::installed();
    // Restored at the end, so taking a picture does not change the look for the rest of the test.
    // A step "failed" gives "failed-dark" and "failed-light".
    const quorvel::Brightness was = host->brightness();
    host->setBrightness(quorvel::Brightness::dark);
    gui::pump_for(260ms);
    gui::screenshot(win, step + "-dark");
    host->setBrightness(quorvel::Brightness::light);
    gui::pump_for(260ms);
    gui::screenshot(win, step + "-light");
    host->setBrightness(was);
    gui::pump_for(260ms);
  }
  std::string dataHome() const { return data_.string(); }

  FakeSession session;
  FakeGate fakeGate;
  zenquil::LocalAuthGate realGate;
  // The real gate unless a test changes this before start().
  zenquil::BiometricGate* gate = &realGate;
  zenquil::testing::FakeApi api;  // the keystore status queries and the shell's conflicts
  std::vector<std::string> queries;
  std::deque<Pending<std::string>> keystore;
  std::vector<std::vector<uint8_t>> saved;
  std::deque<Pending<bool>> saves;
  zenquil::VaultSettings settings;
  // Declared before guard, whose initialiser uses it: members are built in the order of their
  // declaration.
  engine::FakeClock clock;
  zenquil::ClipboardGuard guard{zenquil::gtkClipboardOps(clock)};
  zenquil::ProviderScope scope;
  zenquil::DialogLayer layer;
  Gtk::Window window;
  // Declared after the objects its pages use, so it is destroyed before them even if TearDown did
  // not reset it.
  std::unique_ptr<zenquil::VaultRouter> router;

 private:
  std::filesystem::path data_;
  std::unique_ptr<quorvel::ThemeHost> theme_;
};

}  // namespace screens_test
