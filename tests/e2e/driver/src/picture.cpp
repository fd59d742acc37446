// Pictures: screenshots of the whole display and their pixels.
#include "e2e/driver.h"

#include <gdk/gdk.h>
// X headers after GoogleTest's: their macros would break it.
#include <X11/Xlib.h>

#include "gui_harness/harness.h"

namespace e2e {

Picture::Picture(GdkPixbuf* adopted) {
  if (adopted != nullptr) pixbuf_.reset(adopted, [](GdkPixbuf* p) { g_object_unref(p); });
}

int Picture::width() const { return pixbuf_ ? gdk_pixbuf_get_width(pixbuf_.get()) : 0; }
int Picture::height() const { return pixbuf_ ? gdk_pixbuf_get_height(pixbuf_.get()) : 0; }

uint32_t Picture::at(int x, int y) const {
  if (!pixbuf_ || x < 0 || y < 0 || x >= width() || y >= height()) {
    ADD_FAILURE() << "pixel (" << x << ", " << y << ") outside a " << width() << "x" << height() << " picture";
    return 0;
  }
  return gui::pixel(pixbuf_.get(), x, y) & 0xFFFFFFu;
}

bool Picture::save(const fs::path& png) const {
  if (!pixbuf_) return false;
  GError* error = nullptr;
  if (!gdk_pixbuf_save(pixbuf_.get(), png.c_str(), "png", &error, nullptr)) {
    ADD_FAILURE() << "saving " << png << ": " << error->message;
    g_error_free(error);
    return false;
  }
  return true;
}

Picture grab_screen() {
  XSync(gui::xdisplay(), False);
  GdkWindow* root = gdk_get_default_root_window();
  return Picture(gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root)));
}

}  // namespace e2e
