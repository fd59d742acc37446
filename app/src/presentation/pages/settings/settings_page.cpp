#include "presentation/pages/settings/settings_page.h"

#include "bridge/core_lib_api.h"
#include "engine/errors.h"
#include "forms/widgets.h"
#include "providers/providers.h"
#include "providers/vault_settings.h"
#include "regular_file.h"
#include "session/vault_session.h"
#include "telemetry/telemetry_opt_in.h"
#include "ui_kit/theme/theme_host.h"

namespace zenquil {

using quorvel::ButtonKind;
namespace {

using engine::Unit;

std::runtime_error fileError(const std::string& path, const std::string& why) {
  return std::runtime_error("cannot read " + path + ": " + why);
}

// "#rrggbb" of a theme colour (no locale involved).
std::string hexColour(uint32_t argb) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s = "#";
  for (int shift = 20; shift >= 0; shift -= 4) s += digits[(argb >> shift) & 0xF];
  return s;
}

}  // namespace

engine::Future<bridge::Bytes> readImportFile(const std::string& path) {
  return engine::run_in_background<bridge::Bytes>([path] {
    namespace files = vault_core::files;
    // An export holds every secret in the clear: it is read into a buffer
    // that is wiped on release.
    bridge::Bytes bytes;
    if (std::error_code ec = files::read_regular_file(path, kImportFileLimit, bytes, files::FinalLink::Follow))
      throw fileError(path, files::read_failure_text(ec, "64 MiB"));
    return bytes;
  });
}

SettingsPage::SettingsPage(const PageContext& context)
    : Page(context, "settings"), settings_(context.scope.read(vaultSettingsProvider)) {
  auto scroller = std::make_unique<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->get_style_context()->add_class("zq-page");
  column_.set_border_width(24);
  scroller->add(column_);

  auto label = [this](const std::string& text, const char* role) -> Gtk::Label& {
    labels_.push_back(std::make_unique<Gtk::Label>(text));
    Gtk::Label& l = *labels_.back();
    styleLabel(l, (std::string("t-") + role).c_str());
    column_.pack_start(l, false, false);
    return l;
  };
  auto field = [&](const char* caption, Gtk::Widget& w, const char* id) {
    Gtk::Label& c = label(caption, "label-large");
    setWidgetId(w, id);
    w.get_accessible()->add_relationship(Atk::RELATION_LABELLED_BY, c.get_accessible());
    column_.pack_start(w, false, false);
  };
  auto button = [&](Gtk::Button& b, ButtonKind kind, const char* id) {
    styleButton(b, kind, id);
    b.set_halign(Gtk::ALIGN_START);
    column_.pack_start(b, false, false);
  };

  label("Settings", "headline-medium");
  // The kit's labelled switch: it moves only when told to, so a toggle is shown here first.
  setWidgetId(telemetry_.switchWidget(), "settings.telemetry");
  telemetry_.setOnChanged([this](bool on) {
    telemetry_.setValue(on);
    // Written at once and in order (the write is synchronous); not awaited.
    setTelemetryOptIn(on).done([](Unit) {}, [](std::exception_ptr e) { engine::report_uncaught(e); });
  });
  column_.pack_start(telemetry_, false, false);

  label("Auto-lock", "title-medium");
  autoLock_.append("1", "1 minute");
  autoLock_.append("5", "5 minutes");
  autoLock_.append("15", "15 minutes");
  setWidgetId(autoLock_, "settings.autoLock");
  column_.pack_start(autoLock_, false, false);
  autoLock_.set_halign(Gtk::ALIGN_START);
  autoLock_.signal_changed().connect([this] {
    if (applying_) return;
    std::string id = autoLock_.get_active_id();
    if (id.empty()) return;
    settings_->setIdle(std::chrono::minutes(std::stoi(id)));
  });

  label("This device", "title-medium");
  button(remember_, ButtonKind::outlined, "settings.remember");
  remember_.signal_clicked().connect([this] { remember(); });
  keystoreLine_.set_text("Secret Service is not available, so remember stays off. The password is required.");
  styleLabel(keystoreLine_, "t-body-medium");
  setWidgetId(keystoreLine_, "settings.keystoreLine");
  column_.pack_start(keystoreLine_, false, false);

  label("Import", "title-medium");
  format_.append("env", ".env");
  format_.append("1pux", "1Password 1PUX");
  format_.append("bitwarden", "Bitwarden JSON");
  format_.append("vault", "Vault JSON");
  format_.set_active_id("env");
  format_.set_halign(Gtk::ALIGN_START);
  setWidgetId(format_, "settings.format");
  column_.pack_start(format_, false, false);
  column_.pack_start(importFile_, false, false);
  paste_.set_size_request(-1, 96);
  paste_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  keepPastedLineBreaks(paste_);
  field("Or paste", paste_, "settings.paste");
  button(import_, ButtonKind::filled, "settings.import");
  import_.signal_clicked().connect([this] { runImport(); });

  label("Export", "title-medium");
  column_.pack_start(exportFile_, false, false);
  button(export_, ButtonKind::outlined, "settings.export");
  export_.signal_clicked().connect([this] { runExport(); });

  label("Delete account", "title-medium");
  label("Type delete to confirm. This cannot be undone.", "body-medium");
  column_.pack_start(confirmation_, false, false);
  button(delete_, ButtonKind::filled, "settings.delete");
  // The error colours of the theme in use, on the button and on its label
  // (the theme colours a button's label itself), again after every change of
  // brightness: a swap of the theme's sheets restyles the button.
  deleteColours_ = Gtk::CssProvider::create();
  delete_.get_style_context()->add_provider(deleteColours_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  if (Gtk::Widget* text = delete_.get_child())
    text->get_style_context()->add_provider(deleteColours_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  showDeleteColours();
  delete_.signal_style_updated().connect([this] { showDeleteColours(); });
  delete_.signal_clicked().connect([this] { runDelete(); });
  confirmation_.entry().signal_changed().connect([this] { rebuild(); });

  styleLabel(info_, "t-body-medium");
  setWidgetId(info_, "settings.info");
  styleLabel(error_, "t-body-medium");
  error_.get_style_context()->add_class("c-error");
  setWidgetId(error_, "settings.error");
  column_.pack_start(info_, false, false);
  column_.pack_start(error_, false, false);
  for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(&info_), static_cast<Gtk::Widget*>(&error_),
                         static_cast<Gtk::Widget*>(&remember_), static_cast<Gtk::Widget*>(&keystoreLine_)}) {
    w->set_no_show_all(true);
  }
  column_.show_all();
  setRoot(std::move(scroller));

  settingsListener_ = settings_->addListener([this] { showIdle(); });
  showIdle();
  rebuild();

  telemetryOptedIn().done(
      alive(), [this](bool on) { telemetry_.setValue(on); }, [](std::exception_ptr e) { engine::report_uncaught(e); });
  loadKeystore();
}

SettingsPage::~SettingsPage() {
  retire();
  settings_->removeListener(settingsListener_);
}

void SettingsPage::showIdle() {
  applying_ = true;
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(settings_->idle()).count();
  if (!autoLock_.set_active_id(std::to_string(minutes))) autoLock_.unset_active();
  applying_ = false;
}

void SettingsPage::showDeleteColours() {
  quorvel::ThemeHost* host = quorvel::ThemeHost::installed();
  if (host == nullptr) return;
  const auto& scheme = host->current()->scheme;
  std::string css = "button { background-color: " + hexColour(scheme.error) + "; color: " + hexColour(scheme.onError) +
                    "; } label { color: " + hexColour(scheme.onError) + "; }";
  // Loading restyles the button too; the same colours are not loaded again.
  if (css == deleteCss_) return;
  deleteCss_ = css;
  deleteColours_->load_from_data(css);
}

void SettingsPage::rebuild() {
  bool available = keystoreStatus_ == "available";
  remember_.set_visible(available);
  keystoreLine_.set_visible(!available);
  delete_.set_sensitive(confirmation_.view() == "delete");
}

void SettingsPage::loadKeystore() {
  VaultSession* session = context().scope.read(vaultSessionProvider);
  bridgeClient(context().scope)
      .coreApiVaultKeystoreStatus(session->vaultPath())
      .done(alive(), [this](std::string status) {
        keystoreStatus_ = std::move(status);
        rebuild();
      });
}

void SettingsPage::remember() {
  VaultSession* session = context().scope.read(vaultSessionProvider);
  bridgeClient(context().scope)
      .coreApiVaultRememberDevice(session->vaultPath())
      .done(
          alive(), [this](Unit) { state_.showInfo("This device can unlock until reboot or 14 days"); },
          [this](std::exception_ptr e) { state_.showError(e); });
}

void SettingsPage::runImport() {
  std::string format = format_.get_active_id();
  if (format.empty()) format = "env";
  SecretText pasted = textOf(paste_);
  engine::Future<bridge::Bytes> bytes =
      !pasted.empty() ? engine::make_ready(bridge::Bytes(pasted.view().begin(), pasted.view().end()))
                      : readImportFile(importFile_.text());
  bridge::CoreLibApi* client = &bridgeClient(context().scope);
  bytes.then([format, client](const bridge::Bytes& b) { return client->coreApiVaultImportBytes(format, b); })
      .done(
          alive(),
          [this](uint32_t count) {
            state_.showInfo("Imported " + std::to_string(count) + " items");
            state_.clearError();
          },
          [this](std::exception_ptr e) { state_.showError(e); });
}

void SettingsPage::runExport() {
  bridgeClient(context().scope)
      .coreApiVaultExportTo(exportFile_.text())
      .done(
          alive(),
          [this](Unit) {
            state_.showInfo("Exported");
            state_.clearError();
          },
          [this](std::exception_ptr e) { state_.showError(e); });
}

void SettingsPage::runDelete() {
  // A failure is not the page's to show: it goes to the uncaught-error handling.
  context().scope.read(vaultSessionProvider)->deleteAccount().done([](Unit) {});
}

}  // namespace zenquil
