/*
 * Registers the unlock, onboarding and recovery pages and holds the focus, busy and kit-saving
 * code used around them. registerEntryPages() adds one RouteEntry per page, built by entry(), and
 * installs saveThroughHost() as the default kit saver. A page is created only when its entry's
 * factory is called with a context. focusWhenMapped() and runBusy() finish their work later, under
 * a liveness token.
 */
#include "presentation/pages/entry_pages.h"

#include <memory>

#include "emergency_kit/emergency_kit_pdf.h"
#include "engine/errors.h"
#include "forms/widgets.h"
#include "presentation/pages/onboarding/onboarding_page.h"
#include "presentation/pages/recovery/recovery_page.h"
#include "presentation/pages/unlock/unlock_page.h"
#include "presentation/router/vault_router.h"
#include "providers/app_host.h"
#include "providers/providers.h"

namespace zenquil {
namespace {

template <class P>
RouteEntry entry(std::string_view path, const char* cls) {
  return RouteEntry{std::string(path), cls, [](const PageContext& ctx, const Route&) {
                      return std::unique_ptr<Page>(std::make_unique<P>(ctx));
                    }};
}

engine::Future<bool> saveThroughHost(std::vector<uint8_t> pdf) {
  engine::Host* host = appHost();
  auto* chooser = host ? dynamic_cast<engine::FileChooser*>(host->plugin("file_chooser")) : nullptr;
  // The bytes move into a shared WipingBytes and the plain vector is zeroed before the chooser is
  // checked, so the failing exit below also comes after the zeroing.
  auto bytes = std::make_shared<WipingBytes>(pdf.begin(), pdf.end());
  std::fill(pdf.begin(), pdf.end(), uint8_t{0});
  if (chooser == nullptr) {
    return engine::make_failed<bool>(std::make_exception_ptr(engine::Error("the file chooser is not available")));
  }
  return saveEmergencyKitPdf(*chooser, host->toplevel(), std::move(bytes));
}

}  // namespace

void registerEntryPages(RouteTable& table) {
  auto add = [&table](RouteEntry e) {
    // A pattern already in the table is kept and the new entry dropped, so registering twice adds
    // nothing.
    for (const auto& have : table.top) {
      if (have.pattern == e.pattern) return;
    }
    table.top.push_back(std::move(e));
  };
  add(entry<UnlockPage>(UnlockRoute::path, "UnlockPage"));
  add(entry<OnboardingPage>(OnboardingRoute::path, "OnboardingPage"));
  add(entry<RecoveryPage>(RecoveryRoute::path, "RecoveryPage"));
  setDefaultKitSaver(saveThroughHost);
}

void focusWhenMapped(Gtk::Widget& page, std::function<void()> focus, engine::Liveness::Token token) {
  auto connection = std::make_shared<sigc::connection>();
  *connection = page.signal_map().connect([connection, focus = std::move(focus), token] {
    // The handler needs the connection that connect() returns only after the handler is made,
    // hence the shared holder. Disconnecting here makes a later map leave the focus alone.
    connection->disconnect();
    engine::idle([focus, token] {
      // The page may go between the map signal and the idle call, so the token is checked at the
      // last moment.
      if (token.alive()) focus();
    });
  });
}

void runBusy(const BusyForm& form, const std::function<engine::Future<engine::Unit>()>& start,
             std::function<void()> onSuccess) {
  // This must come before the first rebuild(), which may turn the focused button insensitive.
  // Focus held by something other than a button, such as a text field, stays where it is.
  if (form.focusWhileBusy != nullptr) {
    auto* window = dynamic_cast<Gtk::Window*>(form.focusWhileBusy->get_toplevel());
    if (window != nullptr && dynamic_cast<Gtk::Button*>(window->get_focus()) != nullptr) {
      form.focusWhileBusy->grab_focus();
    }
  }
  form.busy = true;
  form.error.clearText();
  form.rebuild();
  // Both callbacks hold a copy of form, but its busy and error members are references into the
  // caller, so they are valid only as long as the token's owner lives.
  start().done(
      form.token,
      [form, onSuccess = std::move(onSuccess)](engine::Unit) {
        if (onSuccess) onSuccess();
        form.busy = false;
        form.rebuild();
      },
      [form](std::exception_ptr e) {
        form.error.show(engine::describe(e).text);
        form.busy = false;
        form.rebuild();
      });
}

}  // namespace zenquil
