// Draws the launcher icons with the UI kit's own brand mark, in the colours
// the navigation rail gives it in the light theme, on a transparent ground:
//   zenquil_draw_icons <out> <app id> <px>...
// writes <out>/scalable/apps/<app id>.svg and <out>/<px>x<px>/apps/<app id>.png.
#include <cairo-svg.h>
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ui_kit/branding/quorvel_mark.h"
#include "ui_kit/theme/tokens/colors.h"

namespace fs = std::filesystem;

namespace {

// Paints the mark for both the SVG and the PNG surface. Cairo keeps the first error in the
// context, so one status check after painting covers the drawing calls too. The surface stays the
// caller's, whatever the result.
bool draw(cairo_surface_t* surface, double size) {
  cairo_t* cr = cairo_create(surface);
  const quorvel::QuorvelColors& colors = quorvel::QuorvelColors::light();
  quorvel::paintQuorvelMark(cr, size, colors.fg, colors.bgCanvas);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  return ok;
}

// Finishing is what completes the SVG file, so a failed write shows in the surface status only
// afterwards, and must be read before the destroy. The surface is gone on return, even on failure.
bool finish(cairo_surface_t* surface, const fs::path& out) {
  cairo_surface_finish(surface);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  if (!ok) std::fprintf(stderr, "zenquil_draw_icons: cannot write %s\n", out.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: zenquil_draw_icons <out> <app id> <px>...\n");
    return 2;
  }
  const fs::path root = argv[1];
  const std::string id = argv[2];

  const fs::path svg = root / "scalable" / "apps" / (id + ".svg");
  fs::create_directories(svg.parent_path());
  cairo_surface_t* vector = cairo_svg_surface_create(svg.c_str(), 128, 128);
  // States the 128 as pixels instead of relying on the library's default unit.
  cairo_svg_surface_set_document_unit(vector, CAIRO_SVG_UNIT_PX);
  if (!draw(vector, 128) || !finish(vector, svg)) return 1;

  for (int i = 3; i < argc; ++i) {
    const int px = std::atoi(argv[i]);
    // atoi gives 0 for text without a leading number, so "abc" ends here like "-4" does. Sizes
    // earlier in the list have already been written by then.
    if (px <= 0) return 2;
    const std::string folder = std::to_string(px) + "x" + std::to_string(px);
    const fs::path png = root / folder / "apps" / (id + ".png");
    fs::create_directories(png.parent_path());
    cairo_surface_t* raster = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, px, px);
    if (!draw(raster, px)) return 1;
    if (cairo_surface_write_to_png(raster, png.c_str()) != CAIRO_STATUS_SUCCESS) {
      std::fprintf(stderr, "zenquil_draw_icons: cannot write %s\n", png.c_str());
      cairo_surface_destroy(raster);
      return 1;
    }
    cairo_surface_destroy(raster);
  }
  return 0;
}
