// The native file-chooser plugin, registered by the runner as "file_chooser".
// Both dialogs are GtkFileChooserNative, modal to the given parent and
// asynchronous; the answer runs once on the GTK main loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/host.h"

namespace engine {

inline constexpr const char* kFileChooserPlugin = "file_chooser";

// An open dialog. close() dismisses it; its answer then runs with none
// (unless it has already run). The dialog keeps its own reference until it
// has answered, so dropping this handle does not close it.
class PendingDialog {
 public:
  virtual ~PendingDialog() = default;
  virtual void close() = 0;
};

class FileChooser : public Plugin {
 public:
  // A path, or none when the person cancelled (or the choice was not local).
  using Answer = std::function<void(std::optional<std::string> path)>;

  // SELECT_FOLDER, no start folder, the default accept text.
  virtual std::shared_ptr<PendingDialog> pick_folder(GtkWindow* parent, Answer answer) = 0;
  // SAVE with one filter "PDF" (*.pdf, *.PDF), the suggested file name, no start
  // folder, and a confirmation before an existing file is replaced.
  virtual std::shared_ptr<PendingDialog> save_file(GtkWindow* parent, const std::string& suggested_name,
                                                   Answer answer) = 0;
};

}  // namespace engine
