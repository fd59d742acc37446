#include "ui_kit/layout/layout_context.h"

namespace quorvel {

bool quorvelHoverEnabled(GdkDisplay* display) {
  if (display == nullptr) return false;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  return seat != nullptr && (gdk_seat_get_capabilities(seat) & GDK_SEAT_CAPABILITY_POINTER) != 0;
}

}  // namespace quorvel
