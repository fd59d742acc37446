#pragma once
// Helpers for the kit's widget tests under Xvfb: main-loop pumping, window snapshots and PNG artefacts.
#include <gtkmm.h>

#include <string>

namespace quorvel::test {

void pump(int ms = 0);
Glib::RefPtr<Gdk::Pixbuf> snapshot(Gtk::Widget& widget);
// Saves under build/artefacts/ui-kit/<test>-<step>.png and returns the path.
std::string saveArtefact(const Glib::RefPtr<Gdk::Pixbuf>& shot, const std::string& step);
uint32_t pixel(const Glib::RefPtr<Gdk::Pixbuf>& shot, int x, int y);  // 0xAARRGGBB, alpha forced opaque
std::string bundleAssets();

}  // namespace quorvel::test
