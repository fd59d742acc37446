/*
 * Starts the UI and keeps what it made in one function-local static. app_main prepares gtkmm and
 * the engine, then runs startSteps; success leads to runApp and failure to showStartupError, and
 * each installs its own root widget in the host. The host is captured by reference, so it must
 * outlive the asynchronous steps.
 */
#include "startup/app_main.h"

#include <gtkmm.h>

#include <cstdio>
#include <memory>

#include "bridge/api.h"
#include "bridge/core_lib.h"
#include "clipboard/clipboard_guard.h"
#include "engine/async.h"
#include "engine/errors.h"
#include "engine/file_chooser.h"
#include "engine/reply_ports.h"
#include "presentation/pages/startup_error/startup_error_screen.h"
#include "providers/app_host.h"
#include "providers/providers.h"
#include "session/vault_session.h"
#include "startup/zenquil_app.h"
#include "telemetry/telemetry_opt_in.h"
#include "ui_kit/theme/fonts.h"

namespace zenquil {
namespace {

using engine::Unit;

class FontLoadFailure : public engine::Error {
 public:
  using engine::Error::Error;
};

// What start-up made; it lives until the view goes.
struct Running {
  // Members are destroyed in reverse order, so app goes before the clipboard guard and the session
  // it was given by reference.
  std::unique_ptr<CoreVaultSession> session;
  std::unique_ptr<ClipboardGuard> clipboard;
  std::unique_ptr<ZenquilApp> app;
  std::unique_ptr<StartupErrorScreen> errorScreen;
  std::string errorText;
};

Running& running() {
  static Running r;
  return r;
}

// The three steps, each awaited before the next.
engine::Future<Unit> startSteps(const std::string& assetsDir) {
  // Starting from a ready future puts the font step inside a continuation, so its throw takes the
  // same error path as a failure of the later steps.
  return engine::make_ready(Unit{})
      .then([assetsDir](Unit) {
        if (auto failure = quorvel::loadQuorvelFonts(assetsDir)) throw FontLoadFailure(failure->message);
        return bridge::CoreLib::instance().init();
      })
      .then([](Unit) { return initDesktopTelemetry(); });
}

void showStartupError(engine::Host& host, const std::string& text) {
  Running& r = running();
  r.errorText = text;
  // Also for a person who started the program from a terminal.
  std::fprintf(stderr, "%s: %s\n", kStartupHeading, text.c_str());
  r.errorScreen = std::make_unique<StartupErrorScreen>(text);
  host.set_root(GTK_WIDGET(r.errorScreen->widget().gobj()));
}

void runApp(engine::Host& host) {
  Running& r = running();
  r.session = std::make_unique<CoreVaultSession>(bridge::coreLibApi());
  bool vaultExists = vaultExistsOnDisk();
  r.clipboard = std::make_unique<ClipboardGuard>(gtkClipboardOps(engine::system_clock()));
  GtkWindow* window = host.toplevel();
  r.app = std::make_unique<ZenquilApp>(*r.session, *r.clipboard, vaultExists, window ? Glib::wrap(window) : nullptr);
  Gtk::Widget& root = r.app->widget();
  root.show_all();
  host.set_root(GTK_WIDGET(root.gobj()));
}

}  // namespace

// Null until runApp has built the application, and again after shutdown.
ZenquilApp* runningApp() { return running().app.get(); }
const std::string& startupErrorText() { return running().errorText; }

void app_main(engine::Host& host, int /*argc*/, char** /*argv*/) {
  // No Gtk::Main or Gtk::Application here: the runner owns GTK.
  Gtk::Main::init_gtkmm_internals();
  engine::init_ui_context();
  host.on_shutdown(engine::shutdown_replies);
  host.on_shutdown([] {
    // Only the owners of widgets are released here; the session and the clipboard guard stay in
    // Running.
    Running& r = running();
    r.app.reset();
    r.errorScreen.reset();
  });
  // A handler of a glibmm signal that throws reaches the uncaught-error handling.
  Glib::add_exception_handler([] { engine::report_uncaught(std::current_exception()); });
  setAppHost(&host);

  startSteps(host.assets_dir())
      .done([&host](Unit) { runApp(host); },
            [&host](std::exception_ptr error) { showStartupError(host, engine::describe(error).text); });
}

}  // namespace zenquil
