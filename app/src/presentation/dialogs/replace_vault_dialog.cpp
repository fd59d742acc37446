/*
 * Looks for a vault.db entry in a folder and, if there is one, puts a question in the dialog layer
 * before the caller's action may run. askBeforeReplacing() joins the two steps and keeps the
 * question in the caller's slot. The action moves into the dialog, which runs it only from the
 * Replace button.
 */
#include "presentation/dialogs/replace_vault_dialog.h"

#include <sys/stat.h>

#include <filesystem>

#include "forms/widgets.h"
#include "presentation/pages/page.h"

namespace zenquil {

using quorvel::ButtonKind;

namespace {
constexpr const char* kTitle = "Replace the vault in this folder?";
constexpr const char* kText =
    "This folder already holds a vault. Creating a new one deletes it and every item in it. This cannot be undone.";
}  // namespace

// Any kind of entry counts, a directory included; a failed lstat, as for a missing folder, gives
// false.
bool folderHoldsVault(const std::string& folder) {
  struct stat st {};
  // lstat: a vault.db that is a link, even a dangling one, still asks.
  return ::lstat((std::filesystem::path(folder) / "vault.db").c_str(), &st) == 0;
}

ReplaceVaultDialog::ReplaceVaultDialog(DialogLayer& layer, std::function<void()> onReplace)
    : onReplace_(std::move(onReplace)) {
  title_.set_text(kTitle);
  styleLabel(title_, "t-h2", true, LabelWidth::Fill);
  text_.set_text(kText);
  styleLabel(text_, "t-body", true, LabelWidth::Fill);
  setWidgetId(text_, "replace.text");
  styleButton(cancel_, ButtonKind::text, "replace.cancel");
  styleButton(replace_, ButtonKind::filled, "replace.replace");
  cancel_.set_can_default(true);
  buttons_.set_halign(Gtk::ALIGN_END);
  buttons_.pack_start(cancel_, false, false);
  buttons_.pack_start(replace_, false, false);
  content_.pack_start(title_, false, false);
  content_.pack_start(text_, false, false);
  content_.pack_start(buttons_, false, false);
  content_.show_all();
  cancel_.signal_clicked().connect([this] {
    if (isOpen()) handle_->close();
  });
  replace_.signal_clicked().connect([this] {
    if (!isOpen()) return;
    handle_->close();
    // Moved to a local, so it runs at most once and outlives this dialog if the action destroys
    // it.
    if (auto run = std::move(onReplace_)) run();
  });
  // The false marks it as not signed-in, so closeSignedIn() leaves it open.
  handle_ = layer.open(
      kTitle, content_, [] {}, false);
  // Cancel is the answer a stray Enter or Space gives.
  cancel_.grab_focus();
  cancel_.grab_default();
}

ReplaceVaultDialog::~ReplaceVaultDialog() {
  if (isOpen()) handle_->close();
}

void askBeforeReplacing(DialogLayer& layer, std::unique_ptr<ReplaceVaultDialog>& slot, const std::string& folder,
                        std::function<void()> proceed) {
  if (slot && slot->isOpen()) return;
  if (!folderHoldsVault(folder)) {
    proceed();
    return;
  }
  slot = std::make_unique<ReplaceVaultDialog>(layer, std::move(proceed));
}

}  // namespace zenquil
