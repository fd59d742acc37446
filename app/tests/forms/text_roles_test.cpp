// Labels take their text role's line height, not their font's: two lines of a
// label styled through the one label helper are laid out at the role's
// height, in both brightnesses.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "forms/widgets.h"
#include "gui_harness/harness.h"
#include "support/themes.h"

namespace zenquil {
namespace {

using namespace std::chrono_literals;

// The distance between the baselines of a label's first two lines, in pixels.
double lineStep(Gtk::Label& label) {
  PangoLayout* layout = gtk_label_get_layout(label.gobj());
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  const int first = pango_layout_iter_get_baseline(iter);
  const bool more = pango_layout_iter_next_line(iter);
  const int second = pango_layout_iter_get_baseline(iter);
  pango_layout_iter_free(iter);
  return more ? double(second - first) / PANGO_SCALE : 0;
}

TEST(TextRoles, TwoLinesOfALabelTakeTheRolesLineHeight) {
  quorvel::ThemeHost& host = page_themes::installAppThemes();
  // The styles (size × factor) and the toolkit roles the pages use.
  const struct {
    const char* cssClass;
    double lineHeight;
  } cases[] = {{"t-body", 20},         {"t-body-medium", 20}, {"t-h1", 32},         {"t-headline-medium", 36},
               {"t-title-medium", 22}, {"t-label-large", 18}, {"t-body-small", 16}, {"t-mono", 20}};
  Gtk::Window window;
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 8);
  column.set_border_width(16);
  std::vector<std::unique_ptr<Gtk::Label>> labels;
  for (const auto& c : cases) {
    labels.push_back(std::make_unique<Gtk::Label>(std::string(c.cssClass) + " first line\nsecond line"));
    styleLabel(*labels.back(), c.cssClass);
    EXPECT_TRUE(labels.back()->get_style_context()->has_class(c.cssClass)) << c.cssClass;
    column.pack_start(*labels.back(), false, false);
  }
  window.add(column);
  window.show_all();
  ASSERT_TRUE(gui::pump_until([&] { return labels.back()->get_allocated_height() > 1; }));

  for (quorvel::Brightness b : {quorvel::Brightness::light, quorvel::Brightness::dark}) {
    host.setBrightness(b);
    gui::pump_for(300ms);
    const char* name = b == quorvel::Brightness::dark ? "dark" : "light";
    gui::screenshot(GTK_WIDGET(window.gobj()), std::string("labels-") + name);
    for (size_t i = 0; i < labels.size(); ++i) {
      SCOPED_TRACE(std::string(cases[i].cssClass) + " " + name);
      EXPECT_NEAR(lineStep(*labels[i]), cases[i].lineHeight, 0.05);
      // Two lines, and nothing but them, make the label's height.
      EXPECT_NEAR(labels[i]->get_allocated_height(), 2 * cases[i].lineHeight, 1);
    }
  }
  host.setBrightness(quorvel::Brightness::light);
}

}  // namespace
}  // namespace zenquil
