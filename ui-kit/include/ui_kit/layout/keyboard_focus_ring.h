#pragma once
// KeyboardFocusRing wraps a control and draws a 2 px ring in the theme's focusRing colour, 3 px outside it,
// while focus is inside it and the last input was a key or a mouse button (touch input shows no ring), or
// whenever showRing is set. The ring itself never takes focus. It paints outside its allocation through a
// clip grown around it, so its parent must leave room for the ring or accept that it is cut.
#include <gdk/gdk.h>
#include <gtkmm/bin.h>

#include "ui_kit/theme/extension.h"
#include "ui_kit/theme/tokens/spacing.h"

namespace quorvel {

// The toolkit's focus-highlight mode; undetermined counts as traditional.
enum class FocusHighlightMode { undetermined, traditional, touch };

// The mode after one input event: a touch, or a button pressed on a touchscreen, selects touch; a key or a
// mouse button selects traditional; any other event keeps the mode.
FocusHighlightMode nextFocusHighlightMode(FocusHighlightMode current, GdkEventType type, GdkInputSource source);
// The application's current mode, fed from every event GTK delivers once a ring exists.
FocusHighlightMode focusHighlightMode();
void setFocusHighlightMode(FocusHighlightMode mode);

struct FocusRingPainter {
  BorderRadius borderRadius;
  Argb color = 0;

  // Strokes the rounded rectangle (0, 0, w, h) grown by 3 on every side, one corner radius (top-left + 3),
  // 2 px wide, anti-aliased, at the current origin.
  void paint(cairo_t* cr, double width, double height) const;
  bool shouldRepaint(const FocusRingPainter& previous) const {
    return !(borderRadius == previous.borderRadius) || color != previous.color;
  }
};

class KeyboardFocusRing : public Gtk::Bin {
 public:
  explicit KeyboardFocusRing(BorderRadius borderRadius = {}, bool showRing = false);

  void setShowRing(bool showRing);
  void setBorderRadius(BorderRadius borderRadius);
  bool focused() const { return focused_; }
  bool ringShown() const { return ringShown_; }

  static constexpr int kOutset = 3;
  static constexpr int kWidth = 2;

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_set_focus_child(Gtk::Widget* child) override;
  void on_style_updated() override;

 private:
  // The ring's decision is taken here, on focus changes and setters, and not when the mode alone changes.
  void rebuild();

  BorderRadius borderRadius_;
  bool showRing_ = false;
  bool focused_ = false;
  bool ringShown_ = false;
};

}  // namespace quorvel
