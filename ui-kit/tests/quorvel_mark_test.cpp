// The brand mark's geometry and its painting on an image surface (no display needed).
#include <gtest/gtest.h>

#include <cairo.h>
#include <cmath>
#include <filesystem>
#include <memory>

#include "ui_kit/branding/quorvel_mark.h"

namespace quorvel {
namespace {

constexpr uint32_t kFeather = 0xFF3366CC;
constexpr uint32_t kDot = 0xFFF0E0D0;

struct Canvas {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface;
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr;
  explicit Canvas(int w, int h)
      : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), cairo_surface_destroy),
        cr(cairo_create(surface.get()), cairo_destroy) {}
  // Opaque colours read back unchanged from the premultiplied surface.
  uint32_t pixel(int x, int y) {
    cairo_surface_flush(surface.get());
    const unsigned char* row =
        cairo_image_surface_get_data(surface.get()) + y * cairo_image_surface_get_stride(surface.get());
    return reinterpret_cast<const uint32_t*>(row)[x];
  }
};

MarkPoint quadAt(MarkPoint p0, MarkPoint c, MarkPoint p2, double t) {
  const double u = 1 - t;
  return {u * u * p0.x + 2 * u * t * c.x + t * t * p2.x, u * u * p0.y + 2 * u * t * c.y + t * t * p2.y};
}

MarkPoint cubicAt(const std::array<MarkPoint, 4>& p, double t) {
  const double u = 1 - t;
  const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
  return {a * p[0].x + b * p[1].x + c * p[2].x + d * p[3].x, a * p[0].y + b * p[1].y + c * p[2].y + d * p[3].y};
}

TEST(QuorvelMark, CubicTracesTheQuadratic) {
  const MarkPoint root{7.5, 23.5}, control{15.8, 21.84}, tip{25.03, 14.95};
  const auto cubic = quadraticToCubic(root, control, tip);
  for (double t : {0.0, 0.1, 0.25, 0.5, 0.8, 1.0}) {
    const MarkPoint q = quadAt(root, control, tip, t);
    const MarkPoint c = cubicAt(cubic, t);
    EXPECT_NEAR(c.x, q.x, 1e-12) << t;
    EXPECT_NEAR(c.y, q.y, 1e-12) << t;
  }
}

TEST(QuorvelMark, PathIsBuiltOnceAndHoldsTheFeatherTips) {
  EXPECT_EQ(&quorvelMarkFeather(2), &quorvelMarkFeather(2));
  for (int k = 0; k < 6; ++k) {
    const cairo_path_t& p = quorvelMarkFeather(k);
    ASSERT_EQ(p.num_data, 11);
    EXPECT_EQ(p.data[0].header.type, CAIRO_PATH_MOVE_TO);
    EXPECT_EQ(p.data[2].header.type, CAIRO_PATH_CURVE_TO);
    EXPECT_EQ(p.data[6].header.type, CAIRO_PATH_CURVE_TO);
    EXPECT_EQ(p.data[10].header.type, CAIRO_PATH_CLOSE_PATH);
    // Starts and ends at the root.
    EXPECT_EQ(p.data[1].point.x, 7.5);
    EXPECT_EQ(p.data[9].point.y, 23.5);
  }
  // Feather 3's tip, at size 22 (0.6875 px per unit).
  const cairo_path_data_t tip = quorvelMarkFeather(2).data[5];
  EXPECT_NEAR(tip.point.x * 22 / 32, 17.21, 0.005);
  EXPECT_NEAR(tip.point.y * 22 / 32, 10.28, 0.005);
}

TEST(QuorvelMark, FeatherThreeEndsAtItsTipAtSize22) {
  Canvas canvas(22, 22);
  cairo_t* cr = canvas.cr.get();
  cairo_scale(cr, 22.0 / 32, 22.0 / 32);
  cairo_append_path(cr, &quorvelMarkFeather(2));
  // Test in box pixels: the path is kept in device space once appended.
  cairo_identity_matrix(cr);
  const double tipX = 25.03 * 22 / 32, tipY = 14.95 * 22 / 32;
  // Along the feather's axis, halfway between the directions of its two curves into the tip.
  const double angle = std::atan2(-(6.89 / std::hypot(9.23, 6.89) + 3.03 / std::hypot(11.11, 3.03)),
                                  9.23 / std::hypot(9.23, 6.89) + 11.11 / std::hypot(11.11, 3.03));
  const double dx = std::cos(angle), dy = std::sin(angle);
  EXPECT_TRUE(cairo_in_fill(cr, tipX - 0.25 * dx, tipY - 0.25 * dy));
  EXPECT_TRUE(cairo_in_fill(cr, tipX - 2.0 * dx, tipY - 2.0 * dy));
  EXPECT_FALSE(cairo_in_fill(cr, tipX + 0.25 * dx, tipY + 0.25 * dy));
  EXPECT_FALSE(cairo_in_fill(cr, tipX + 1.0 * dx, tipY + 1.0 * dy));
}

TEST(QuorvelMark, DotSitsInARingOnTheRootAtSize64) {
  Canvas canvas(64, 64);
  paintQuorvelMark(canvas.cr.get(), 64, kFeather, kDot);
  // Twice the design size: the root is at (15, 47); pixel centres are at +0.5.
  struct Case {
    int x, y;
    uint32_t colour;
    const char* what;
  };
  const Case cases[] = {
      {15, 47, kDot, "inner dot on the root, painted over the feathers"},
      {14, 46, kDot, "inner dot"},
      {11, 47, kFeather, "ring, 2 units left of the root"},
      {15, 51, kFeather, "ring, 2 units below the root"},
      {8, 47, 0u, "outside the ring"},
      {36, 36, kFeather, "inside feather 3"},
      {2, 2, 0u, "empty corner"},
      {62, 4, 0u, "beyond the feather tips"},
  };
  for (const Case& c : cases) EXPECT_EQ(canvas.pixel(c.x, c.y), c.colour) << c.what;
  std::filesystem::create_directories(QV_ARTEFACTS "/quorvel_mark");
  cairo_surface_write_to_png(canvas.surface.get(), QV_ARTEFACTS "/quorvel_mark/dot-ring-64.png");
}

TEST(QuorvelMark, RepaintsOnlyWhenAColourChanges) {
  const QuorvelMarkPainter old{kFeather, kDot};
  EXPECT_FALSE((QuorvelMarkPainter{kFeather, kDot}).shouldRepaint(old));
  EXPECT_TRUE((QuorvelMarkPainter{kFeather, 0xFF000000}).shouldRepaint(old));
  EXPECT_TRUE((QuorvelMarkPainter{0xFF000000, kDot}).shouldRepaint(old));
}

}  // namespace
}  // namespace quorvel
