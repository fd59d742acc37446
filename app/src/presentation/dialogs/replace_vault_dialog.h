// The question before a create or a join writes over the vault in a folder.
// Creating there deletes every item of the vault it holds, and a join rewrites
// its device secret, so either asks first when the folder holds a vault.db.
// Other files of the person's in the folder ask nothing.
//
// Ids: replace.text, replace.cancel, replace.replace.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "presentation/dialogs/dialog_layer.h"

namespace zenquil {

// Whether folder, joined as the core joins it (an empty folder is the working
// folder), holds an entry named vault.db.
bool folderHoldsVault(const std::string& folder);

class ReplaceVaultDialog {
 public:
  // onReplace runs once, after "Replace". "Cancel" (the default), Escape and a
  // press outside close it with nothing run.
  ReplaceVaultDialog(DialogLayer& layer, std::function<void()> onReplace);
  ~ReplaceVaultDialog();
  ReplaceVaultDialog(const ReplaceVaultDialog&) = delete;
  ReplaceVaultDialog& operator=(const ReplaceVaultDialog&) = delete;
  bool isOpen() const { return handle_ && handle_->isOpen(); }

 private:
  std::function<void()> onReplace_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Label title_, text_;
  Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button cancel_{"Cancel"}, replace_{"Replace"};
  std::shared_ptr<DialogLayer::Dialog> handle_;
};

// Runs proceed at once when folder holds no vault; otherwise opens the question
// in slot (which the page owns, so it closes with the page) and runs proceed
// only after "Replace". While a question is open, a second ask does nothing.
void askBeforeReplacing(DialogLayer& layer, std::unique_ptr<ReplaceVaultDialog>& slot, const std::string& folder,
                        std::function<void()> proceed);

}  // namespace zenquil
