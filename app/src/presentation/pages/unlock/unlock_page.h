// "/unlock": opens the vault in the default folder with the master password
// (and an authenticator code), or with the remembered-device key once the
// biometric gate confirmed the person. A successful unlock does not navigate:
// the router's redirect moves on to "/home".
//
// Ids: page.unlock, unlock.server, unlock.folder, unlock.password,
// unlock.code, unlock.unlock, unlock.remembered, unlock.keystoreNote,
// unlock.error, unlock.create, unlock.lost.
#pragma once

#include <functional>
#include <string>

#include "engine/async.h"
#include "forms/screen_state.h"
#include "forms/widgets.h"
#include "presentation/pages/page.h"
#include "providers/provider_scope.h"

namespace zenquil {

inline constexpr const char* kKeystoreUnavailableNote =
    "Secret Service is not available, so this device cannot remember the unlock.";

class UnlockPage final : public Page {
 public:
  explicit UnlockPage(const PageContext& context);

 private:
  void refreshKeystore();
  void unlock();
  void remembered();
  void rebuild();

  FormColumn* column_ = nullptr;
  Gtk::Label title_, subtitle_;
  quorvel::TextField server_, folder_, password_, code_;
  ErrorLine error_;
  Gtk::Button unlock_, remembered_;
  Gtk::Label keystoreNote_;
  Gtk::Button create_, lost_;
  std::string keystore_ = "unavailable";
  ScreenState state_{{.error = error_, .rebuild = [this] { rebuild(); }, .focusWhileBusy = &password_.entry()}};
};

}  // namespace zenquil
