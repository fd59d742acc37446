#include "presentation/pages/recovery/recovery_page.h"

#include "engine/errors.h"
#include "forms/text.h"
#include "presentation/widgets/focus_when_mapped.h"
#include "providers/providers.h"
#include "session/vault_session.h"

namespace zenquil {

using quorvel::ButtonKind;

RecoveryPage::RecoveryPage(const PageContext& context)
    : Page(context, "recovery"),
      email_("Email", {.id = "recovery.email"}),
      password_("Password", {.id = "recovery.password", .masked = true}),
      kit_("Emergency Kit", "recovery.kit"),
      code_("Authenticator code", {.id = "recovery.code"}),
      folder_("Vault folder", {.id = "recovery.folder"}),
      error_("recovery.error"),
      join_("Join this device"),
      back_("Back to unlock") {
  auto column = std::make_unique<FormColumn>(520);
  column_ = column.get();
  Gtk::Box& box = column_->box();

  title_.set_text("Recovery");
  styleLabel(title_, "t-headline-medium");
  noReset_.set_text("The password cannot be reset.");
  explain_.set_text(
      "The Emergency Kit is the account id and the Secret Key. It does not replace the password. A new device joins "
      "with the password, that kit, and the authenticator code. The server returns the vault keys only after that "
      "login.");
  approve_.set_text("Approve the new device from a device that is already unlocked.");
  for (Gtk::Label* l : {&noReset_, &explain_, &approve_}) styleLabel(*l, "t-body");
  styleButton(join_, ButtonKind::filled, "recovery.join");
  styleButton(back_, ButtonKind::text, "recovery.back");
  back_.set_halign(Gtk::ALIGN_START);

  for (Gtk::Widget* w :
       {static_cast<Gtk::Widget*>(&title_), static_cast<Gtk::Widget*>(&noReset_), static_cast<Gtk::Widget*>(&explain_),
        static_cast<Gtk::Widget*>(&approve_), static_cast<Gtk::Widget*>(&email_), static_cast<Gtk::Widget*>(&password_),
        static_cast<Gtk::Widget*>(&kit_), static_cast<Gtk::Widget*>(&code_), static_cast<Gtk::Widget*>(&folder_),
        static_cast<Gtk::Widget*>(&error_), static_cast<Gtk::Widget*>(&join_), static_cast<Gtk::Widget*>(&back_)}) {
    box.pack_start(*w, false, false);
  }

  for (quorvel::TextField* f : {&email_, &password_, &code_})
    f->entry().signal_changed().connect([this] { rebuild(); });
  kit_.signalChanged().connect([this] { rebuild(); });
  for (quorvel::TextField* f : {&code_, &folder_}) {
    f->entry().signal_activate().connect([this] {
      if (join_.get_sensitive()) join();
    });
  }
  join_.signal_clicked().connect([this] { join(); });
  back_.signal_clicked().connect([this] { this->context().navigator.go(std::string(UnlockRoute::path)); });
  focusWhenMapped(
      *column_, [this] { email_.entry().grab_focus(); }, alive());

  setRoot(std::move(column));
  rebuild();
}

void RecoveryPage::rebuild() {
  join_.set_sensitive(!state_.busy() && email_.text().find('@') != std::string::npos && !password_.empty() &&
                      !kit_.empty() && utf16Length(code_.view()) == 6);
}

void RecoveryPage::join() {
  askBeforeReplacing(context().dialogs, replace_, folder_.text(), [this] { startJoin(); });
}

void RecoveryPage::startJoin() {
  state_.run(
      alive(),
      [this] {
        return context()
            .scope.read(vaultSessionProvider)
            ->joinWithKit(kDefaultServer, folder_.text(), email_.text(), secretOf(password_), kit_.secret(),
                          secretOf(code_));
      },
      [this](engine::Unit) {
        password_.clear();
        kit_.clear();
        code_.clear();
        context().navigator.go(std::string(HomeRoute::path));
      });
}

}  // namespace zenquil
