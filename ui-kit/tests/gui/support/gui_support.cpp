#include "gui_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace quorvel::test {

void pump(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    while (gtk_events_pending()) gtk_main_iteration_do(false);
    g_usleep(2000);
  } while (std::chrono::steady_clock::now() < until);
  while (gtk_events_pending()) gtk_main_iteration_do(false);
}

Glib::RefPtr<Gdk::Pixbuf> snapshot(Gtk::Widget& widget) {
  auto window = widget.get_window();
  auto a = widget.get_allocation();
  if (widget.get_has_window() || widget.get_parent() == nullptr) return Gdk::Pixbuf::create(window, 0, 0, a.get_width(), a.get_height());
  return Gdk::Pixbuf::create(window, a.get_x(), a.get_y(), a.get_width(), a.get_height());
}

std::string saveArtefact(const Glib::RefPtr<Gdk::Pixbuf>& shot, const std::string& step) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir = std::filesystem::path(QV_ARTEFACTS) / "ui-kit";
  std::filesystem::create_directories(dir);
  std::string name = std::string(info->test_suite_name()) + "." + info->name() + "-" + step + ".png";
  std::string path = (dir / name).string();
  shot->save(path, "png");
  return path;
}

uint32_t pixel(const Glib::RefPtr<Gdk::Pixbuf>& shot, int x, int y) {
  const guint8* p = shot->get_pixels() + y * shot->get_rowstride() + x * shot->get_n_channels();
  return 0xFF000000u | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

std::string bundleAssets() { return QV_BUNDLE_DATA; }

}  // namespace quorvel::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gtk_init(&argc, &argv);
  Gtk::Main::init_gtkmm_internals();
  return RUN_ALL_TESTS();
}
