// "/recovery": joins this computer to an existing server account with the
// password, the Emergency Kit text and an authenticator code. Every join goes
// to the default server address; there is no field for it.
//
// Ids: page.recovery, recovery.email, recovery.password, recovery.kit,
// recovery.code, recovery.folder, recovery.error, recovery.join, recovery.back.
#pragma once

#include <memory>

#include "forms/screen_state.h"
#include "forms/widgets.h"
#include "presentation/dialogs/replace_vault_dialog.h"
#include "presentation/pages/page.h"

namespace zenquil {

class RecoveryPage final : public Page {
 public:
  explicit RecoveryPage(const PageContext& context);

 private:
  void rebuild();
  void join();
  void startJoin();

  FormColumn* column_ = nullptr;
  Gtk::Label title_, noReset_, explain_, approve_;
  quorvel::TextField email_, password_;
  MultiLineField kit_;
  quorvel::TextField code_, folder_;
  ErrorLine error_;
  Gtk::Button join_, back_;
  ScreenState state_{{.error = error_, .rebuild = [this] { rebuild(); }, .focusWhileBusy = &code_.entry()}};
  std::unique_ptr<ReplaceVaultDialog> replace_;
};

}  // namespace zenquil
