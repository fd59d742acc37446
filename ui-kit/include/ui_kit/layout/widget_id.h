// The one id a widget carries for tests and assistive tools.
#pragma once

#include <gtkmm/widget.h>

#include <string>

namespace quorvel {

// Sets the widget name and the accessible id to the same text.
void setWidgetId(Gtk::Widget& widget, const std::string& id);

}  // namespace quorvel
