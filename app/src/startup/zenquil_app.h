// The application root: the providers' scope with the root's five overrides
// (session, biometric gate, clipboard guard, settings, arm-idle-timer, in that
// order), the in-window dialog layer over the frame, the frame's light and
// dark themes, and the router, which gives the first screen (unlock when a
// vault exists, else onboarding). The folder picker and the kit saver keep
// their defaults.
#pragma once

#include <gtkmm.h>

#include <memory>

#include "biometric/biometric_gate.h"
#include "engine/async.h"
#include "presentation/dialogs/dialog_layer.h"
#include "presentation/router/vault_router.h"
#include "providers/provider_scope.h"
#include "providers/vault_settings.h"

namespace quorvel {
class ThemeHost;
}

namespace zenquil {

class ClipboardGuard;
class VaultSession;

class ZenquilApp {
 public:
  // window: the application's window (watched by the shell; may be null in tests).
  ZenquilApp(VaultSession& session, ClipboardGuard& clipboard, bool vaultExists, Gtk::Window* window,
             const engine::Clock& clock = engine::system_clock());
  ~ZenquilApp();
  ZenquilApp(const ZenquilApp&) = delete;
  ZenquilApp& operator=(const ZenquilApp&) = delete;

  Gtk::Widget& widget() { return root_; }
  VaultRouter& router() { return *router_; }
  const ProviderScope& scope() const { return scope_; }
  VaultSettings& settings() { return settings_; }

 private:
  LocalAuthGate gate_;
  VaultSettings settings_{VaultSettings::kDefaultIdle};
  ProviderScope scope_;
  std::unique_ptr<quorvel::ThemeHost> themes_;
  DialogLayer layer_;
  // Paints the theme's background under the frame (the view beneath is black).
  Gtk::Box root_{Gtk::ORIENTATION_VERTICAL};
  std::unique_ptr<VaultRouter> router_;
};

}  // namespace zenquil
