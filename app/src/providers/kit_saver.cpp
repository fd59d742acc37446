/*
 * Moves the kit's bytes into a shared wiping buffer and hands that to the save dialog.
 */
#include "providers/kit_saver.h"

#include <algorithm>
#include <memory>

#include "emergency_kit/emergency_kit_pdf.h"
#include "engine/errors.h"
#include "providers/app_host.h"

namespace zenquil {

engine::Future<bool> saveKitThroughHost(std::vector<uint8_t> pdf) {
  engine::FileChooser* chooser = appFileChooser();
  auto bytes = std::make_shared<WipingBytes>(pdf.begin(), pdf.end());
  // Follows the copy, whose source it clears, and precedes the chooser check, so the failing
  // return passes through it too.
  std::fill(pdf.begin(), pdf.end(), uint8_t{0});
  if (chooser == nullptr) {
    return engine::make_failed<bool>(std::make_exception_ptr(engine::Error("the file chooser is not available")));
  }
  return saveEmergencyKitPdf(*chooser, appHost()->toplevel(), std::move(bytes));
}

}  // namespace zenquil
