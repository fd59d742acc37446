#pragma once
// Facts about the input devices that layout and hover feedback depend on.
#include <gdk/gdk.h>

namespace quorvel {

// True when the display's seat has a pointer (at least one mouse is connected); false without a display.
bool quorvelHoverEnabled(GdkDisplay* display = gdk_display_get_default());

}  // namespace quorvel
