#include "providers/folder_picker.h"

#include "presentation/dialogs/dialog_layer.h"
#include "providers/app_host.h"
#include "providers/provider_scope.h"

namespace zenquil {

engine::Future<std::optional<std::string>> pickImportFolder() {
  using Answer = std::optional<std::string>;
  engine::FileChooser* chooser = appFileChooser();
  if (chooser == nullptr) {
    return engine::make_failed<Answer>(std::make_exception_ptr(StateError("no file chooser is registered")));
  }
  engine::Promise<Answer> promise;
  auto future = promise.future();
  auto pending = chooser->pick_folder(appHost()->toplevel(), [promise](Answer path) mutable {
    if (!promise.completed()) promise.resolve(std::move(path));
  });
  if (DialogLayer* layer = DialogLayer::current()) layer->trackFileDialog(pending);
  return future;
}

}  // namespace zenquil
