// The focus ring, the labelled switch and the navigation rail as real widgets under a real theme, in both
// brightnesses, driven through XTest.
#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gui_harness/harness.h"
#include "ui_kit/inputs/app_switch.h"
#include "ui_kit/inputs/text_field.h"
#include "ui_kit/layout/keyboard_focus_ring.h"
#include "ui_kit/layout/layout_context.h"
#include "ui_kit/shell/shell_rail.h"
#include "ui_kit/theme/context.h"
#include "ui_kit/theme/theme_host.h"

using namespace std::chrono_literals;

namespace quorvel {
namespace {

// A filled circle, so the icon's middle is one solid colour.
constexpr const char* kSolidIcon = "media-record-symbolic";

// Marks the item whose id equals the argument as selected; an id that matches none gives a rail
// with no selection. The ids matter beyond this list: entry() appends them to a prefix to find the
// widget of an entry.
std::vector<ShellNavItem> primaryItems(const std::string& selected = "home") {
  std::vector<ShellNavItem> items{
      {"home", "Home", kSolidIcon}, {"vaults", "Vaults", kSolidIcon}, {"devices", "Devices", kSolidIcon}};
  // The comparison is evaluated before the assignment, so selected receives its result, and the
  // comma keeps both assignments inside the loop body.
  for (auto& i : items) i.selected = i.id == selected, i.secondFlag = true;
  return items;
}
std::vector<ShellNavItem> footerItems() { return {{"settings", "Settings", kSolidIcon, false, false, true}}; }

// The limits in the table fit 54 px plus 64 px for each entry, primary and footer together: 54 + 4
// * 64 = 310 just fits and 309 scrolls, 54 + 64 = 118 just fits and 117 scrolls.
TEST(RailScrollDecision, FollowsTheHeightBudgets) {
  // An unbounded height and one that is not a number must both come out as not scrolling. NaN
  // compares false with everything, so the way the comparison is written decides that case.
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    // Height is what the rail is given; the two counts are how many entries compete for it.
    double height;
    std::size_t primary, footer;
    bool scrolls;
  } cases[] = {{309, 3, 1, true},  {310, 3, 1, false},          {400, 3, 1, false},
               {inf, 3, 1, false}, {std::nan(""), 3, 1, false}, {54, 0, 0, false},
               {117, 1, 0, true},  {118, 1, 0, false},          {0, 3, 1, true}};
  for (const auto& c : cases)
    EXPECT_EQ(railPrimaryScrolls(c.height, c.primary, c.footer), c.scrolls)
        << c.height << " " << c.primary << "+" << c.footer;
}

// The source counts as well as the event type: a button press that comes from a touchscreen is
// still touch, while the same press from a mouse brings the ring back. Pointer motion alone leaves
// the mode as it was.
TEST(FocusHighlight, TouchHidesAndKeysOrMouseShow) {
  using M = FocusHighlightMode;
  // Each row is one step from a known mode, so the rows do not depend on their order.
  const struct {
    M from;
    GdkEventType type;
    GdkInputSource source;
    M to;
  } cases[] = {{M::undetermined, GDK_KEY_PRESS, GDK_SOURCE_KEYBOARD, M::traditional},
               {M::traditional, GDK_TOUCH_BEGIN, GDK_SOURCE_TOUCHSCREEN, M::touch},
               {M::traditional, GDK_BUTTON_PRESS, GDK_SOURCE_TOUCHSCREEN, M::touch},
               {M::touch, GDK_BUTTON_PRESS, GDK_SOURCE_MOUSE, M::traditional},
               {M::touch, GDK_KEY_PRESS, GDK_SOURCE_KEYBOARD, M::traditional},
               {M::touch, GDK_MOTION_NOTIFY, GDK_SOURCE_MOUSE, M::touch}};
  for (const auto& c : cases) EXPECT_EQ(nextFocusHighlightMode(c.from, c.type, c.source), c.to) << int(c.type);
}

// What a colour shows as over an opaque one.
uint32_t over(uint32_t top, uint32_t bottom) {
  // Only the alpha of the top colour is used; the bottom one is taken as opaque. For 0x80FFFFFF
  // over 0xFF000000, a is 128 / 255 and each channel becomes 255 * a = 128, which gives
  // 0xFF808080.
  const double a = (top >> 24) / 255.0;
  uint32_t out = 0xFF000000u;
  for (int shift : {16, 8, 0}) {
    const double v = ((top >> shift) & 0xFF) * a + ((bottom >> shift) & 0xFF) * (1 - a);
    // The blend lies between the two channel values, so it stays within 0 to 255 and cannot spill
    // into the neighbouring channel when shifted.
    out |= uint32_t(std::lround(v)) << shift;
  }
  return out;
}
// Equal within 2 per channel (the X server's rounding of blended colours).
testing::AssertionResult near(uint32_t actual, uint32_t expected) {
  // Alpha is compared too, so both colours have to carry it. The casts to int keep the difference
  // signed; an unsigned one would wrap when actual is the smaller. 0xFF101010 is near 0xFF121212
  // but not 0xFF131313.
  for (int shift : {24, 16, 8, 0})
    if (std::abs(int((actual >> shift) & 0xFF) - int((expected >> shift) & 0xFF)) > 2)
      return testing::AssertionFailure() << std::hex << actual << " is not " << expected;
  return testing::AssertionSuccess();
}

// Distance from a point to the outline of the ring's rounded rectangle.
double outlineDistance(double px, double py, double w, double h, double r) {
  // The outline runs 3 px outside the widget on each side, in coordinates where the widget's top
  // left corner is (0, 0).
  const double x0 = -3, y0 = -3, x1 = w + 3, y1 = h + 3;
  // Clamping gives the nearest point of the inner rectangle that joins the centres of the four
  // corner arcs; in a corner region that point is the arc's centre.
  const double cx = std::clamp(px, x0 + r, x1 - r), cy = std::clamp(py, y0 + r, y1 - r);
  const bool inCorner = (px < x0 + r || px > x1 - r) && (py < y0 + r || py > y1 - r);
  // For w = 40, h = 30, r = 9 the point (-3, -3) has its arc centre at (6, 6), so it is |12.73 -
  // 9| = 3.73 from the outline: the square corner is well off the ring.
  if (inCorner) return std::abs(std::hypot(px - cx, py - cy) - r);
  // Outside the corner regions the outline is straight, and the nearest of the four sides decides.
  // In the same example (-3, 15) lies on the left side and gives 0.
  return std::min({std::abs(px - x0), std::abs(px - x1), std::abs(py - y0), std::abs(py - y1)});
}

// Paints into a memory surface without a widget or a theme, then compares the alpha of each pixel
// with its distance from the ideal outline.
TEST(FocusRingPainter, StrokesTwoPixelsThreeOutsideWithTheRadiusPlusThree) {
  // The stroke reaches 4 px beyond the widget, so a margin of 8 leaves untouched pixels around it
  // to check as well.
  const int w = 40, h = 30, margin = 8;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w + 2 * margin, h + 2 * margin);
  cairo_t* cr = cairo_create(surface);
  // Moves the origin to the widget's corner, since the painter draws at negative coordinates that
  // would otherwise fall off the surface.
  cairo_translate(cr, margin, margin);
  FocusRingPainter{BorderRadius::circular(6), 0xFF4D9BFF}.paint(cr, w, h);
  cairo_destroy(cr);
  // Cairo may hold back drawing, so the surface has to be flushed before its memory is read
  // directly.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // A row may be padded, so rows are addressed by the stride in bytes and not by width * 4.
  const int stride = cairo_image_surface_get_stride(surface);
  int checked = 0;
  for (int y = 0; y < h + 2 * margin; ++y)
    for (int x = 0; x < w + 2 * margin; ++x) {
      // ARGB32 stores a pixel as one 32-bit value in native byte order with alpha in the top 8
      // bits, so the shift by 24 below works on either endianness.
      const uint32_t px = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
      // The added 0.5 measures from the centre of the pixel. The radius is the widget's 6 plus the
      // 3 px offset of the ring.
      const double d = outlineDistance(x - margin + 0.5, y - margin + 0.5, w, h, 9);
      // Well inside the 2 px band: fully painted; well outside: untouched.
      if (d < 0.3) {
        EXPECT_EQ(px >> 24, 0xFFu) << x << "," << y;
        ++checked;
      }
      // A pixel reaches at most 0.71 px from its centre, so beyond 1.75 it cannot touch a stroke
      // that ends 1 px from the outline. Pixels between the two limits may be partly covered and
      // are not judged.
      if (d > 1.75) {
        EXPECT_EQ(px >> 24, 0u) << x << "," << y;
      }
    }
  // Guards against a loop that checked nothing. The straight sides lie on whole coordinates and
  // their pixel centres at least 0.5 away, so the pixels counted here come from the corner arcs.
  EXPECT_GT(checked, 20);
  // The surface owns the memory behind data, so it is released after the last read.
  cairo_surface_destroy(surface);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_TRUE((FocusRingPainter{BorderRadius::circular(6), 1}.shouldRepaint({BorderRadius::circular(4), 1})));
  EXPECT_FALSE((FocusRingPainter{BorderRadius::circular(6), 1}.shouldRepaint({BorderRadius::circular(6), 1})));
}

// A window with the rail and a switch under an installed theme of the given brightness.
class KitWidgets : public testing::TestWithParam<Brightness> {
 protected:
  // The themes have to exist before the host and the host has to be installed before a window is
  // built, so that show() creates its widgets already styled in the brightness under test.
  void SetUp() override {
    light_ = QuorvelTheme::fromSpec(QuorvelCustomThemeSpec::app().copyWith({.brightness = Brightness::light}));
    dark_ = QuorvelTheme::fromSpec(QuorvelCustomThemeSpec::app());
    host_ = std::make_unique<ThemeHost>(light_, dark_);
    host_->install();
    host_->setBrightness(GetParam());
    gui::pump_for(300ms);  // past the theme change's transition
    // The highlight mode is set through a free function and outlives a fixture. One test leaves it
    // at touch, which would hide the ring in a later one without this reset.
    setFocusHighlightMode(FocusHighlightMode::undetermined);
  }
  // The window goes first, so it is not left on screen while the host is destroyed. The rail, the
  // switch and the boxes follow with the fixture, children before their containers, because
  // members are destroyed in reverse order.
  void TearDown() override {
    window_.reset();
    host_.reset();
  }
  // Reads the host's current theme on each call, so expected colours follow a setBrightness() made
  // in the middle of a test.
  const QuorvelColors& colors() const { return tColors(host_->current().get()); }
  // State colours may be translucent while a probe returns what the screen shows, so an expected
  // colour is first blended over the canvas. An opaque colour comes back unchanged.
  uint32_t onCanvas(uint32_t c) const { return over(c, colors().bgCanvas); }

  // Builds the window and returns once it is laid out and without focus. The default height of 420
  // is above the 310 that three primary entries and one footer entry need, so the rail does not
  // scroll unless a test asks for less.
  void show(std::vector<ShellNavItem> items = primaryItems(), int height = 420) {
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(360, height);
    row_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    // The callback just records the id. It does not pass new items back to the rail, which lets
    // the tests see that the rail leaves its selection alone.
    rail_ = std::make_unique<ShellRail>(std::move(items), footerItems(),
                                        [this](const std::string& id) { selections_.push_back(id); });
    page_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    page_->set_border_width(24);
    // Likewise this callback records the value without calling setValue(), so the switch keeps
    // waiting for its caller.
    sw_ = std::make_unique<AppSwitch>(
        false, [this](bool v) { changes_.push_back(v); }, "Send crash and timing reports");
    page_->pack_start(*sw_, false, false);
    row_->pack_start(*rail_, false, false);
    row_->pack_start(*page_, true, true);
    window_->add(*row_);
    window_->show_all();
    ASSERT_TRUE(
        gui::pump_until([&] { return gtk_widget_get_mapped(entry("settings")) && rail_->get_allocated_height() > 1; }));
    // GTK focuses the first focusable widget of a new window; nothing here asks for focus.
    window_->unset_focus();
    // Gives the window time to draw without the initial focus before a test reads pixels.
    gui::pump_for(200ms);
  }
  // Looks the widget up by name at each call, so comparing two results tells whether an entry was
  // kept or rebuilt.
  GtkWidget* entry(const std::string& id) { return gui::find_widget("shell-rail-item-" + id); }
  bool hasAtkState(GtkWidget* w, AtkStateType state) {
    // The call returns a new reference, which has to be dropped here once the answer has been
    // read.
    AtkStateSet* set = atk_object_ref_state_set(gtk_widget_get_accessible(w));
    const bool has = atk_state_set_contains_state(set, state);
    g_object_unref(set);
    return has;
  }
  // Adds the brightness to a screenshot's name, so the two runs of a test do not share one.
  std::string step(const std::string& name) { return name + (GetParam() == Brightness::dark ? "-dark" : "-light"); }

  ThemePtr light_, dark_;
  std::unique_ptr<ThemeHost> host_;
  std::unique_ptr<Gtk::Window> window_;
  std::unique_ptr<Gtk::Box> row_, page_;
  std::unique_ptr<ShellRail> rail_;
  std::unique_ptr<AppSwitch> sw_;
  std::vector<std::string> selections_;
  std::vector<bool> changes_;
};

TEST_P(KitWidgets, RailFrameAndSelectedEntry) {
  show();
  gui::screenshot(GTK_WIDGET(window_->gobj()), step("rail"));
  GtkWidget* rail = GTK_WIDGET(rail_->gobj());
  EXPECT_EQ(rail_->get_allocated_width(), ShellRail::kWidth);
  // Takes a point near the top of the rail for its background, then finds the border: column 79
  // has the border colour and column 78 is still canvas.
  EXPECT_EQ(gui::probe(rail, 40, 5), colors().bgCanvas);
  EXPECT_EQ(gui::probe(rail, 79, 200), colors().border);
  EXPECT_EQ(gui::probe(rail, 78, 200), colors().bgCanvas);
  EXPECT_TRUE(gui::find_widget("shell-rail-brand-mark"));
  EXPECT_EQ(rail_->selectedId(), "home");
  EXPECT_FALSE(rail_->primaryScrolls());

  GtkWidget* home = entry("home");
  GtkWidget* vaults = entry("vaults");
  ASSERT_TRUE(home && vaults);
  EXPECT_EQ(gtk_widget_get_allocated_width(home), 64);
  EXPECT_GE(gtk_widget_get_allocated_height(home), 44);
  // Selected: stateSelected behind an fg icon; unselected: the canvas behind an fgMuted icon.
  GtkWidget* icon =
      gui::find_widget_if([&](GtkWidget* w) { return GTK_IS_IMAGE(w) && gtk_widget_is_ancestor(w, home); });
  GtkWidget* otherIcon =
      gui::find_widget_if([&](GtkWidget* w) { return GTK_IS_IMAGE(w) && gtk_widget_is_ancestor(w, vaults); });
  ASSERT_TRUE(icon && otherIcon);
  // The middle of the icon in the entry's own coordinates. The same point serves for the second
  // entry below, as both are laid out alike.
  int ix = 0, iy = 0;
  gtk_widget_translate_coordinates(icon, home, gtk_widget_get_allocated_width(icon) / 2,
                                   gtk_widget_get_allocated_height(icon) / 2, &ix, &iy);
  // The point (10, 3) is near the entry's top left, clear of icon and label, so it shows the bare
  // background.
  EXPECT_TRUE(near(gui::probe(home, 10, 3), onCanvas(colors().stateSelected)));
  EXPECT_TRUE(near(gui::probe(home, ix, iy), onCanvas(colors().fg)));
  EXPECT_EQ(gui::probe(vaults, 10, 3), colors().bgCanvas);
  EXPECT_TRUE(near(gui::probe(vaults, ix, iy), onCanvas(colors().fgMuted)));

  // Accessibility: named buttons, selected exposed as SELECTED, children hidden.
  AtkObject* a = gtk_widget_get_accessible(home);
  EXPECT_STREQ(atk_object_get_name(a), "Home");
  EXPECT_STREQ(atk_object_get_accessible_id(a), "shell-rail-item-home");
  EXPECT_EQ(atk_object_get_role(a), ATK_ROLE_PUSH_BUTTON);
  // With no accessible children the icon and the label are not announced separately from the
  // button.
  EXPECT_EQ(atk_object_get_n_accessible_children(a), 0);
  EXPECT_TRUE(hasAtkState(home, ATK_STATE_SELECTED));
  EXPECT_FALSE(hasAtkState(vaults, ATK_STATE_SELECTED));
  EXPECT_TRUE(hasAtkState(vaults, ATK_STATE_ENABLED));

  // Two selected items are both highlighted.
  auto both = primaryItems();
  // Selection belongs to the items and not to the rail, so setItems() has to show two marks
  // without dropping the first.
  both[1].selected = true;
  rail_->setItems(both, footerItems());
  EXPECT_TRUE(gui::pump_until([&] { return near(gui::probe(vaults, 10, 3), onCanvas(colors().stateSelected)); }));
  EXPECT_TRUE(near(gui::probe(home, 10, 3), onCanvas(colors().stateSelected)));
  EXPECT_TRUE(hasAtkState(vaults, ATK_STATE_SELECTED));
}

TEST_P(KitWidgets, HoverShowsStateHover) {
  show();
  GtkWidget* vaults = entry("vaults");
  // The pointer rests at (32, 6) while the probe reads (10, 3): the hover colour has to fill the
  // entry and not just the spot under the pointer.
  ASSERT_TRUE(gui::move_to(vaults, 32, 6));
  EXPECT_TRUE(gui::pump_until([&] { return near(gui::probe(vaults, 10, 3), onCanvas(colors().stateHover)); }))
      << std::hex << gui::probe(vaults, 10, 3);
  gui::screenshot(GTK_WIDGET(window_->gobj()), step("hover"));
  EXPECT_TRUE(quorvelHoverEnabled());
}

TEST_P(KitWidgets, TabDrawsTheRingAndAClickDoesNot) {
  show();
  // Key events go to the window that holds the X focus, so the window needs it before Tab is sent.
  ASSERT_TRUE(gui::focus_window(GTK_WIDGET(window_->gobj())));
  GtkWidget* home = entry("home");
  // show() cleared the focus, so the first Tab lands on the first entry.
  gui::xt_key(GDK_KEY_Tab);
  ASSERT_TRUE(gui::pump_until([&] { return gtk_widget_is_focus(home); }));
  gui::pump_for(100ms);
  gui::screenshot(GTK_WIDGET(window_->gobj()), step("ring"));
  const uint32_t ring = onCanvas(colors().focusRing), canvas = colors().bgCanvas;
  const int w = gtk_widget_get_allocated_width(home), h = gtk_widget_get_allocated_height(home);
  // Half way down the sides, where the rounded corners do not reach.
  const int mid = h / 2;
  // Left and right edges: the 2 px stroke centred 3 px outside covers -4 and -3, and w+2 and w+3.
  EXPECT_EQ(gui::probe(home, -3, mid), ring);
  EXPECT_EQ(gui::probe(home, -4, mid), ring);
  // One pixel nearer than the stroke and one pixel farther must both be canvas, which pins the
  // width to exactly 2 px.
  EXPECT_EQ(gui::probe(home, -2, mid), colors().bgCanvas);
  EXPECT_EQ(gui::probe(home, -5, mid), canvas);
  EXPECT_EQ(gui::probe(home, w + 2, mid), ring);
  EXPECT_EQ(gui::probe(home, w + 3, mid), ring);
  EXPECT_EQ(gui::probe(home, w + 4, mid), canvas);
  // Bottom edge, and its rounded corners (radius 9): the outline's corner point stays empty.
  EXPECT_EQ(gui::probe(home, w / 2, h + 2), ring);
  EXPECT_EQ(gui::probe(home, w / 2, h + 3), ring);
  // The centre of this pixel is (-2.5, h + 2.5) and that of the arc is (6, h - 6), so it is 12.02
  // - 9 = 3.02 px off the outline and stays empty.
  EXPECT_EQ(gui::probe(home, -3, h + 2), canvas);
  EXPECT_EQ(gui::probe(home, w + 2, h + 2), canvas);
  // The arc starts at h - 6, so the row at h - 7 is the last one with a straight side and is
  // painted in full.
  EXPECT_EQ(gui::probe(home, -3, h - 7), ring);
  // The selected entry's own focus shows no overlay: its background stays stateSelected.
  EXPECT_TRUE(near(gui::probe(home, 10, 3), onCanvas(colors().stateSelected)));

  // A click moves no focus (focus on click is off), so the clicked entry gets no ring.
  GtkWidget* devices = entry("devices");
  ASSERT_TRUE(gui::click(devices));
  ASSERT_TRUE(gui::pump_until([&] { return selections_.size() == 1; }));
  // Leaves time for a ring to appear; probing at once could miss one that is drawn late.
  gui::pump_for(100ms);
  EXPECT_FALSE(gtk_widget_is_focus(devices));
  EXPECT_EQ(gui::probe(devices, -3, mid), canvas);
  EXPECT_EQ(gui::probe(devices, -4, mid), canvas);
}

TEST_P(KitWidgets, FocusAfterTouchShowsNoRingAndShowRingNeedsNoFocus) {
  show();
  GtkWidget* vaults = entry("vaults");
  const int mid = gtk_widget_get_allocated_height(vaults) / 2;
  // The mode has to be touch before the focus arrives. Grabbing the focus from code sends no key
  // or button event that would change the mode again.
  setFocusHighlightMode(FocusHighlightMode::touch);
  gtk_widget_grab_focus(vaults);
  gui::pump_for(100ms);
  // Proves that the entry does hold the focus; without it the missing ring would say nothing.
  ASSERT_TRUE(gtk_widget_is_focus(vaults));
  EXPECT_EQ(gui::probe(vaults, -3, mid), colors().bgCanvas);

  // A ring forced on shows with no focus at all.
  sw_->setStates({WidgetState::focused});
  GtkWidget* sw = GTK_WIDGET(sw_->switchWidget().gobj());
  const int smid = gtk_widget_get_allocated_height(sw) / 2;
  EXPECT_TRUE(
      gui::pump_until([&] { return near(gui::probe(sw, -3, smid), over(colors().focusRing, colors().bgCanvas)); }));
  EXPECT_FALSE(gtk_widget_is_focus(sw));
}

TEST_P(KitWidgets, AClickOnAnEntryCallsOnSelectOnce) {
  show();
  ASSERT_TRUE(gui::click(entry("vaults")));
  ASSERT_TRUE(gui::pump_until([&] { return !selections_.empty(); }));
  // Waits on after the first report, so that a second call for the same click would be recorded
  // too.
  gui::pump_for(200ms);
  EXPECT_EQ(selections_, std::vector<std::string>{"vaults"});
  // The rail does not select by itself.
  EXPECT_EQ(rail_->selectedId(), "home");
  EXPECT_TRUE(hasAtkState(entry("home"), ATK_STATE_SELECTED));
}

// The order of events in an app: a key activates the focused entry, the caller answers with new
// items, and the user goes on from the same place.
TEST_P(KitWidgets, NewItemsUpdateInPlaceAndKeepKeyboardFocus) {
  show();
  ASSERT_TRUE(gui::focus_window(GTK_WIDGET(window_->gobj())));
  gui::xt_key(GDK_KEY_Tab);
  GtkWidget* home = entry("home");
  ASSERT_TRUE(gui::pump_until([&] { return gtk_widget_is_focus(home); }));
  gui::xt_key(GDK_KEY_Return);
  ASSERT_TRUE(gui::pump_until([&] { return !selections_.empty(); }));
  rail_->setItems(primaryItems("vaults"), footerItems());
  gui::pump_for(100ms);
  // The same pointer means the widget was updated in place. A rebuilt entry would have lost the
  // keyboard focus checked next.
  EXPECT_EQ(entry("home"), home);
  EXPECT_TRUE(gtk_widget_is_focus(home));
  EXPECT_FALSE(hasAtkState(home, ATK_STATE_SELECTED));
  EXPECT_TRUE(hasAtkState(entry("vaults"), ATK_STATE_SELECTED));
  EXPECT_EQ(rail_->selectedId(), "vaults");
}

TEST_P(KitWidgets, LongAndRightToLeftLabelsStayOnOneEllipsizedLine) {
  auto items = primaryItems();
  std::string longLabel;
  // Repeats the alphabet without a space, so there is no word break to wrap at. The Hebrew label
  // covers the other case: it has spaces and could wrap.
  for (int i = 0; i < 10000; ++i) longLabel += char('a' + i % 26);
  items[1].label = longLabel;
  items[2].label =
      "\u05d4\u05d2\u05d3\u05e8\u05d5\u05ea \u05de\u05ea\u05e7\u05d3\u05de\u05d5\u05ea \u05e9\u05dc "
      "\u05d4\u05de\u05db\u05e9\u05d9\u05e8";  // Hebrew, wider than the entry
  show(items);
  gui::screenshot(GTK_WIDGET(window_->gobj()), step("long-labels"));
  // The entry with the short label sets the height that the others have to match; a second line of
  // text would make them taller.
  const int shortHeight = gtk_widget_get_allocated_height(entry("home"));
  for (const char* id : {"vaults", "devices"}) {
    GtkWidget* e = entry(id);
    GtkWidget* label =
        gui::find_widget_if([&](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_widget_is_ancestor(w, e); });
    ASSERT_TRUE(label);
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
    EXPECT_TRUE(pango_layout_is_ellipsized(layout)) << id;
    EXPECT_EQ(pango_layout_get_line_count(layout), 1) << id;
    EXPECT_EQ(gtk_widget_get_allocated_width(e), 64) << id;
    EXPECT_EQ(gtk_widget_get_allocated_height(e), shortHeight) << id;
  }
  EXPECT_EQ(rail_->get_allocated_width(), ShellRail::kWidth);
}

TEST_P(KitWidgets, ShortRailScrollsItsPrimaryColumn) {
  // 300 is below the 310 that three primary entries and one footer entry need. The answer is
  // awaited because it follows from the height given in layout.
  show(primaryItems(), 300);
  EXPECT_TRUE(gui::pump_until([&] { return rail_->primaryScrolls(); }));
}

TEST_P(KitWidgets, SwitchWithoutOnChangedIgnoresAClick) {
  show();
  // With no callback nobody could accept a new value, so the switch has to become insensitive.
  sw_->setOnChanged(nullptr);
  GtkWidget* sw = GTK_WIDGET(sw_->switchWidget().gobj());
  gui::pump_for(50ms);
  EXPECT_FALSE(gtk_widget_is_sensitive(sw));
  ASSERT_TRUE(gui::click_at(sw, gtk_widget_get_allocated_width(sw) / 2, gtk_widget_get_allocated_height(sw) / 2));
  gui::pump_for(400ms);
  // GtkSwitch keeps the position of its slider (active) apart from the value behind it (state), so
  // both are checked.
  EXPECT_FALSE(sw_->switchWidget().get_active());
  EXPECT_FALSE(sw_->switchWidget().get_state());
  EXPECT_TRUE(changes_.empty());
}

TEST_P(KitWidgets, AToggleReportsOnceAndTheSwitchWaitsForItsCaller) {
  show();
  GtkWidget* sw = GTK_WIDGET(sw_->switchWidget().gobj());
  EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(sw)), "Send crash and timing reports");
  ASSERT_TRUE(gui::click(sw));
  ASSERT_TRUE(gui::pump_until([&] { return !changes_.empty(); }));
  // Long enough for a slider animation and for a second report, if there were one.
  gui::pump_for(400ms);
  // The caller did not rebuild: one report, and the switch stays off.
  EXPECT_EQ(changes_, std::vector<bool>{true});
  EXPECT_FALSE(sw_->switchWidget().get_active());
  EXPECT_FALSE(sw_->switchWidget().get_state());
  EXPECT_FALSE(gtk_widget_is_focus(sw));

  // A caller that rebuilds with the new value; Space goes the same way.
  sw_->setOnChanged([this](bool v) {
    changes_.push_back(v);
    // Setting the value from inside the callback must not report again; the count of two after the
    // wait below shows that it does not.
    sw_->setValue(v);
  });
  ASSERT_TRUE(gui::focus_window(GTK_WIDGET(window_->gobj())));
  // The click above did not give the switch the focus, so it is grabbed here for the Space key to
  // reach it.
  gtk_widget_grab_focus(sw);
  gui::xt_key(GDK_KEY_space);
  ASSERT_TRUE(gui::pump_until([&] { return changes_.size() == 2; }));
  gui::pump_for(400ms);
  // Both reports say true, because the first one was not taken up and the second toggle started
  // from off again.
  EXPECT_EQ(changes_, (std::vector<bool>{true, true}));
  EXPECT_TRUE(sw_->switchWidget().get_active());
  EXPECT_TRUE(sw_->switchWidget().get_state());
  gui::screenshot(GTK_WIDGET(window_->gobj()), step("switch-on-focused"));
}

TEST_P(KitWidgets, SwitchHoverBoxOnlyWhenStatesSaySo) {
  show();
  GtkWidget* box = GTK_WIDGET(sw_->hoverBox().gobj());
  GtkWidget* sw = GTK_WIDGET(sw_->switchWidget().gobj());
  // Real pointer movement alone must not show the box; it appears after setStates().
  ASSERT_TRUE(gui::move_to(sw, 4, 4));
  gui::pump_for(200ms);
  // (2, 2) is inside the box's corner radius and well outside the track's round end.
  const uint32_t hover = onCanvas(colors().stateHover);
  EXPECT_FALSE(near(gui::probe(box, 2, 2), hover));
  sw_->setStates({WidgetState::hovered});
  EXPECT_TRUE(gui::pump_until([&] { return near(gui::probe(box, 2, 2), hover); }))
      << std::hex << gui::probe(box, 2, 2) << " " << hover;
  gui::screenshot(GTK_WIDGET(window_->gobj()), step("switch-hover"));
  // Disabled wins over hovered, so the box has to go even though hovered is still in the set.
  sw_->setStates({WidgetState::hovered, WidgetState::disabled});
  EXPECT_TRUE(gui::pump_until([&] { return !near(gui::probe(box, 2, 2), hover); }));
}

TEST_P(KitWidgets, ABrightnessChangeRecoloursTheRailAndItsMark) {
  show();
  const Brightness other = GetParam() == Brightness::dark ? Brightness::light : Brightness::dark;
  host_->setBrightness(other);
  GtkWidget* rail = GTK_WIDGET(rail_->gobj());
  // The lambda calls colors() afresh and so compares with the new theme. Waiting is needed because
  // the change runs through a transition.
  EXPECT_TRUE(gui::pump_until([&] { return gui::probe(rail, 40, 5) == colors().bgCanvas; }));
  // The mark is painted from colours handed to it, not from the stylesheet, so the rail has to
  // pass on the new ones.
  EXPECT_EQ(rail_->brand().painter().featherColor, colors().fg);
  EXPECT_EQ(rail_->brand().painter().dotColor, colors().bgCanvas);
  EXPECT_TRUE(
      gui::pump_until([&] { return near(gui::probe(entry("home"), 10, 3), onCanvas(colors().stateSelected)); }));
}

// The pixel of the entry's inside that differs most from its fill: in large type, the middle of a stem.
uint32_t inkiest(GtkWidget* entry, uint32_t fill) {
  GtkWidget* top = gtk_widget_get_toplevel(entry);
  int x0 = 0, y0 = 0;
  // The picture is addressed in the coordinates of the toplevel, so the entry's origin there is
  // added to each position.
  gtk_widget_translate_coordinates(entry, top, 0, 0, &x0, &y0);
  GdkPixbuf* shot = gui::capture(entry);
  uint32_t best = fill;
  // Starting below zero lets the first pixel win even when it equals the fill. If the entry is too
  // small to have an inside, the fill itself is returned.
  int bestDistance = -1;
  const int w = gtk_widget_get_allocated_width(entry), h = gtk_widget_get_allocated_height(entry);
  // Skips 4 px on each side, so that the entry's border does not count as ink.
  for (int y = 4; y < h - 4; ++y)
    for (int x = 4; x < w - 4; ++x) {
      const uint32_t p = gui::pixel(shot, x0 + x, y0 + y);
      int d = 0;
      // Sums the three colour differences, which gives 0 for the fill and at most 765. Alpha is
      // left out.
      for (int shift : {16, 8, 0}) d += std::abs(int((p >> shift) & 0xFF) - int((fill >> shift) & 0xFF));
      if (d > bestDistance) bestDistance = d, best = p;
    }
  g_object_unref(shot);
  return best;
}

// The hint is drawn in fgSubtle, not in GTK's fallback grey, and follows a change of brightness.
TEST_P(KitWidgets, TextFieldHintIsFgSubtle) {
  Gtk::Window window;
  TextField field("Search", "Hill");
  // Large type, so that a stem's middle is the hint colour itself rather than a blend.
  auto big = Gtk::CssProvider::create();
  big->load_from_data("entry { font-size: 48px; }");
  // One step above the application priority, so this font size wins over a stylesheet installed at
  // that level.
  field.entry().get_style_context()->add_provider(big, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  field.set_border_width(16);
  window.add(field);
  window.show_all();
  window.unset_focus();  // a focused entry still shows its hint, but keep the caret out of the picture
  GtkWidget* entry = GTK_WIDGET(field.entry().gobj());
  ASSERT_TRUE(
      gui::pump_until([&] { return gtk_widget_get_mapped(entry) && gtk_widget_get_allocated_height(entry) > 40; }));
  const Brightness other = GetParam() == Brightness::dark ? Brightness::light : Brightness::dark;
  // Starts with the brightness already in use and then switches, so the second round shows that an
  // existing field follows the change.
  for (Brightness b : {GetParam(), other}) {
    host_->setBrightness(b);
    gui::pump_for(300ms);  // past the theme change's transition
    const QuorvelThemeData& theme = *host_->current();
    // The hint lies on the entry's fill and not on the canvas, so it is blended over the fill.
    const uint32_t fill = theme.components.input.fill, hint = over(tColors(&theme).fgSubtle, fill);
    // Checks the theme's data first: if this holds and the pixel below differs, the fault lies in
    // the drawing.
    ASSERT_EQ(theme.components.input.hint.color, tColors(&theme).fgSubtle);
    EXPECT_TRUE(gui::pump_until([&] { return bool(near(inkiest(entry, fill), hint)); }))
        << std::hex << inkiest(entry, fill) << " is not " << hint;
    gui::screenshot(GTK_WIDGET(window.gobj()), std::string("hint-") + (b == Brightness::dark ? "dark" : "light"));
  }
}

// The options reach the entry and its accessible, a new caption renames both, and the field shows itself so
// that a form hiding it with no-show-all can show it with show().
TEST(KitTextField, IdMaskAndCaptionReachTheEntryAndItsAccessible) {
  // Both variants run through the same checks; the trace names the one that failed.
  for (bool masked : {false, true}) {
    SCOPED_TRACE(masked ? "masked" : "clear");
    TextField field("Password", {.hint = "At least 8 characters", .id = "form.password", .masked = masked});
    Gtk::Entry& entry = field.entry();
    AtkObject* acc = gtk_widget_get_accessible(GTK_WIDGET(entry.gobj()));
    EXPECT_EQ(entry.get_name(), "form.password");
    EXPECT_STREQ(atk_object_get_accessible_id(acc), "form.password");
    EXPECT_EQ(entry.get_placeholder_text(), "At least 8 characters");
    EXPECT_EQ(atk_object_get_role(acc), masked ? ATK_ROLE_PASSWORD_TEXT : ATK_ROLE_TEXT);
    EXPECT_EQ(entry.get_visibility(), !masked);
    EXPECT_EQ(entry.get_input_purpose(), masked ? Gtk::INPUT_PURPOSE_PASSWORD : Gtk::INPUT_PURPOSE_FREE_FORM);
    if (masked) {
      EXPECT_EQ(entry.get_invisible_char(), 0x2022u);
    }
    EXPECT_TRUE(field.caption().get_visible() && entry.get_visible());
    // The caption's mnemonic widget ties the label to the entry, so a mnemonic in the caption
    // leads to it.
    EXPECT_EQ(gtk_label_get_mnemonic_widget(field.caption().gobj()), GTK_WIDGET(entry.gobj()));
    EXPECT_STREQ(atk_object_get_name(acc), "Password");
    field.setCaption("Master password");
    EXPECT_EQ(field.caption().get_text(), "Master password");
    EXPECT_STREQ(atk_object_get_name(acc), "Master password");
    field.setText("hunter22");
    // The bytes belong to the entry, so a view is valid only until the text changes.
    EXPECT_EQ(field.view().data(), gtk_entry_get_text(entry.gobj()));  // the entry's own bytes, no copy
    EXPECT_FALSE(field.empty());
    field.clear();
    EXPECT_TRUE(field.empty());
  }
}

// A field that loses the focus keeps no selection, so only the focused field shows a highlight.
TEST(KitTextField, FocusOutDropsTheSelection) {
  Gtk::Window window;
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
  TextField first("Authenticator code"), second("Vault folder");
  column.pack_start(first);
  column.pack_start(second);
  window.add(column);
  window.show_all();
  // An entry has the focus in GTK's sense only while its window has it, so has_focus() below
  // depends on this step.
  ASSERT_TRUE(gui::focus_window(GTK_WIDGET(window.gobj())));
  first.setText("424242");
  first.entry().grab_focus();
  // An end of -1 stands for the end of the text, so this selects all six digits.
  first.entry().select_region(0, -1);
  int start = 0, end = 0;
  // Makes sure there is a selection to lose before the focus moves.
  ASSERT_TRUE(first.entry().get_selection_bounds(start, end));
  second.entry().grab_focus();
  ASSERT_TRUE(gui::pump_until([&] { return !first.entry().has_focus() && second.entry().has_focus(); }));
  EXPECT_FALSE(first.entry().get_selection_bounds(start, end)) << start << ".." << end;
  // The selection goes, the text stays.
  EXPECT_EQ(first.text(), "424242");
}

// Runs each TEST_P of the fixture once per brightness; the lambda puts dark or light into the
// test's name.
INSTANTIATE_TEST_SUITE_P(Brightness, KitWidgets, testing::Values(Brightness::dark, Brightness::light),
                         [](const auto& info) { return info.param == Brightness::dark ? "dark" : "light"; });

}  // namespace
}  // namespace quorvel
