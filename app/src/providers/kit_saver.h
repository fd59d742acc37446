// The default Emergency Kit saver: the file-chooser plugin's save dialog, then
// the kit written to the chosen file. Answers whether a file was written; fails
// when no file chooser is available. The bytes are wiped once copied.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/async.h"

namespace zenquil {

engine::Future<bool> saveKitThroughHost(std::vector<uint8_t> pdf);

}  // namespace zenquil
