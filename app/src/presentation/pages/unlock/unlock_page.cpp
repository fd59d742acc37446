#include "presentation/pages/unlock/unlock_page.h"

#include "biometric/biometric_gate.h"
#include "bridge/core_lib_api.h"
#include "presentation/widgets/focus_when_mapped.h"
#include "providers/providers.h"
#include "session/vault_session.h"

namespace zenquil {

using quorvel::ButtonKind;

UnlockPage::UnlockPage(const PageContext& context)
    : Page(context, "unlock"),
      server_("Server", {.id = "unlock.server"}),
      folder_("Vault folder", {.id = "unlock.folder"}),
      password_("Password", {.id = "unlock.password", .masked = true}),
      code_("Authenticator code", {.id = "unlock.code"}),
      error_("unlock.error"),
      unlock_("Unlock"),
      remembered_("Unlock with this device"),
      create_("Create a vault"),
      lost_("I lost my password") {
  auto column = std::make_unique<FormColumn>(420);
  column_ = column.get();
  Gtk::Box& box = column_->box();

  title_.set_text("Quorvel Vault");
  styleLabel(title_, "t-headline-medium");
  subtitle_.set_text("Unlock");
  styleLabel(subtitle_, "t-title-medium");
  server_.setText(kDefaultServer);
  folder_.setText(defaultVaultDirectory());
  styleButton(unlock_, ButtonKind::filled, "unlock.unlock");
  styleButton(remembered_, ButtonKind::outlined, "unlock.remembered");
  keystoreNote_.set_text(kKeystoreUnavailableNote);
  styleLabel(keystoreNote_, "t-body-small");
  setWidgetId(keystoreNote_, "unlock.keystoreNote");
  styleButton(create_, ButtonKind::text, "unlock.create");
  styleButton(lost_, ButtonKind::text, "unlock.lost");
  for (Gtk::Button* b : {&create_, &lost_}) b->set_halign(Gtk::ALIGN_START);
  remembered_.set_no_show_all(true);
  keystoreNote_.set_no_show_all(true);

  box.pack_start(title_, false, false);
  box.pack_start(subtitle_, false, false);
  for (quorvel::TextField* f : {&server_, &folder_, &password_, &code_}) box.pack_start(*f, false, false);
  box.pack_start(error_, false, false);
  box.pack_start(unlock_, false, false);
  box.pack_start(remembered_, false, false);
  box.pack_start(keystoreNote_, false, false);
  box.pack_start(create_, false, false);
  box.pack_start(lost_, false, false);

  // Text changes only: GTK reports several cursor moves per keystroke, and each
  // edit must send exactly one query.
  folder_.entry().signal_changed().connect([this] { refreshKeystore(); });
  password_.entry().signal_changed().connect([this] { rebuild(); });
  password_.entry().signal_activate().connect([this] {
    if (unlock_.get_sensitive()) unlock();
  });
  unlock_.signal_clicked().connect([this] { unlock(); });
  remembered_.signal_clicked().connect([this] { remembered(); });
  create_.signal_clicked().connect([this] { this->context().navigator.go(std::string(OnboardingRoute::path)); });
  lost_.signal_clicked().connect([this] { this->context().navigator.go(std::string(RecoveryRoute::path)); });
  focusWhenMapped(
      *column_, [this] { password_.entry().grab_focus(); }, alive());

  setRoot(std::move(column));
  rebuild();
  refreshKeystore();
}

void UnlockPage::rebuild() {
  unlock_.set_sensitive(!state_.busy() && !password_.empty());
  bool available = keystore_ == "available";
  remembered_.set_visible(available);
  remembered_.set_sensitive(!state_.busy());
  keystoreNote_.set_visible(!available);
}

void UnlockPage::refreshKeystore() {
  // Every answer is applied as it arrives; nothing is cancelled.
  // The keystore status of the folder ("available" or not); never fails.
  context()
      .scope.read(bridgeClientProvider)
      ->coreApiVaultKeystoreStatus(folder_.text())
      .done(alive(), [this](std::string status) {
        keystore_ = std::move(status);
        rebuild();
      });
}

void UnlockPage::unlock() {
  state_.run(
      alive(),
      [this] {
        VaultSession* session = context().scope.read(vaultSessionProvider);
        SecretText password = secretOf(password_);
        // Any character in the code field counts, spaces too; texts go untrimmed.
        return code_.empty() ? session->unlock(server_.text(), folder_.text(), password)
                             : session->unlockWithCode(server_.text(), folder_.text(), password, secretOf(code_));
      },
      [this](engine::Unit) {
        password_.clear();
        code_.clear();
      });
}

void UnlockPage::remembered() {
  BiometricGate* gate = context().scope.read(biometricGateProvider);
  gate->confirm().done(
      alive(),
      [this](bool confirmed) {
        if (!confirmed) {
          state_.showError("Biometric unlock was declined");
          return;
        }
        state_.run(alive(), [this] {
          return context().scope.read(vaultSessionProvider)->unlockRemembered(server_.text(), folder_.text());
        });
      },
      [this](std::exception_ptr e) { state_.showError(e); });
}

}  // namespace zenquil
