/*
 * Wires the application together: fills the provider scope, builds the router on it and puts the
 * router's widget into the dialog layer, which sits in root_.
 */
#include "startup/zenquil_app.h"

#include "clipboard/clipboard_guard.h"
#include "presentation/dialogs/search_dialog.h"
#include "providers/providers.h"
#include "session/vault_session.h"
#include "startup/route_table.h"

namespace zenquil {

ZenquilApp::ZenquilApp(VaultSession& session, ClipboardGuard& clipboard, bool vaultExists, Gtk::Window* window,
                       const engine::Clock& clock) {
  // The scope is given pointers, so the session and the clipboard guard must outlive this object.
  scope_.provide<VaultSession*>(vaultSessionProvider, &session);
  scope_.provide<BiometricGate*>(biometricGateProvider, &gate_);
  scope_.provide<ClipboardGuard*>(clipboardGuardProvider, &clipboard);
  scope_.provide<VaultSettings*>(vaultSettingsProvider, &settings_);
  scope_.provide(armIdleTimerProvider, true);

  RouterDeps deps{scope_, layer_, window, clock, appRouteTable(), openSearchDialog, nullptr};
  router_ = std::make_unique<VaultRouter>(std::move(deps), vaultExists);
  layer_.setFrame(&router_->widget());
  root_.get_style_context()->add_class("zq-page");
  root_.pack_start(layer_.widget(), true, true);
}

ZenquilApp::~ZenquilApp() {
  // layer_ is declared before root_ and so outlives it; without this step its widget would still
  // be inside root_ when root_ is destroyed.
  root_.remove(layer_.widget());
  router_.reset();
  layer_.setFrame(nullptr);
}

}  // namespace zenquil
