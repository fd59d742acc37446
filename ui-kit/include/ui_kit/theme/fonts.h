#pragma once
// Loads the four bundled faces into a private fontconfig configuration and hands it to Pango, so that no
// text is laid out in a fallback face and no system copy of the same family shadows the bundled one.
#include <optional>
#include <string>

#include "ui_kit/theme/extensions/text_styles.h"

namespace quorvel {

struct FontLoadError {
  std::string message;  // "font asset missing or unreadable: <path>"
};

// Loads Inter 400, 500, 600 and JetBrains Mono 400 from <assetsDir>/fonts and makes them current for
// fontconfig and Pango. Call before any kit widget exists. Nothing is fetched or retried.
[[nodiscard]] std::optional<FontLoadError> loadQuorvelFonts(const std::string& assetsDir);

// <assetsDir>/fonts of the last successful load, else empty. Files bundled beside the four faces (the kit
// PDF's bold face) are found there. Callable from any thread.
std::string loadedFontsDir();

// The family name under which a bundled face is registered.
const char* appFontFamilyName(AppFontFamily family);
// The style bound to a bundled family: everything kept, the family name set.
TextStyle appFontStyle(AppFontFamily family, const TextStyle& style);

}  // namespace quorvel
