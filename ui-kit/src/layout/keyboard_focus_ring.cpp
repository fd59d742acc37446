#include "ui_kit/layout/keyboard_focus_ring.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "ui_kit/theme/context.h"

namespace quorvel {

namespace {

FocusHighlightMode g_mode = FocusHighlightMode::undetermined;

gboolean onAnyEvent(GSignalInvocationHint*, guint n, const GValue* values, gpointer) {
  if (n < 2) return TRUE;
  const auto* event = static_cast<const GdkEvent*>(g_value_get_boxed(&values[1]));
  if (event == nullptr) return TRUE;
  GdkDevice* device = gdk_event_get_source_device(event);
  const GdkInputSource source = device != nullptr ? gdk_device_get_source(device) : GDK_SOURCE_MOUSE;
  g_mode = nextFocusHighlightMode(g_mode, event->type, source);
  return TRUE;  // stay connected
}

// Every event a widget receives passes through its "event" signal first.
void watchInputOnce() {
  static const bool watching = [] {
    g_signal_add_emission_hook(g_signal_lookup("event", GTK_TYPE_WIDGET), 0, &onAnyEvent, nullptr, nullptr);
    return true;
  }();
  (void)watching;
}

}  // namespace

FocusHighlightMode nextFocusHighlightMode(FocusHighlightMode current, GdkEventType type, GdkInputSource source) {
  switch (type) {
    case GDK_TOUCH_BEGIN: return FocusHighlightMode::touch;
    case GDK_BUTTON_PRESS:
      return source == GDK_SOURCE_TOUCHSCREEN ? FocusHighlightMode::touch : FocusHighlightMode::traditional;
    case GDK_KEY_PRESS: return FocusHighlightMode::traditional;
    default: return current;
  }
}

FocusHighlightMode focusHighlightMode() { return g_mode; }
void setFocusHighlightMode(FocusHighlightMode mode) { g_mode = mode; }

void FocusRingPainter::paint(cairo_t* cr, double width, double height) const {
  const double o = KeyboardFocusRing::kOutset;
  const double x = -o, y = -o, w = width + 2 * o, h = height + 2 * o;
  double r = std::max(0.0, borderRadius.topLeft + o);
  r = std::min(r, std::min(w, h) / 2);
  cairo_save(cr);
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_line_width(cr, KeyboardFocusRing::kWidth);
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                        ((color >> 24) & 0xFF) / 255.0);
  cairo_stroke(cr);
  cairo_restore(cr);
}

KeyboardFocusRing::KeyboardFocusRing(BorderRadius borderRadius, bool showRing)
    : borderRadius_(borderRadius), showRing_(showRing) {
  set_has_window(false);
  set_can_focus(false);
  watchInputOnce();
  rebuild();
}

void KeyboardFocusRing::setShowRing(bool showRing) {
  if (showRing_ == showRing) return;
  showRing_ = showRing;
  rebuild();
}

void KeyboardFocusRing::setBorderRadius(BorderRadius borderRadius) {
  if (borderRadius_ == borderRadius) return;
  borderRadius_ = borderRadius;
  if (ringShown_) queue_draw();
}

void KeyboardFocusRing::rebuild() {
  const bool shown = showRing_ || (focused_ && focusHighlightMode() != FocusHighlightMode::touch);
  if (shown == ringShown_) return;
  ringShown_ = shown;
  queue_draw();
}

void KeyboardFocusRing::on_set_focus_child(Gtk::Widget* child) {
  Gtk::Bin::on_set_focus_child(child);
  focused_ = child != nullptr;
  rebuild();
}

void KeyboardFocusRing::on_style_updated() {
  Gtk::Bin::on_style_updated();
  // A theme change recolours the ring, which lies outside what the child's restyle repaints.
  if (ringShown_) queue_draw();
}

void KeyboardFocusRing::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Bin::on_size_allocate(allocation);
  // Room for the ring and its anti-aliased edge, plus whatever the child draws outside itself.
  const int grow = kOutset + kWidth;
  Gtk::Allocation clip(allocation.get_x() - grow, allocation.get_y() - grow, allocation.get_width() + 2 * grow,
                       allocation.get_height() + 2 * grow);
  if (Gtk::Widget* child = get_child(); child != nullptr && child->get_visible()) {
    clip.join(child->get_clip());
  }
  set_clip(clip);
}

bool KeyboardFocusRing::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  Gtk::Bin::on_draw(cr);
  if (ringShown_) {
    const FocusRingPainter painter{borderRadius_, tColors(*this).focusRing};
    painter.paint(cr->cobj(), get_allocated_width(), get_allocated_height());
  }
  return false;
}

}  // namespace quorvel
