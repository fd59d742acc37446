#include "ui_kit/branding/quorvel_mark.h"

#include <atkmm/object.h>
#include <cmath>
#include <numbers>
#include <vector>

namespace quorvel {
namespace {

constexpr MarkPoint kRoot{7.5, 23.5};
constexpr double kDesignSize = 32.0;
constexpr double kOuterDotRadius = 2.7;
constexpr double kInnerDotRadius = 1.15;

struct FeatherSpec {
  MarkPoint c1, tip, c2;
};

constexpr std::array<FeatherSpec, 6> kFeathers{{
    {{14.5, 16.73}, {19.42, 4.42}, {10.51, 14.24}},
    {{15.62, 19.21}, {23.25, 9.31}, {12.61, 15.87}},
    {{15.8, 21.84}, {25.03, 14.95}, {13.92, 17.98}},
    {{14.99, 24}, {24.32, 19.92}, {14.14, 19.99}},
    {{13.52, 25.66}, {21.99, 24.01}, {13.65, 21.76}},
    {{11.75, 26.42}, {18.66, 26.28}, {12.62, 22.92}},
}};

// One feather's path data: root, cubic to the tip, cubic back to the root, close.
struct FeatherPath {
  std::vector<cairo_path_data_t> data;
  cairo_path_t path{};

  explicit FeatherPath(const FeatherSpec& f) {
    auto header = [this](cairo_path_data_type_t type, int length) {
      cairo_path_data_t d;
      d.header.type = type;
      d.header.length = length;
      data.push_back(d);
    };
    auto point = [this](MarkPoint p) {
      cairo_path_data_t d;
      d.point.x = p.x;
      d.point.y = p.y;
      data.push_back(d);
    };
    header(CAIRO_PATH_MOVE_TO, 2);
    point(kRoot);
    for (const auto& [from, control, to] : {std::array{kRoot, f.c1, f.tip}, std::array{f.tip, f.c2, kRoot}}) {
      const auto cubic = quadraticToCubic(from, control, to);
      header(CAIRO_PATH_CURVE_TO, 4);
      point(cubic[1]);
      point(cubic[2]);
      point(cubic[3]);
    }
    header(CAIRO_PATH_CLOSE_PATH, 1);
    path.status = CAIRO_STATUS_SUCCESS;
    path.data = data.data();
    path.num_data = static_cast<int>(data.size());
  }
};

void setSource(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 255) / 255.0, ((argb >> 8) & 255) / 255.0, (argb & 255) / 255.0,
                        (argb >> 24) / 255.0);
}

void fillDisc(cairo_t* cr, double radius) {
  cairo_new_path(cr);
  cairo_arc(cr, kRoot.x, kRoot.y, radius, 0, 2 * std::numbers::pi);
  cairo_fill(cr);
}

}  // namespace

std::array<MarkPoint, 4> quadraticToCubic(MarkPoint p0, MarkPoint control, MarkPoint p2) {
  return {p0,
          {p0.x + 2.0 / 3.0 * (control.x - p0.x), p0.y + 2.0 / 3.0 * (control.y - p0.y)},
          {p2.x + 2.0 / 3.0 * (control.x - p2.x), p2.y + 2.0 / 3.0 * (control.y - p2.y)},
          p2};
}

const cairo_path_t& quorvelMarkFeather(int k) {
  // Built on first use; the UI thread is the only caller.
  static const std::vector<FeatherPath> feathers = [] {
    std::vector<FeatherPath> v;
    v.reserve(kFeathers.size());
    for (const FeatherSpec& f : kFeathers) v.emplace_back(f);
    return v;
  }();
  return feathers[static_cast<size_t>(k) % feathers.size()].path;
}

void paintQuorvelMark(cairo_t* cr, double width, uint32_t featherColor, uint32_t dotColor) {
  cairo_save(cr);
  cairo_scale(cr, width / kDesignSize, width / kDesignSize);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  setSource(cr, featherColor);
  for (int k = 0; k < static_cast<int>(kFeathers.size()); ++k) {
    cairo_new_path(cr);
    cairo_append_path(cr, &quorvelMarkFeather(k));
    cairo_fill(cr);
  }
  fillDisc(cr, kOuterDotRadius);
  setSource(cr, dotColor);
  fillDisc(cr, kInnerDotRadius);
  cairo_restore(cr);
}

QuorvelMark::QuorvelMark(double size, uint32_t featherColor, uint32_t dotColor) : painter_{featherColor, dotColor} {
  const int side = size > 0 && std::isfinite(size) ? static_cast<int>(std::lround(size)) : 0;
  set_size_request(side, side);
  if (auto accessible = get_accessible()) {
    accessible->set_role(Atk::ROLE_IMAGE);
    accessible->set_name("Quorvel");
  }
}

void QuorvelMark::setColors(uint32_t featherColor, uint32_t dotColor) {
  const QuorvelMarkPainter next{featherColor, dotColor};
  if (!next.shouldRepaint(painter_)) return;
  painter_ = next;
  queue_draw();
}

bool QuorvelMark::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  paintQuorvelMark(cr->cobj(), get_allocated_width(), painter_.featherColor, painter_.dotColor);
  return true;
}

}  // namespace quorvel
