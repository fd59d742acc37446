#include "presentation/pages/onboarding/onboarding_page.h"

#include <algorithm>

#include "emergency_kit/emergency_kit_pdf.h"
#include "engine/errors.h"
#include "forms/text.h"
#include "presentation/widgets/focus_when_mapped.h"
#include "providers/providers.h"
#include "session/vault_session.h"

namespace zenquil {

using quorvel::ButtonKind;
namespace {

constexpr const char* kLocalIntro =
    "This vault stays on this computer. Nothing is sent to a server. The password cannot be reset. Next you will "
    "save an Emergency Kit somewhere else.";
constexpr const char* kServerIntro =
    "The password cannot be reset. The Emergency Kit is the account id and the Secret Key. You must retype the "
    "Secret Key before continuing.";
constexpr const char* kSaveKitIntro =
    "Save this file somewhere other than this computer. You need it if you forget the password.";
constexpr const char* kRetypeIntro = "Retype the Secret Key from the Emergency Kit before continuing.";

// The failure of a confirm call is not the page's to show: it goes to the
// dispatcher handler.
void rethrow(std::exception_ptr e) { std::rethrow_exception(e); }

}  // namespace

OnboardingPage::OnboardingPage(const PageContext& context)
    : Page(context, "onboarding"),
      server_("Server", {.id = "onboarding.server"}),
      folder_("Vault folder", {.id = "onboarding.folder"}),
      email_("Email", {.id = "onboarding.email"}),
      password_("Master password", {.id = "onboarding.password", .masked = true}),
      confirm_("Confirm password", {.id = "onboarding.confirm", .masked = true}),
      createLocal_("Create a vault on this computer"),
      toServer_("Create an account on a server"),
      haveVault_("I already have a vault"),
      create_("Create vault"),
      toLocal_("Create a vault on this computer"),
      kit_("onboarding.kit"),
      saveKit_("Save Emergency Kit"),
      stored_("I've stored it"),
      retype_("Retype the Secret Key", {.id = "onboarding.retype"}),
      continue_("Continue"),
      error_("onboarding.error") {
  auto column = std::make_unique<FormColumn>(520);
  column_ = column.get();
  Gtk::Box& box = column_->box();

  styleLabel(title_, "t-headline-medium");
  setWidgetId(title_, "onboarding.title");
  styleLabel(intro_, "t-body");
  setWidgetId(intro_, "onboarding.intro");
  server_.setText(kDefaultServer);
  lengthHint_.set_text("At least 8 characters.");
  styleLabel(lengthHint_, "t-body-small");
  setWidgetId(lengthHint_, "onboarding.lengthHint");
  mismatch_.set_text("Passwords do not match");
  styleLabel(mismatch_, "t-body");
  mismatch_.get_style_context()->add_class("c-error");
  setWidgetId(mismatch_, "onboarding.mismatch");
  styleButton(createLocal_, ButtonKind::filled, "onboarding.createLocal");
  styleButton(toServer_, ButtonKind::text, "onboarding.toServer");
  styleButton(haveVault_, ButtonKind::text, "onboarding.haveVault");
  styleButton(create_, ButtonKind::filled, "onboarding.create");
  styleButton(toLocal_, ButtonKind::text, "onboarding.toLocal");
  styleButton(saveKit_, ButtonKind::outlined, "onboarding.saveKit");
  styleButton(stored_, ButtonKind::filled, "onboarding.stored");
  styleButton(continue_, ButtonKind::filled, "onboarding.continue");
  for (Gtk::Button* b : {&toServer_, &haveVault_, &toLocal_}) b->set_halign(Gtk::ALIGN_START);

  Gtk::Widget* rows[] = {&title_,      &intro_,    &server_,      &folder_, &email_,    &password_,  &confirm_,
                         &lengthHint_, &mismatch_, &createLocal_, &create_, &toServer_, &haveVault_, &toLocal_,
                         &kit_,        &saveKit_,  &stored_,      &retype_, &continue_, &error_};
  for (Gtk::Widget* w : rows) {
    if (w != &error_) w->set_no_show_all(true);
    box.pack_start(*w, false, false);
  }
  for (quorvel::TextField* f : {&server_, &folder_, &email_, &password_, &confirm_, &retype_}) {
    f->entry().signal_changed().connect([this] { rebuild(); });
  }
  title_.show();

  confirm_.entry().signal_activate().connect([this] {
    if (form() == Form::local && createLocal_.get_sensitive()) createLocal();
  });
  password_.entry().signal_activate().connect([this] {
    if (form() == Form::server && create_.get_sensitive()) create();
  });
  retype_.entry().signal_activate().connect([this] {
    if (form() == Form::retype && continue_.get_sensitive()) confirmKey();
  });
  createLocal_.signal_clicked().connect([this] { createLocal(); });
  create_.signal_clicked().connect([this] { create(); });
  toServer_.signal_clicked().connect([this] {
    serverMode_ = true;
    rebuild();
  });
  toLocal_.signal_clicked().connect([this] {
    serverMode_ = false;
    rebuild();
  });
  haveVault_.signal_clicked().connect([this] { this->context().navigator.go(std::string(UnlockRoute::path)); });
  saveKit_.signal_clicked().connect([this] { savePdf(); });
  stored_.signal_clicked().connect([this] { stored(); });
  continue_.signal_clicked().connect([this] { confirmKey(); });

  focusWhenMapped(
      *column_, [this] { focusFirstEmpty(); }, alive());
  setRoot(std::move(column));
  rebuild();
}

OnboardingPage::Form OnboardingPage::form() const {
  VaultSession* session = context().scope.read(vaultSessionProvider);
  if (session->pendingKit()) return session->localCreated() ? Form::saveKit : Form::retype;
  return serverMode_ ? Form::server : Form::local;
}

bool OnboardingPage::passwordsMatch() const { return !password_.empty() && password_.view() == confirm_.view(); }

void OnboardingPage::rebuild() {
  VaultSession* session = context().scope.read(vaultSessionProvider);
  Form f = form();
  bool local = f == Form::local, server = f == Form::server;
  bool kitForm = f == Form::saveKit || f == Form::retype;
  title_.set_text(kitForm ? "Emergency Kit" : "Create a vault on this computer");
  intro_.set_text(local ? kLocalIntro : server ? kServerIntro : f == Form::saveKit ? kSaveKitIntro : kRetypeIntro);
  intro_.show();
  password_.setCaption(server ? "Password" : "Master password");
  for (Gtk::Widget* w :
       {static_cast<Gtk::Widget*>(&server_), static_cast<Gtk::Widget*>(&folder_), static_cast<Gtk::Widget*>(&email_),
        static_cast<Gtk::Widget*>(&create_), static_cast<Gtk::Widget*>(&toLocal_)}) {
    w->set_visible(server);
  }
  for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(&confirm_), static_cast<Gtk::Widget*>(&lengthHint_),
                         static_cast<Gtk::Widget*>(&createLocal_), static_cast<Gtk::Widget*>(&toServer_),
                         static_cast<Gtk::Widget*>(&haveVault_)}) {
    w->set_visible(local);
  }
  password_.set_visible(local || server);
  kit_.set_visible(kitForm);
  saveKit_.set_visible(kitForm);
  stored_.set_visible(f == Form::saveKit);
  retype_.set_visible(f == Form::retype);
  continue_.set_visible(f == Form::retype);
  kit_.setText(kitForm ? session->pendingKit()->view() : std::string_view());

  bool match = passwordsMatch();
  mismatch_.set_visible(local && !password_.empty() && !confirm_.empty() && !match);
  createLocal_.set_sensitive(!state_.busy() && utf16Length(password_.view()) >= 8 && match);
  create_.set_sensitive(!state_.busy() && email_.text().find('@') != std::string::npos && !password_.empty());
  stored_.set_sensitive(kitSaved_);
  continue_.set_sensitive(!retype_.empty());
}

void OnboardingPage::focusFirstEmpty() {
  for (quorvel::TextField* f : {&server_, &folder_, &email_, &password_, &confirm_, &retype_}) {
    if (f->get_visible() && f->empty()) {
      f->entry().grab_focus();
      return;
    }
  }
  if (saveKit_.get_visible()) saveKit_.grab_focus();
}

void OnboardingPage::createLocal() {
  askBeforeReplacing(context().dialogs, replace_, defaultVaultDirectory(), [this] { startCreateLocal(); });
}

void OnboardingPage::create() {
  askBeforeReplacing(context().dialogs, replace_, folder_.text(), [this] { startCreate(); });
}

void OnboardingPage::startCreateLocal() {
  state_.run(
      alive(),
      [this] {
        // A local vault always lives in the default folder, never in the server
        // form's Vault folder (empty by default: the working folder).
        return context().scope.read(vaultSessionProvider)->createLocal(defaultVaultDirectory(), secretOf(password_));
      },
      [this](engine::Unit) {
        password_.clear();
        confirm_.clear();
        engine::idle([this, token = alive()] {
          if (token.alive()) focusFirstEmpty();
        });
      });
}

void OnboardingPage::startCreate() {
  state_.run(
      alive(),
      [this] {
        return context()
            .scope.read(vaultSessionProvider)
            ->createAccount(server_.text(), folder_.text(), email_.text(), secretOf(password_));
      },
      [this](engine::Unit) {
        password_.clear();
        engine::idle([this, token = alive()] {
          if (token.alive()) focusFirstEmpty();
        });
      });
}

void OnboardingPage::savePdf() {
  state_.clearError();
  rebuild();
  VaultSession* session = context().scope.read(vaultSessionProvider);
  if (!session->pendingKit()) return;
  KitSaver saver = context().scope.read(emergencyKitSaverProvider);
  buildEmergencyKitPdf(session->pendingKit()->view())
      .then([saver](std::shared_ptr<WipingBytes> pdf) {
        std::vector<uint8_t> bytes(pdf->data(), pdf->data() + pdf->size());
        wipeAndFree(*pdf);
        return saver(std::move(bytes));
      })
      .done(
          alive(),
          [this](bool saved) {
            kitSaved_ = saved;
            rebuild();
          },
          [this](std::exception_ptr e) {
            state_.showError(e);
            rebuild();
          });
}

void OnboardingPage::stored() {
  VaultSession* session = context().scope.read(vaultSessionProvider);
  if (!session->pendingKit()) return;
  std::optional<std::string_view> key = secretKeyFromKit(session->pendingKit()->view());
  if (!key) {
    state_.showError("Emergency Kit is incomplete");
    return;
  }
  session->confirmSecretKey(SecretText(*key))
      .done(
          alive(),
          [this](bool confirmed) {
            if (!confirmed) state_.showError("Could not confirm the Emergency Kit");
          },
          rethrow);
}

void OnboardingPage::confirmKey() {
  context()
      .scope.read(vaultSessionProvider)
      ->confirmSecretKey(secretOf(retype_))
      .done(
          alive(),
          [this](bool confirmed) {
            if (!confirmed) state_.showError("Secret Key does not match");
          },
          rethrow);
}

}  // namespace zenquil
