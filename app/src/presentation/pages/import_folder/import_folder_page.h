// "/import": choose a folder, set the project, the environment and three
// options, see a preview at every change of folder or option, and import.
// File contents are never shown. Busy while a preview or an import runs.
//
// Widget ids: "page.import"; "import.choose", "import.folder", "import.project",
// "import.environment", "import.expandEnv", "import.checkManifest",
// "import.allowCollisions", "import.progress", "import.error", "import.summary",
// "import.collisionNote", "import.preview" (a tree view, one line per entry),
// "import.run", "import.resultTitle", "import.result" (a tree view).
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "forms/screen_state.h"
#include "presentation/pages/page.h"
#include "presentation/router/vault_router.h"
#include "session/vault_session.h"
#include "ui_kit/inputs/app_switch.h"
#include "ui_kit/inputs/text_field.h"

namespace zenquil {

// "" when off or without a folder; else folder + "MANIFEST.sha256", with a "/"
// between them unless the folder ends in one.
std::string manifestPath(const std::optional<std::string>& folder, bool checkManifest);
// "/" in the label; for a .env key, "/" before the first "#", plus one.
int importRowDepth(const FolderPreviewRow& row);
// "<last component>  size=<n>  name=<label>  env=<name or ->".
std::string importRowLine(const FolderPreviewRow& row);
std::string importSummary(const FolderPreview& preview);
std::string importResultTitle(const FolderImportResult& result);
// Trimmed, or the default when that is empty.
std::string importName(std::string_view typed, std::string_view fallback);

class ImportFolderPage final : public Page {
 public:
  explicit ImportFolderPage(const PageContext& context);
  ~ImportFolderPage() override;

  bool busy() const { return state_.busy(); }
  // The progress bar's pulse timer (a GLib source id), 0 while idle.
  guint progressTimer() const { return pulseSource_; }

 private:
  void choose();
  void previewFolder();
  void runImport();
  void stopPulse();
  static gboolean onPulse(gpointer self);
  void rebuild();
  void onOptionChanged();
  void fillPreviewLines();
  void fillResultLines();

  std::optional<std::string> folder_;
  std::optional<FolderPreview> preview_;
  std::optional<FolderImportResult> result_;

  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Label heading_, intro_, folderLabel_;
  Gtk::Box chooseRow_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Button choose_{"Choose folder"}, import_{"Import"};
  quorvel::TextField project_{"Project", {.id = "import.project"}};
  quorvel::TextField environment_{"Environment", {.id = "import.environment"}};
  Gtk::CheckButton expandEnv_{"Expand .env files"}, checkManifest_{"Check MANIFEST.sha256"};
  quorvel::AppSwitch allowCollisions_{false, nullptr, "Allow environment name collisions"};
  Gtk::ProgressBar progress_;
  Gtk::Label errorLabel_, summary_, collisionNote_, resultTitle_;
  ScreenState state_{{.error = errorLabel_, .rebuild = [this] { rebuild(); }}};
  Gtk::Box previewBox_{Gtk::ORIENTATION_VERTICAL, 8}, resultBox_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::TreeModelColumnRecord columns_;
  Gtk::TreeModelColumn<Glib::ustring> textColumn_;
  Gtk::TreeModelColumn<int> indentColumn_;
  Glib::RefPtr<Gtk::ListStore> previewLines_, resultLines_;
  Gtk::TreeView previewView_, resultView_;
  guint pulseSource_ = 0;
};

}  // namespace zenquil
