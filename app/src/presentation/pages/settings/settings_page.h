// "/settings": the telemetry opt-in, the auto-lock time, remembering this
// device, importing an export file or pasted text, exporting and deleting the
// account. There is no busy state; an error leaves the info line, a successful
// import or export clears the error line, and no call clears a field. Updates
// made by the page itself (the stored opt-in, the idle time) fire no handlers.
//
// Widget ids: "page.settings"; "settings.telemetry", "settings.autoLock",
// "settings.remember", "settings.keystoreLine", "settings.format",
// "settings.importFile", "settings.paste", "settings.import",
// "settings.exportFile", "settings.export", "settings.confirmation",
// "settings.delete", "settings.info", "settings.error".
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/records.h"
#include "engine/async.h"
#include "forms/screen_state.h"
#include "presentation/pages/page.h"
#include "presentation/router/vault_router.h"
#include "ui_kit/inputs/app_switch.h"
#include "ui_kit/inputs/text_field.h"

namespace zenquil {

class VaultSettings;

inline constexpr uint64_t kImportFileLimit = 64ull << 20;

// Reads a whole regular file of at most kImportFileLimit bytes, off the UI
// thread, into a buffer wiped on release. A FIFO, a device, a directory, a
// larger file or a failing read fails with a text naming the path.
engine::Future<bridge::Bytes> readImportFile(const std::string& path);

class SettingsPage final : public Page {
 public:
  explicit SettingsPage(const PageContext& context);
  ~SettingsPage() override;

 private:
  void loadKeystore();
  void remember();
  void runImport();
  void runExport();
  void runDelete();
  void showIdle();
  void showDeleteColours();
  void rebuild();

  VaultSettings* settings_;
  uint64_t settingsListener_ = 0;
  bool applying_ = false;
  std::string keystoreStatus_ = "unavailable";

  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 12};
  quorvel::AppSwitch telemetry_{false, nullptr, "Send crash and timing reports"};
  Gtk::ComboBoxText autoLock_, format_;
  Gtk::Button remember_{"Remember unlock"}, import_{"Import"}, export_{"Export"}, delete_{"Delete account"};
  quorvel::TextField importFile_{"Import file", {.id = "settings.importFile"}};
  quorvel::TextField exportFile_{"Export file", {.id = "settings.exportFile"}};
  quorvel::TextField confirmation_{"Confirmation", {.id = "settings.confirmation"}};
  Gtk::TextView paste_;
  Gtk::Label keystoreLine_, info_, error_;
  ScreenState state_{{.error = error_, .info = &info_}};
  std::vector<std::unique_ptr<Gtk::Label>> labels_;
  Glib::RefPtr<Gtk::CssProvider> deleteColours_;
  std::string deleteCss_;
};

}  // namespace zenquil
