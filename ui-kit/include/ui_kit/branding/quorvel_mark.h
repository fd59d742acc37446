// The brand mark: six feathers fanning out of one root point, with a ringed dot on that point.
#pragma once

#include <array>
#include <cstdint>

#include <cairo.h>
#include <gtkmm/drawingarea.h>

namespace quorvel {

struct MarkPoint {
  double x, y;
};

// Cairo draws only cubic curves; this is the cubic that traces the same quadratic curve.
std::array<MarkPoint, 4> quadraticToCubic(MarkPoint p0, MarkPoint control, MarkPoint p2);

// Feather k (0..5) in the 32-unit design square, built once per process and never freed.
const cairo_path_t& quorvelMarkFeather(int k);

// Paints the mark into a box of the given width at the current origin; the height is not used.
void paintQuorvelMark(cairo_t* cr, double width, uint32_t featherColor, uint32_t dotColor);

// The colours a mark was last painted with; a new pair repaints only when it differs.
struct QuorvelMarkPainter {
  uint32_t featherColor = 0;
  uint32_t dotColor = 0;
  bool shouldRepaint(const QuorvelMarkPainter& previous) const {
    return featherColor != previous.featherColor || dotColor != previous.dotColor;
  }
};

class QuorvelMark : public Gtk::DrawingArea {
 public:
  QuorvelMark(double size, uint32_t featherColor, uint32_t dotColor);

  // Queues a redraw only when a colour changes.
  void setColors(uint32_t featherColor, uint32_t dotColor);
  const QuorvelMarkPainter& painter() const { return painter_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  QuorvelMarkPainter painter_;
};

}  // namespace quorvel
