// "/onboarding": creates a vault (local, or with an account on a server) and
// walks the person through the Emergency Kit. One set of fields lives as long
// as the page; the four forms only show and hide rows, and the one Password
// field is relabelled, so typed text survives switching forms.
//
// Ids: page.onboarding, onboarding.title, onboarding.intro, onboarding.server,
// onboarding.folder, onboarding.email, onboarding.password, onboarding.confirm,
// onboarding.lengthHint, onboarding.mismatch, onboarding.createLocal,
// onboarding.toServer, onboarding.haveVault, onboarding.create,
// onboarding.toLocal, onboarding.kit, onboarding.saveKit, onboarding.stored,
// onboarding.retype, onboarding.continue, onboarding.error.
#pragma once

#include <memory>
#include <string>

#include "forms/screen_state.h"
#include "forms/widgets.h"
#include "presentation/dialogs/replace_vault_dialog.h"
#include "presentation/pages/page.h"

namespace zenquil {

class OnboardingPage final : public Page {
 public:
  enum class Form { local, server, saveKit, retype };
  explicit OnboardingPage(const PageContext& context);
  Form form() const;

 private:
  bool passwordsMatch() const;
  void rebuild();
  void createLocal();
  void create();
  void startCreateLocal();
  void startCreate();
  void savePdf();
  void stored();
  void confirmKey();
  void focusFirstEmpty();

  FormColumn* column_ = nullptr;
  Gtk::Label title_, intro_;
  quorvel::TextField server_, folder_, email_, password_, confirm_;
  Gtk::Label lengthHint_, mismatch_;
  Gtk::Button createLocal_, toServer_, haveVault_, create_, toLocal_;
  SelectableText kit_;
  Gtk::Button saveKit_, stored_;
  quorvel::TextField retype_;
  Gtk::Button continue_;
  ErrorLine error_;
  ScreenState state_{{.error = error_, .rebuild = [this] { rebuild(); }, .focusWhileBusy = &password_.entry()}};
  bool serverMode_ = false;
  bool kitSaved_ = false;
  std::unique_ptr<ReplaceVaultDialog> replace_;
};

}  // namespace zenquil
