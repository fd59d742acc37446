#pragma once
// Window snapshots as Gdk::Pixbuf, pixel reads and the bundle's assets folder for the kit's widget tests;
// artefacts and the main loop come from the GUI harness.
#include <gtkmm.h>

#include <chrono>
#include <string>

#include <gui_harness/harness.h>

namespace quorvel::test {

inline void pump(int ms = 0) {
  gui::pump_for(std::chrono::milliseconds(ms));
  gui::pump();
}

// What the toplevel's window holds now, drawn by GTK (no window manager, so no decorations).
inline Glib::RefPtr<Gdk::Pixbuf> snapshot(Gtk::Window& window) {
  auto a = window.get_allocation();
  return Gdk::Pixbuf::create(window.get_window(), 0, 0, a.get_width(), a.get_height());
}

inline std::string saveArtefact(const Glib::RefPtr<Gdk::Pixbuf>& shot, const std::string& step) {
  return gui::save_png(shot->gobj(), step);
}

// 0xFFRRGGBB.
inline uint32_t pixel(const Glib::RefPtr<Gdk::Pixbuf>& shot, int x, int y) {
  const guint8* p = shot->get_pixels() + y * shot->get_rowstride() + x * shot->get_n_channels();
  return 0xFF000000u | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

inline std::string bundleAssets() { return QV_BUNDLE_DATA; }

}  // namespace quorvel::test
