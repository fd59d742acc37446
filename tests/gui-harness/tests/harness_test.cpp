// The harness against real GTK widgets on its own display.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "gui_harness/gtkmm.h"
#include "gui_harness/harness.h"

#include <gtkmm/button.h>
#include <gtkmm/label.h>

using namespace std::chrono_literals;

namespace {

class HarnessTest : public testing::Test {
 protected:
  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
  }
  void TearDown() override {
    gtk_widget_destroy(window_);
    gui::pump();
  }
  void show() {
    gtk_widget_show_all(window_);
    ASSERT_TRUE(gui::pump_until([&] { return gtk_widget_get_mapped(window_) != FALSE; }));
    gui::pump_for(100ms);
  }
  GtkWidget* window_;
};

TEST_F(HarnessTest, TypesAnyUnicodeTextIntoTheFocusedEntry) {
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window_), entry);
  show();
  ASSERT_TRUE(gui::focus_window(window_));
  gtk_widget_grab_focus(entry);
  EXPECT_TRUE(gtk_widget_is_focus(entry));

  const std::string text = "Hello, W\xC3\xB6rld! \xE2\x82\xAC \xE2\x86\x92 \xE6\x97\xA5\xE6\x9C\xAC @#~";
  gui::type_text(text);
  EXPECT_TRUE(gui::pump_until([&] { return text == gtk_entry_get_text(GTK_ENTRY(entry)); }))
      << gtk_entry_get_text(GTK_ENTRY(entry));
}

TEST_F(HarnessTest, ClickPressesSensitiveVisibleWidgetsAndFailsOnOthers) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* ok = gtk_button_new_with_label("ok");
  GtkWidget* off = gtk_button_new_with_label("off");
  GtkWidget* hidden = gtk_button_new_with_label("hidden");
  gtk_widget_set_sensitive(off, FALSE);
  for (GtkWidget* b : {ok, off, hidden}) gtk_box_pack_start(GTK_BOX(box), b, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  show();
  gtk_widget_hide(hidden);
  int clicks = 0;
  for (GtkWidget* b : {ok, off, hidden})
    g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton*, gpointer n) { ++*static_cast<int*>(n); }), &clicks);

  EXPECT_TRUE(gui::click(ok));
  EXPECT_TRUE(gui::pump_until([&] { return clicks == 1; }));
  EXPECT_NONFATAL_FAILURE(gui::click(off), "insensitive");
  EXPECT_NONFATAL_FAILURE(gui::click(hidden), "hidden");
  gui::pump_for(100ms);
  EXPECT_EQ(clicks, 1);
}

// A widget shown in the same turn as the click, or moved by a layout change
// not yet run, is clicked where it ends up, as a person sees it.
TEST_F(HarnessTest, ClickWaitsForTheWidgetsPlaceOnTheScreen) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* top = gtk_label_new("top");
  gtk_widget_set_size_request(top, -1, 60);
  gtk_box_pack_start(GTK_BOX(box), top, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  show();
  int clicks = 0, elsewhere = 0;
  auto count = +[](GtkButton*, gpointer n) { ++*static_cast<int*>(n); };

  // Below and to the right of where an unplaced widget's centre reads.
  GtkWidget* late = gtk_button_new_with_label("late");
  gtk_widget_set_halign(late, GTK_ALIGN_END);
  g_signal_connect(late, "clicked", G_CALLBACK(count), &clicks);
  gtk_box_pack_start(GTK_BOX(box), late, FALSE, FALSE, 0);
  gtk_widget_show(late);
  ASSERT_TRUE(gtk_widget_get_mapped(late));  // mapped at once, placed a frame later
  EXPECT_TRUE(gui::click(late));
  EXPECT_TRUE(gui::pump_until([&] { return clicks == 1; }));

  // A tall button above pushes it down; the press must not land on that one.
  GtkWidget* above = gtk_button_new_with_label("above");
  gtk_widget_set_size_request(above, -1, 200);
  g_signal_connect(above, "clicked", G_CALLBACK(count), &elsewhere);
  gtk_box_pack_start(GTK_BOX(box), above, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(box), above, 0);
  gtk_widget_show(above);
  EXPECT_TRUE(gui::click(late));
  EXPECT_TRUE(gui::pump_until([&] { return clicks == 2 || elsewhere > 0; }));
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(elsewhere, 0);
}

TEST_F(HarnessTest, FindsWidgetsInOverlayLayersAndOtherToplevels) {
  GtkWidget* overlay = gtk_overlay_new();
  GtkWidget* layer_item = gtk_label_new("layer");
  gtk_widget_set_name(layer_item, "layer-item");
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), layer_item);
  gtk_container_add(GTK_CONTAINER(overlay), gtk_label_new("base"));
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  GtkWidget* dialog =
      gtk_dialog_new_with_buttons("dialog", GTK_WINDOW(window_), GTK_DIALOG_MODAL, "Done", GTK_RESPONSE_OK, nullptr);
  GtkWidget* done = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_widget_set_name(done, "dialog-done");
  show();

  EXPECT_EQ(gui::find_widget("layer-item"), layer_item);
  EXPECT_EQ(gui::find_widget("dialog-done"), done);
  EXPECT_EQ(gui::find_widget_in(window_, "dialog-done"), nullptr);
  EXPECT_EQ(gui::find_widget("nothing-by-this-name"), nullptr);
  // Through gtkmm, typed.
  ASSERT_NE(gui::find<Gtk::Button>("dialog-done"), nullptr);
  EXPECT_EQ(gui::find<Gtk::Button>("dialog-done")->gobj(), GTK_BUTTON(done));
  EXPECT_EQ(gui::find<Gtk::Button>("layer-item"), nullptr);
  EXPECT_NE(gui::find<Gtk::Label>("layer-item"), nullptr);
  gtk_widget_destroy(dialog);
}

TEST_F(HarnessTest, ScreenshotAndProbeShowWhatTheServerShows) {
  GtkWidget* area = gtk_drawing_area_new();
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "* { background-color: #336699; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(window_), area);
  show();

  EXPECT_EQ(gui::probe(area, 10, 10), 0xFF336699u);
  std::string path = gui::screenshot(window_, "blue");
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_NE(path.find("HarnessTest/ScreenshotAndProbeShowWhatTheServerShows-blue.png"), std::string::npos);
}

// A spawned program's standard error: readable after it is reaped, and no
// file of it left behind.
TEST(HarnessChild, StandardErrorOutlivesTheProgramAndLeavesNoFile) {
  gui::Child child = gui::spawn({"/bin/sh", "-c", "readlink /proc/self/fd/2 >&2; echo 'last line' >&2"});
  ASSERT_EQ(gui::wait_exit(child, 30s), std::optional<int>(0)) << child.read_stderr();
  std::string text = child.read_stderr();
  std::string where = text.substr(0, text.find('\n'));
  ASSERT_FALSE(where.empty()) << text;
  EXPECT_FALSE(std::filesystem::exists(where)) << where << " is left behind";
  EXPECT_NE(text.find("\nlast line\n"), std::string::npos) << text;
}

}  // namespace
