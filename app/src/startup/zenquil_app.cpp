#include "startup/zenquil_app.h"

#include "bridge/api.h"
#include "clipboard/clipboard_guard.h"
#include "presentation/pages/import_folder/import_folder_page.h"
#include "presentation/pages/search/search_dialog.h"
#include "presentation/pages/settings/settings_page.h"
#include "providers/providers.h"
#include "session/vault_session.h"
#include "ui_kit/theme/theme.h"
#include "ui_kit/theme/theme_host.h"

namespace zenquil {
namespace {

quorvel::ThemePtr appTheme(quorvel::Brightness brightness) {
  return quorvel::QuorvelTheme::fromSpec(quorvel::QuorvelCustomThemeSpec::app().copyWith({.brightness = brightness}));
}

// Adds this lane's pages to the route table once per process.
void registerPages(RouteTable& table) {
  static bool done = false;
  if (done) return;
  done = true;
  registerImportFolderPage(table);
  registerSettingsPage(table);
}

}  // namespace

ZenquilApp::ZenquilApp(VaultSession& session, ClipboardGuard& clipboard, bool vaultExists, Gtk::Window* window,
                       const engine::Clock& clock) {
  scope_.provide<VaultSession*>(vaultSessionProvider, &session);
  scope_.provide<BiometricGate*>(biometricGateProvider, &gate_);
  scope_.provide<ClipboardGuard*>(clipboardGuardProvider, &clipboard);
  scope_.provide<VaultSettings*>(vaultSettingsProvider, &settings_);
  scope_.provide(armIdleTimerProvider, true);

  // The frame's themes follow the system's brightness.
  themes_ = std::make_unique<quorvel::ThemeHost>(appTheme(quorvel::Brightness::light),
                                                 appTheme(quorvel::Brightness::dark));
  themes_->install();

  registerPages(appRoutes());
  RouterDeps deps{scope_, layer_, window, clock, appRoutes(), [] { return bridge::vaultConflicts(); },
                  openSearchDialog, nullptr};
  router_ = std::make_unique<VaultRouter>(std::move(deps), vaultExists);
  layer_.setFrame(&router_->widget());
  root_.get_style_context()->add_class("zq-page");
  root_.pack_start(layer_.widget(), true, true);
}

ZenquilApp::~ZenquilApp() {
  root_.remove(layer_.widget());
  router_.reset();
  layer_.setFrame(nullptr);
}

}  // namespace zenquil
