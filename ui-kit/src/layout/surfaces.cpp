#include "ui_kit/layout/surfaces.h"

namespace quorvel {

void addClass(Gtk::Widget& widget, const char* cssClass) { widget.get_style_context()->add_class(cssClass); }

AppBar::AppBar(const std::string& title) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), title_(title) {
  addClass(*this, "zq-appbar");
  addClass(title_, "zq-appbar-title");
  title_.set_halign(Gtk::ALIGN_START);
  title_.set_margin_start(16);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  pack_start(title_, true, true);
}

}  // namespace quorvel
