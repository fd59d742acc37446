#include "presentation/pages/startup_error/startup_error_screen.h"

#include "presentation/pages/page.h"

namespace zenquil {
namespace {

void plainWrapping(Gtk::Label& label, const std::string& text) {
  label.set_text(text);  // never markup: the error text is shown literally
  label.set_xalign(0.0f);
  label.set_halign(Gtk::ALIGN_START);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_max_width_chars(90);
}

}  // namespace

StartupErrorScreen::StartupErrorScreen(const std::string& errorText) {
  setWidgetId(root_, "page.startupError");
  // The default theme's window background and text colour (the view beneath is black).
  auto css = Gtk::CssProvider::create();
  css->load_from_data("box { background-color: @theme_bg_color; color: @theme_fg_color; }");
  root_.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // Inset inside the painted background, not as a border around it.
  column_.property_margin() = 32;
  column_.set_halign(Gtk::ALIGN_CENTER);
  column_.set_valign(Gtk::ALIGN_CENTER);
  root_.pack_start(column_, true, true);

  plainWrapping(heading_, kStartupHeading);
  setWidgetId(heading_, "startup.heading");
  Pango::AttrList attrs;
  auto size = Pango::Attribute::create_attr_size_absolute(20 * PANGO_SCALE);
  auto weight = Pango::Attribute::create_attr_weight(static_cast<Pango::Weight>(600));
  attrs.insert(size);
  attrs.insert(weight);
  heading_.set_attributes(attrs);

  plainWrapping(reassurance_, kStartupReassurance);
  setWidgetId(reassurance_, "startup.reassurance");
  reassurance_.set_margin_top(12);

  plainWrapping(error_, errorText);
  setWidgetId(error_, "startup.error");
  error_.set_margin_top(12);
  error_.set_selectable(true);

  column_.pack_start(heading_, false, false);
  column_.pack_start(reassurance_, false, false);
  column_.pack_start(error_, false, false);
  root_.show_all();

  // GTK gives the window's only focusable widget the focus and selects all of
  // a selectable label's text when it does; undo both once the window shows.
  error_.signal_map().connect(
      [this] { Glib::signal_idle().connect_once(sigc::mem_fun(*this, &StartupErrorScreen::onMapped)); });
}

void StartupErrorScreen::onMapped() {
  if (auto* window = dynamic_cast<Gtk::Window*>(error_.get_toplevel())) window->unset_focus();
  error_.select_region(0, 0);
}

}  // namespace zenquil
