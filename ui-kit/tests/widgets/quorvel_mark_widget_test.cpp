// QuorvelMark as a real widget on its own display: what the screen shows, when it redraws, and what
// assistive technology sees.
#include <gtest/gtest.h>

#include <atkmm/object.h>
#include <gtkmm/window.h>

#include "gui_harness/harness.h"
#include "ui_kit/branding/quorvel_mark.h"

using namespace std::chrono_literals;

namespace quorvel {
namespace {

constexpr uint32_t kFeather = 0xFF3366CC;
constexpr uint32_t kDot = 0xFFF0E0D0;

class QuorvelMarkWidget : public testing::Test {
 protected:
  void SetUp() override {
    window_.add(mark_);
    mark_.signal_draw().connect(
        [this](const Cairo::RefPtr<Cairo::Context>&) {
          ++draws_;
          return false;
        },
        false);
  }
  void show() {
    window_.show_all();
    ASSERT_TRUE(gui::pump_until([&] { return draws_ > 0; }));
    gui::pump_for(100ms);
  }
  GtkWidget* mark() { return GTK_WIDGET(mark_.gobj()); }

  Gtk::Window window_;
  QuorvelMark mark_{64, kFeather, kDot};
  int draws_ = 0;
};

TEST_F(QuorvelMarkWidget, ShowsTheRingedDotAndTheFeathers) {
  show();
  EXPECT_EQ(mark_.get_allocated_width(), 64);
  gui::screenshot(mark(), "size-64");
  // The root is at (15, 47) at twice the design size.
  EXPECT_EQ(gui::probe(mark(), 15, 47), kDot);
  EXPECT_EQ(gui::probe(mark(), 11, 47), kFeather);
  EXPECT_EQ(gui::probe(mark(), 36, 36), kFeather);
}

TEST_F(QuorvelMarkWidget, ScalesByItsWidthOnly) {
  mark_.set_size_request(64, 128);
  show();
  ASSERT_EQ(mark_.get_allocated_height(), 128);
  gui::screenshot(mark(), "64x128");
  EXPECT_EQ(gui::probe(mark(), 15, 47), kDot);
  EXPECT_EQ(gui::probe(mark(), 11, 47), kFeather);
  EXPECT_NE(gui::probe(mark(), 15, 100), kFeather);
}

TEST_F(QuorvelMarkWidget, RedrawsOnlyWhenAColourChanges) {
  show();
  const int before = draws_;
  mark_.setColors(kFeather, kDot);
  gui::pump_for(200ms);
  EXPECT_EQ(draws_, before);

  mark_.setColors(kFeather, 0xFF000000);
  EXPECT_TRUE(gui::pump_until([&] { return draws_ > before; }));
  gui::pump_for(50ms);
  EXPECT_EQ(gui::probe(mark(), 15, 47), 0xFF000000u);
  EXPECT_EQ(gui::probe(mark(), 11, 47), kFeather);
}

TEST_F(QuorvelMarkWidget, IsAnImageNamedQuorvel) {
  auto accessible = mark_.get_accessible();
  ASSERT_TRUE(accessible);
  EXPECT_EQ(accessible->get_role(), Atk::ROLE_IMAGE);
  EXPECT_EQ(accessible->get_name(), "Quorvel");
  EXPECT_FALSE(mark_.get_can_focus());
}

}  // namespace
}  // namespace quorvel
