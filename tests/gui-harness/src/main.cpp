// The main of every GUI test program: GTK (and gtkmm) start only when tests
// run, so listing them (CTest's discovery) needs no display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) {
    gtk_init(&argc, &argv);
    Gtk::Main::init_gtkmm_internals();
  }
  return RUN_ALL_TESTS();
}
