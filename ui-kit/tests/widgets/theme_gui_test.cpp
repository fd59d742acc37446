/*
 * Checks the theme on real GTK widgets by switching its brightness, taking a picture of the window
 * and comparing pixels with the theme's own colours. The suite shares one installed ThemeHost and
 * its two themes, so the brightness one test leaves behind is still there for the next, and each
 * test picks its own through use(). That call starts the change and returns when no toplevel
 * carries the animation class, after which a snapshot shows final colours. One test skips that
 * wait on purpose to catch a frame in the middle of the transition. SampleWindow gathers many
 * controls in one window for saved pictures in both brightnesses.
 */
#include <gtest/gtest.h>

#include "gui_support.h"
#include "ui_kit/inputs/text_field.h"
#include "ui_kit/layout/surfaces.h"
#include "ui_kit/theme/context.h"
#include "ui_kit/theme/fonts.h"
#include "ui_kit/theme/text.h"
#include "ui_kit/theme/theme_css.h"
#include "ui_kit/theme/theme_host.h"

namespace quorvel {
namespace {

using test::pixel;
using test::pump;
using test::snapshot;
using namespace std::chrono_literals;

// The state is static because loading fonts and installing the theme is done once for the suite
// and not for each test.
class ThemeGui : public ::testing::Test {
 protected:
  // The fonts are loaded before the themes and the host, so text is measured with them from the
  // first window on.
  static void SetUpTestSuite() {
    auto error = loadQuorvelFonts(test::bundleAssets());
    ASSERT_FALSE(error) << error->message;
    light_ = QuorvelTheme::fromSpec(QuorvelCustomThemeSpec::app().copyWith({.brightness = Brightness::light}));
    dark_ = QuorvelTheme::fromSpec(QuorvelCustomThemeSpec::app());
    host_ = new ThemeHost(light_, dark_);
    host_->install();
  }
  // Deletes the host by hand as it is held by a plain pointer; the themes stay with their static
  // pointers.
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  // GTK skips a rule it cannot parse and carries on, so a broken stylesheet would otherwise
  // surface as a puzzling wrong colour. This stops the test first.
  void SetUp() override { ASSERT_EQ(host_->parseErrors(), 0); }

  // Switches and waits for the transition to finish: no window animates any
  // more, and a frame drawn since shows the final colours.
  static void use(Brightness b) {
    // The animation class has to be on the windows by the time this returns; if it came later, the
    // wait below would end at once.
    host_->setBrightness(b);
    ASSERT_TRUE(gui::pump_until([] { return !animating(); }, 10s));
    pump(20);
  }
  // True while at least one toplevel still carries the class that marks a running theme change.
  static bool animating() {
    bool any = false;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l != nullptr; l = l->next)
      any = any || gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(l->data)), kThemeAnimationClass);
    // The list belongs to the caller but the windows in it do not, so just the list is freed.
    g_list_free(toplevels);
    return any;
  }
  // Takes the brightness as an argument, so a test can compare with the colours of the theme that
  // is not current.
  static const QuorvelColors& colors(Brightness b) {
    return *(b == Brightness::dark ? dark_ : light_)->ext<QuorvelColors>();
  }

  static inline ThemePtr light_, dark_;
  static inline ThemeHost* host_ = nullptr;
};

// The button is managed, so the container it is packed into owns it. Aligning it to the start
// keeps its natural width instead of filling the row.
Gtk::Button* kitButton(const char* text, const char* cls) {
  auto* b = Gtk::make_managed<Gtk::Button>(text);
  b->get_style_context()->add_class(cls);
  b->set_halign(Gtk::ALIGN_START);
  return b;
}

// The darkest and the lightest luminance inside a widget's allocation.
std::pair<double, double> luminanceRange(const Glib::RefPtr<Gdk::Pixbuf>& shot, const Gtk::Allocation& a) {
  // The limits start crossed over, so the first pixel replaces both. An empty allocation returns
  // them as they are, {1, 0}.
  double lo = 1, hi = 0;
  for (int y = a.get_y(); y < a.get_y() + a.get_height(); ++y)
    for (int x = a.get_x(); x < a.get_x() + a.get_width(); ++x) {
      double l = color::luminance(pixel(shot, x, y));
      lo = std::min(lo, l);
      hi = std::max(hi, l);
    }
  return {lo, hi};
}

TEST_F(ThemeGui, DarkFilledButtonIsLightWithDarkTextAndKeepsItsColoursWhenDisabled) {
  use(Brightness::dark);
  Gtk::Window window;
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL, 8);
  box.get_style_context()->add_class("zq-page");
  box.set_border_width(16);
  Gtk::Button* enabled = kitButton("Unlock", "zq-filled");
  Gtk::Button* disabled = kitButton("Unlock", "zq-filled");
  Gtk::Button* outlined = kitButton("Cancel", "zq-outlined");
  // Set before the window is shown, so the disabled look is there from the first frame.
  disabled->set_sensitive(false);
  box.pack_start(*enabled, false, false);
  box.pack_start(*disabled, false, false);
  box.pack_start(*outlined, false, false);
  window.add(box);
  window.show_all();
  pump(150);
  auto shot = snapshot(window);
  test::saveArtefact(shot, "dark");

  const QuorvelColors& c = colors(Brightness::dark);
  for (Gtk::Button* b : {enabled, disabled}) {
    auto a = b->get_allocation();
    // Two points on the background that miss the label: 4 px in from the left edge at mid height,
    // and 2 px below the top edge at mid width.
    EXPECT_EQ(pixel(shot, a.get_x() + 4, a.get_y() + a.get_height() / 2), c.surfaceInverse);
    EXPECT_EQ(pixel(shot, a.get_x() + a.get_width() / 2, a.get_y() + 2), c.surfaceInverse);
    Gtk::Widget* label = b->get_child();
    // Smoothed text is mostly blends, so the darkest pixel stands for the text colour and the
    // average is not used.
    auto [lo, hi] = luminanceRange(shot, label->get_allocation());
    EXPECT_LT(lo, 0.05) << "text is dark";
    EXPECT_GT(color::luminance(c.surfaceInverse), 0.6);
    EXPECT_EQ(a.get_height(), 32);
  }
  auto o = outlined->get_allocation();
  EXPECT_EQ(o.get_height(), 32);  // 30 px content + two 1 px borders
  // The first column is the border itself; 4 px further in is the button's background.
  EXPECT_EQ(pixel(shot, o.get_x(), o.get_y() + o.get_height() / 2), c.borderStrong);
  EXPECT_EQ(pixel(shot, o.get_x() + 4, o.get_y() + o.get_height() / 2), c.surface);
}

TEST_F(ThemeGui, ThemeChangeAnimatesThenStopsAnimating) {
  use(Brightness::light);
  Gtk::Window window;
  Gtk::Box page;
  page.get_style_context()->add_class("zq-page");
  page.set_size_request(120, 80);
  window.add(page);
  window.show_all();
  const Argb from = colors(Brightness::light).bgCanvas, to = colors(Brightness::dark).bgCanvas;
  // Waits until the light canvas is really on screen. The result is checked by the assertion that
  // follows, which also prints the two colours.
  gui::pump_until([&] { return window.get_mapped() && pixel(snapshot(window), 60, 40) == from; });
  ASSERT_EQ(pixel(snapshot(window), 60, 40), from);

  // The transition runs on GTK's frame clock in real time, which has no
  // stand-in: every frame is read until it ends, and the change is made
  // again when a loaded machine drew no frame in its middle.
  Argb mid = from;
  // Counts as the middle when red is more than 20 away from both ends. With ends of, say, 250 and
  // 20 that is 41 to 229, so rounding near either end does not pass for a transition.
  auto between = [&] { return color::red(mid) < color::red(from) - 20 && color::red(mid) > color::red(to) + 20; };
  // Stops at the first attempt that caught a middle frame and gives up after five.
  for (int attempt = 0; attempt < 5 && !between(); ++attempt) {
    // A repeat has to start from a finished light theme, or the change to dark would have nothing
    // to animate.
    if (attempt > 0) use(Brightness::light);
    host_->setBrightness(Brightness::dark);
    // Checked with no main loop in between: the class has to be set by setBrightness() itself,
    // since use() relies on finding it.
    EXPECT_TRUE(window.get_style_context()->has_class(kThemeAnimationClass));
    gui::pump_until(
        [&] {
          mid = pixel(snapshot(window), 60, 40);
          // Reaching the final colour ends the attempt as well, since no middle frame can follow
          // it.
          return between() || mid == to;
        },
        5s);
  }
  // When no attempt saw the middle, mid holds an end colour and one of these two checks fails with
  // its value.
  EXPECT_LT(color::red(mid), color::red(from) - 20) << std::hex << mid;
  EXPECT_GT(color::red(mid), color::red(to) + 20) << std::hex << mid;
  EXPECT_TRUE(gui::pump_until([&] { return !animating() && pixel(snapshot(window), 60, 40) == to; }, 10s));
  EXPECT_EQ(pixel(snapshot(window), 60, 40), to);
  EXPECT_FALSE(window.get_style_context()->has_class(kThemeAnimationClass));
}

TEST_F(ThemeGui, WidgetsFindTheCurrentThemeOrTheirPinnedOne) {
  use(Brightness::light);
  Gtk::Window window;
  Gtk::Box outer, inner;
  Gtk::Label label("x");
  inner.add(label);
  outer.add(inner);
  window.add(outer);
  // The window is not shown yet: the lookup works for widgets that have never been drawn.
  EXPECT_EQ(themeOf(label), light_);
  // Compares addresses, so the label has to refer to the theme's own colours and not to an equal
  // copy.
  EXPECT_EQ(&tColors(label), light_->ext<QuorvelColors>());
  // A theme change reaches widgets as style-updated, with the new theme already current.
  window.show_all();
  pump(50);
  Argb seen = 0;
  // The handler may run more than once during the change; the last value it stores is the one
  // compared.
  outer.signal_style_updated().connect([&] { seen = tColors(outer).bgCanvas; });
  use(Brightness::dark);
  EXPECT_EQ(seen, dark_->ext<QuorvelColors>()->bgCanvas);
  EXPECT_EQ(themeOf(outer), dark_);
  // Pins the light theme to the inner box, and the label inside it follows. The outer box is above
  // the pinned part and stays with the current theme.
  setSubtreeTheme(inner, light_);
  EXPECT_EQ(themeOf(label), light_);
  EXPECT_EQ(themeOf(outer), dark_);
}

TEST_F(ThemeGui, TextFieldCaptionNamesTheEntryAndErrorsMarkIt) {
  use(Brightness::dark);
  Gtk::Window window;
  TextField field("Vault folder", "~/Vaults");
  window.add(field);
  window.show_all();
  pump(50);
  EXPECT_EQ(field.entry().get_placeholder_text(), "~/Vaults");
  // Screen readers take the entry's name from this relation. The set comes with a reference of its
  // own that is dropped below.
  AtkRelationSet* relations = atk_object_ref_relation_set(gtk_widget_get_accessible(GTK_WIDGET(field.entry().gobj())));
  AtkRelation* by = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY);
  ASSERT_NE(by, nullptr);
  // The array belongs to the relation, so it is read before the set is released.
  GPtrArray* targets = atk_relation_get_target(by);
  ASSERT_EQ(targets->len, 1u);
  EXPECT_EQ(g_ptr_array_index(targets, 0), gtk_widget_get_accessible(GTK_WIDGET(field.caption().gobj())));
  g_object_unref(relations);

  EXPECT_FALSE(field.entry().get_style_context()->has_class("error"));
  field.setError("Folder not found");
  pump(50);
  EXPECT_TRUE(field.entry().get_style_context()->has_class("error"));
  auto shot = snapshot(window);
  auto a = field.entry().get_allocation();
  // The middle of the top edge is the border, which has to take the danger colour along with the
  // class.
  EXPECT_EQ(pixel(shot, a.get_x() + a.get_width() / 2, a.get_y()), colors(Brightness::dark).danger);
  field.setError("");
  EXPECT_FALSE(field.entry().get_style_context()->has_class("error"));
  EXPECT_EQ(field.error(), "");
}

// Every control the screens use, for a look in both brightnesses.
class SampleWindow : public Gtk::Window {
 public:
  // The store is created from cols_, which works because cols_ is declared before store_ and so is
  // constructed first.
  SampleWindow() : store_(Gtk::ListStore::create(cols_)) {
    set_default_size(900, 790);
    root_.get_style_context()->add_class("zq-page");
    root_.set_border_width(0);
    add(root_);

    root_.pack_start(*Gtk::make_managed<AppBar>("Vault settings"), false, false);
    root_.pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);

    auto* columns = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 24);
    columns->set_border_width(16);
    root_.pack_start(*columns, true, true);
    auto* left = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    auto* right = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    columns->pack_start(*left, true, true);
    columns->pack_start(*right, true, true);

    const QuorvelTextStyles& s = QuorvelTextStyles::dark();
    // One line for each named text style, labelled with its name; the digits show how the figures
    // look.
    s.forEach([&](const char* name, const TextStyle& st) {
      auto* l = Gtk::make_managed<Gtk::Label>(std::string(name) + " 0123456789");
      l->set_halign(Gtk::ALIGN_START);
      applyTextStyle(*l, st);
      left->pack_start(*l, false, false);
    });
    // These take their style from a CSS class, where the lines above use applyTextStyle(), so the
    // two ways can be compared.
    for (const char* role : {"t-headline-medium", "t-title-small", "c-error"}) {
      auto* l = Gtk::make_managed<Gtk::Label>(role);
      l->set_halign(Gtk::ALIGN_START);
      l->get_style_context()->add_class(role);
      left->pack_start(*l, false, false);
    }

    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    // The first element spells out std::pair so that the type of the list can be deduced; the
    // other braces then convert to it.
    for (auto [text, cls] : {std::pair{"Filled", "zq-filled"},
                             {"Elevated", "zq-elevated"},
                             {"Outlined", "zq-outlined"},
                             {"Text", "zq-text-btn"}})
      buttons->pack_start(*kitButton(text, cls), false, false);
    auto* icon = Gtk::make_managed<Gtk::Button>();
    icon->set_image_from_icon_name("edit-copy-symbolic");
    icon->get_style_context()->add_class("zq-icon-btn");
    buttons->pack_start(*icon, false, false);
    right->pack_start(*buttons, false, false);
    auto* disabledRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    for (auto [text, cls] : {std::pair{"Disabled", "zq-filled"}, {"Disabled", "zq-outlined"}}) {
      auto* b = kitButton(text, cls);
      b->set_sensitive(false);
      disabledRow->pack_start(*b, false, false);
    }
    // Has no class of the kit, so it shows what the theme does to a stock button.
    auto* plain = Gtk::make_managed<Gtk::Button>("Plain GTK button");
    disabledRow->pack_start(*plain, false, false);
    right->pack_start(*disabledRow, false, false);

    right->pack_start(folder_, false, false);
    // Filled in and marked as wrong, so the picture includes the error state of a field.
    password_.entry().set_text("wrong password");
    password_.setError("Wrong password or Secret Key");
    right->pack_start(password_, false, false);

    auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    card->get_style_context()->add_class("zq-card");
    card->set_spacing(6);
    auto* checks = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    auto* on = Gtk::make_managed<Gtk::CheckButton>("Checked");
    on->set_active(true);
    auto* off = Gtk::make_managed<Gtk::CheckButton>("Unchecked");
    auto* offDisabled = Gtk::make_managed<Gtk::CheckButton>("Disabled");
    // Checked and disabled at once, a combination the other two boxes do not show.
    offDisabled->set_active(true);
    offDisabled->set_sensitive(false);
    checks->pack_start(*on, false, false);
    checks->pack_start(*off, false, false);
    checks->pack_start(*offDisabled, false, false);
    card->pack_start(*checks, false, false);
    auto* radios = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    auto* r1 = Gtk::make_managed<Gtk::RadioButton>("Local");
    auto* r2 = Gtk::make_managed<Gtk::RadioButton>("Server");
    // Joining the group makes the two exclude each other; without it both could be on.
    r2->join_group(*r1);
    radios->pack_start(*r1, false, false);
    radios->pack_start(*r2, false, false);
    auto* sw1 = Gtk::make_managed<Gtk::Switch>();
    sw1->set_active(true);
    auto* sw2 = Gtk::make_managed<Gtk::Switch>();
    radios->pack_start(*sw1, false, false);
    radios->pack_start(*sw2, false, false);
    card->pack_start(*radios, false, false);
    auto* scale = Gtk::make_managed<Gtk::Scale>(Gtk::ORIENTATION_HORIZONTAL);
    scale->set_range(0, 100);
    scale->set_value(40);
    scale->set_draw_value(false);
    card->pack_start(*scale, false, false);
    auto* progress = Gtk::make_managed<Gtk::ProgressBar>();
    progress->set_fraction(0.6);
    card->pack_start(*progress, false, false);
    // Runs after the card is filled, as it reaches just the children packed so far. The first and
    // last rows get their outer margins afterwards.
    for (Gtk::Widget* child : card->get_children()) {
      child->set_margin_start(12);
      child->set_margin_end(12);
    }
    checks->set_margin_top(12);
    progress->set_margin_bottom(12);
    right->pack_start(*card, false, false);

    combo_.append("Login");
    combo_.append("Secure note");
    combo_.set_active(0);
    right->pack_start(combo_, false, false);

    // Twelve rows are more than fit into the 90 px of the scroller, so there is something to
    // scroll.
    for (int i = 0; i < 12; ++i) (*store_->append())[cols_.name] = "Item " + std::to_string(i + 1);
    tree_.set_model(store_);
    tree_.append_column("Name", cols_.name);
    // Selects the second row, so the picture has both a selected and plain rows.
    tree_.get_selection()->select(store_->children()[1]);
    scroller_.set_size_request(-1, 90);
    // Showing the scrollbar at all times and turning overlay scrolling off keeps it in the picture
    // without a pointer near it.
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);
    scroller_.set_overlay_scrolling(false);
    scroller_.add(tree_);
    right->pack_start(scroller_, false, false);

    text_.get_buffer()->set_text("Notes in a text view");
    text_.set_size_request(-1, 32);
    right->pack_start(text_, false, false);

    auto* dialog = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    dialog->get_style_context()->add_class("zq-dialog-card");

    auto* dtitle = Gtk::make_managed<Gtk::Label>("Delete item?");
    dtitle->set_halign(Gtk::ALIGN_START);
    applyTextStyle(*dtitle, s.h3);
    dtitle->set_margin_start(16);
    dtitle->set_margin_top(16);
    dtitle->set_margin_bottom(16);
    dialog->pack_start(*dtitle, false, false);
    right->pack_start(*dialog, false, false);

    popoverAnchor_.set_label("Menu");
    popoverAnchor_.set_popover(popover_);
    auto* pbox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    pbox->set_border_width(8);
    pbox->pack_start(*Gtk::make_managed<Gtk::Label>("A popover"), false, false);
    // The window's show_all() does not reach into a popover, so its content is shown here.
    pbox->show_all();
    popover_.add(*pbox);
    right->pack_start(popoverAnchor_, false, false);
  }
  // To be called once the window is shown, since a popover needs a visible window to appear in.
  void openPopover() { popover_.popup(); }
  Gtk::ComboBoxText& combo() { return combo_; }

 private:
  struct Cols : Gtk::TreeModelColumnRecord {
    // The column has to be registered in the record before a store is created from it.
    Cols() { add(name); }
    Gtk::TreeModelColumn<Glib::ustring> name;
  } cols_;
  Glib::RefPtr<Gtk::ListStore> store_;
  Gtk::Box root_{Gtk::ORIENTATION_VERTICAL};
  TextField folder_{"Vault folder", "~/Vaults/personal"};
  TextField password_{"Password"};
  Gtk::TreeView tree_;
  Gtk::ScrolledWindow scroller_;
  Gtk::TextView text_;
  Gtk::MenuButton popoverAnchor_;
  Gtk::ComboBoxText combo_;
  Gtk::Popover popover_;
};

TEST_F(ThemeGui, SampleWindowInBothBrightnesses) {
  // One window serves both rounds, so the second shows widgets being restyled and not built anew.
  SampleWindow window;
  window.show_all();
  for (Brightness b : {Brightness::dark, Brightness::light}) {
    use(b);
    window.openPopover();
    pump(150);
    auto shot = snapshot(window);
    test::saveArtefact(shot, b == Brightness::dark ? "dark" : "light");
    const QuorvelColors& c = colors(b);
    // At x = 4 the point is inside the 16 px border around the columns, so it shows the bare page.
    EXPECT_EQ(pixel(shot, 4, 200), c.bgCanvas);

    // The combo box's menu is a window of its own.
    window.combo().popup();
    GtkWidget* menu = nullptr;
    // The menu is searched for among mapped widgets, because it is absent from the window's own
    // tree and is mapped some time after popup().
    ASSERT_TRUE(gui::pump_until([&] {
      menu = gui::find_widget_if([](GtkWidget* w) { return GTK_IS_MENU(w) && gtk_widget_get_mapped(w); });
      return menu != nullptr;
    }));
    pump(100);
    GdkPixbuf* menuShot = gui::capture(menu);
    ASSERT_NE(menuShot, nullptr);
    gui::save_png(menuShot, std::string("menu-") + (b == Brightness::dark ? "dark" : "light"));
    // Sets the alpha bits before comparing, so that just the colour counts. The point is 2 px
    // below the menu's top edge, at mid width.
    EXPECT_EQ(gui::pixel(menuShot, gdk_pixbuf_get_width(menuShot) / 2, 2) | 0xFF000000u, c.surfaceRaised);
    g_object_unref(menuShot);
    // Closed again so that the next round does not find this menu still mapped and photograph it
    // in place of its own.
    window.combo().popdown();
    pump(50);
  }
}

}  // namespace
}  // namespace quorvel
