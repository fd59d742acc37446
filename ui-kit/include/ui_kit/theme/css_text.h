#pragma once
// Numbers and colours for generated CSS. GTK calls setlocale, so nothing here goes through the locale.
#include <string>

#include "ui_kit/theme/extension.h"

namespace quorvel::css {

// Shortest round-trip decimal form; non-finite values become 0.
std::string number(double v);
std::string px(double v);
// "#rrggbb" when opaque, else "rgba(r,g,b,a)".
std::string colorText(Argb c);

}  // namespace quorvel::css
