/*
 * Gives a widget one id as both its CSS name and accessible id.
 */
#include "ui_kit/layout/widget_id.h"

namespace quorvel {

void setWidgetId(Gtk::Widget& widget, const std::string& id) {
  widget.set_name(id);
  atk_object_set_accessible_id(gtk_widget_get_accessible(widget.gobj()), id.c_str());
}

}  // namespace quorvel
