// The harness's helpers for gtkmm widgets.
#pragma once

#include <gtkmm/widget.h>

#include <string>

#include "gui_harness/harness.h"

namespace gui {

inline bool click(Gtk::Widget& widget) { return click(widget.gobj()); }
inline bool focus_window(Gtk::Widget& widget) { return focus_window(widget.gobj()); }
inline std::string screenshot(Gtk::Widget& widget, const std::string& step) { return screenshot(widget.gobj(), step); }
inline uint32_t probe(Gtk::Widget& widget, int x, int y) { return probe(widget.gobj(), x, y); }

// The first widget named name in any toplevel, as T (nullptr when absent or
// of another type).
template <class T = Gtk::Widget>
T* find(const std::string& name) {
  GtkWidget* widget = find_widget(name);
  return widget != nullptr ? dynamic_cast<T*>(Glib::wrap(widget)) : nullptr;
}

}  // namespace gui
