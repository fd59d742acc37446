// The item editor over the home list.
#include "support/signed_in_fixture.h"

namespace zenquil {
namespace {

// Leaves the editor in three ways without saving, then saves through a failure and a success. The
// session logs each call as text and holds its answer until release() or releaseError() gives it
// by index, so a save can stay pending while other keys are pressed.
TEST_F(Screens, EditorSavesOnceRelabelsAndReloadsWithTheText) {
  startSignedIn();
  release(session.lists, 0, kItems);
  widget<Gtk::Entry>("home.search").set_text("ma");
  gui::pump();
  release(session.lists, 1, kItems);
  // Cancel, Escape and the barrier give no reload.
  for (int way = 0; way < 3; ++way) {
    ASSERT_TRUE(press("home.new"));
    ASSERT_TRUE(gui::pump_until([] { return shown("editor.save"); }));
    gui::pump_for(100ms);
    if (way == 0) {
      ASSERT_TRUE(press("editor.cancel"));
    } else if (way == 1) {
      gui::xt_key(GDK_KEY_Escape);
    } else {
      gui::xt_click_at(5, 700);
    }
    ASSERT_TRUE(gui::pump_until([this] { return !layer.isOpen(); })) << way;
  }
  // Still "listItems" and "search:ma" from before the loop.
  EXPECT_EQ(session.calls.size(), 2u);
  ASSERT_TRUE(press("home.new"));
  ASSERT_TRUE(gui::pump_until([] { return shown("editor.save"); }));
  shots("editor-open");
  type("editor.name", "db");
  type("editor.secret", "line1");
  int at = 5;  // a pasted line break stays
  // Inserts the 6 bytes at position 5, right behind "line1".
  widget<Gtk::Entry>("editor.secret").insert_text("\nline2", 6, at);
  widget<Gtk::ComboBoxText>("editor.kind").set_active(2);  // "SSH key"
  gui::pump();
  EXPECT_EQ(widget<Gtk::ComboBoxText>("editor.kind").get_active_text(), "SSH key");
  EXPECT_EQ(widget<Gtk::Entry>("editor.secret").get_accessible()->get_name(), "private_key");
  EXPECT_EQ(widget<Gtk::Entry>("editor.secret").get_text(), "line1\nline2");
  shots("editor-filled");
  ASSERT_TRUE(press("editor.save"));
  // The first save is unanswered, so this press must not start a second one.
  ASSERT_TRUE(press("editor.save"));
  gui::pump();
  ASSERT_EQ(session.puts.size(), 1u);
  EXPECT_EQ(session.calls.back(), "putItem:3|db|private_key|line1\nline2");
  releaseError(session.puts, 0, "disk full");
  EXPECT_TRUE(layer.isOpen());
  EXPECT_EQ(text("editor.error"), "disk full");
  EXPECT_EQ(widget<Gtk::Entry>("editor.name").get_text(), "db");
  shots("editor-error");
  ASSERT_TRUE(press("editor.save"));
  gui::pump();
  ASSERT_EQ(session.puts.size(), 2u);
  release(session.puts, 1, std::string("new-id"));
  EXPECT_FALSE(layer.isOpen());
  // The reload repeats the query still in the search field instead of listing everything.
  EXPECT_EQ(session.calls.back(), "search:ma");
}

}  // namespace
}  // namespace zenquil
