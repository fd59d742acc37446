// The Emergency Kit as something a person keeps: a one-page A4 PDF built off
// the UI thread, saved through the file chooser as a private file, and the
// Secret Key read back from the kit text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/async.h"
#include "engine/file_chooser.h"
#include "secret/secret_text.h"

namespace zenquil {

inline constexpr const char* kEmergencyKitTitle = "Quorvel Vault Emergency Kit";
inline constexpr const char* kEmergencyKitNote = "Store this away from the computer. The password cannot be reset.";
inline constexpr const char* kEmergencyKitFileName = "Quorvel-Vault-Emergency-Kit.pdf";

// Lays the kit out on one A4 portrait page (595.28 x 841.89 pt, 56.69 pt
// margins) at 72 dpi, in the bundled faces once the fonts are loaded (the
// title in Inter Bold), else in the current fontconfig configuration's.
// Callable from any thread.
WipingBytes renderEmergencyKitPdf(std::string_view kit);

// renderEmergencyKitPdf on a background thread; completes on the UI thread.
engine::Future<std::shared_ptr<WipingBytes>> buildEmergencyKitPdf(std::string_view kit);

// Writes bytes to path as a private file: a new file beside it (mode 0600),
// every byte, fsync, rename over path, fsync of the folder. A path that exists
// as anything but a regular file is refused. Any failure throws an
// engine::Error whose text names the path, and leaves what was there as it was.
void writeKitFile(const std::string& path, const WipingBytes& bytes);

// The save dialog (filter "PDF", suggested name above), then writeKitFile off
// the UI thread. true when written, false when the person cancelled. When
// dialog is given it receives the open dialog, so the caller can close it.
engine::Future<bool> saveEmergencyKitPdf(engine::FileChooser& chooser, GtkWindow* parent,
                                         std::shared_ptr<WipingBytes> pdf,
                                         std::shared_ptr<engine::PendingDialog>* dialog = nullptr);

// The first trimmed line that begins with "secret_key:" decides: its remainder,
// trimmed, or none when that is empty. Points into kit.
std::optional<std::string_view> secretKeyFromKit(std::string_view kit);

}  // namespace zenquil
