// The default folder picker: the file-chooser plugin's folder dialog, with no
// start folder and the default button text. Answers the chosen path, or none
// when cancelled. The dialog is tracked by the dialog layer, so it closes
// (answering none) when the signed-in shell goes.
#pragma once

#include <optional>
#include <string>

#include "engine/async.h"

namespace zenquil {

engine::Future<std::optional<std::string>> pickImportFolder();

}  // namespace zenquil
