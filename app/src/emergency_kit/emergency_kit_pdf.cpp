#include "emergency_kit/emergency_kit_pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "engine/errors.h"
#include "forms/text.h"
#include "private_file.h"
#include "ui_kit/theme/fonts.h"

namespace zenquil {

// ---- the PDF --------------------------------------------------------------

namespace {

constexpr double kPageWidth = 595.28;
constexpr double kPageHeight = 841.89;
constexpr double kMargin = 56.69;
constexpr double kGap = 12.0;

cairo_status_t append_to(void* closure, const unsigned char* data, unsigned int length) {
  try {
    auto* out = static_cast<WipingBytes*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
  } catch (...) {
    return CAIRO_STATUS_NO_MEMORY;
  }
}

struct GObjectUnref {
  void operator()(void* o) const { g_object_unref(o); }
};
struct FontDescriptionFree {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};

// Draws one block of literal text (never markup) at y and returns the y below it.
double draw_block(cairo_t* cr, PangoContext* context, std::string_view text, const char* family, PangoWeight weight,
                  double size_pt, double y) {
  std::unique_ptr<PangoLayout, GObjectUnref> layout(pango_layout_new(context));
  std::unique_ptr<PangoFontDescription, FontDescriptionFree> font(pango_font_description_new());
  pango_font_description_set_family(font.get(), family);
  pango_font_description_set_weight(font.get(), weight);
  pango_font_description_set_size(font.get(), static_cast<int>(size_pt * PANGO_SCALE));
  pango_layout_set_font_description(layout.get(), font.get());
  pango_layout_set_width(layout.get(), static_cast<int>((kPageWidth - 2 * kMargin) * PANGO_SCALE));
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
  cairo_move_to(cr, kMargin, y);
  pango_cairo_show_layout(cr, layout.get());
  int width = 0, height = 0;
  pango_layout_get_size(layout.get(), &width, &height);
  return y + static_cast<double>(height) / PANGO_SCALE;
}

// The page's own faces, all from the bundle: Inter Bold (kept for the PDF, the
// screens never use it) for the title, Inter Regular and JetBrains Mono for the
// rest. None, when the fonts are not loaded or a file cannot be added: the page
// is then laid out in the screens' fonts, the title in their heaviest Inter.
FcConfig* bundled_pdf_fonts() {
  const std::string dir = quorvel::loadedFontsDir();
  if (dir.empty()) return nullptr;
  FcConfig* config = FcConfigCreate();
  if (config == nullptr) return nullptr;
  for (const char* file : {"Inter-Bold.otf", "Inter-Regular.otf", "JetBrainsMono-Regular.ttf"}) {
    const std::string path = dir + "/" + file;
    if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()))) {
      FcConfigDestroy(config);
      return nullptr;
    }
  }
  return config;
}

// What can show on one page at most: laying out a megabyte only to clip it
// would take seconds.
std::string_view page_prefix(std::string_view kit) {
  constexpr size_t kMaxLines = 120, kMaxBytes = 16384;
  size_t end = 0;
  for (size_t lines = 0; end < kit.size() && lines < kMaxLines; ++end)
    if (kit[end] == '\n') ++lines;
  end = std::min(end, kMaxBytes);
  while (end < kit.size() && end > 0 && (static_cast<unsigned char>(kit[end]) & 0xC0) == 0x80) --end;
  return kit.substr(0, end);
}

}  // namespace

WipingBytes renderEmergencyKitPdf(std::string_view kit) {
  WipingBytes out;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_to, &out, kPageWidth, kPageHeight);
  cairo_t* cr = cairo_create(surface);

  // A font map of its own (the default one is per thread) over the page's
  // faces, else over the process's current configuration.
  FcConfig* faces = bundled_pdf_fonts();
  PangoFontMap* font_map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (font_map && PANGO_IS_FC_FONT_MAP(font_map))
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(font_map), faces ? faces : FcConfigGetCurrent());
  if (faces) FcConfigDestroy(faces);  // the font map holds its own reference
  PangoContext* context = font_map ? pango_font_map_create_context(font_map) : nullptr;
  if (context) {
    pango_cairo_update_context(cr, context);
    // 72 dpi: a point on the page is a point of type size.
    pango_cairo_context_set_resolution(context, 72.0);
    // Everything past the bottom margin is clipped: the kit is one page.
    cairo_rectangle(cr, 0, 0, kPageWidth, kPageHeight - kMargin);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    double y = kMargin;
    y = draw_block(cr, context, kEmergencyKitTitle, "Inter", PANGO_WEIGHT_BOLD, 18, y) + kGap;
    y = draw_block(cr, context, kEmergencyKitNote, "Inter", PANGO_WEIGHT_NORMAL, 11, y) + kGap;
    draw_block(cr, context, page_prefix(kit), "JetBrains Mono", PANGO_WEIGHT_NORMAL, 11, y);
    g_object_unref(context);
  }
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (font_map) g_object_unref(font_map);
  if (!context) throw engine::Error("Could not lay out the Emergency Kit: no font map");
  if (status != CAIRO_STATUS_SUCCESS)
    throw engine::Error(std::string("Could not build the Emergency Kit PDF: ") + cairo_status_to_string(status));
  return out;
}

engine::Future<std::shared_ptr<WipingBytes>> buildEmergencyKitPdf(std::string_view kit) {
  auto copy = std::make_shared<SecretText>(kit);
  return engine::run_in_background<std::shared_ptr<WipingBytes>>([copy]() {
    auto pdf = std::make_shared<WipingBytes>(renderEmergencyKitPdf(copy->view()));
    copy->clear();
    return pdf;
  });
}

// ---- the private file -----------------------------------------------------

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
  throw engine::Error("Could not save the Emergency Kit to " + path + ": " + what +
                      (err ? " (" + std::system_category().message(err) + ")" : std::string()));
}

const char* failedStep(vault_core::files::WriteStep step) {
  using vault_core::files::WriteStep;
  switch (step) {
    case WriteStep::Random: return "no random source";
    case WriteStep::Create: return "the file cannot be created";
    case WriteStep::Mode: return "its mode cannot be set";
    case WriteStep::Write: return "writing failed";
    case WriteStep::Sync: return "flushing to disk failed";
    case WriteStep::Close: return "closing failed";
    case WriteStep::Rename: return "the file cannot be replaced";
    case WriteStep::SyncFolder: return "flushing the folder failed";
  }
  return "writing failed";
}

}  // namespace

void writeKitFile(const std::string& path, const WipingBytes& bytes) {
  if (path.empty()) fail("no file name", path, 0);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) fail("it exists and is not a regular file", path, 0);
  } else if (errno != ENOENT) {
    fail("it cannot be examined", path, errno);
  }
  // A file system that keeps no modes (FAT) refuses the chmod; the kit is still saved.
  const auto written = vault_core::files::write_private_file(path, bytes, vault_core::files::ModeFailure::Ignored);
  if (written) fail(failedStep(written.step), path, written.err);
}

engine::Future<bool> saveEmergencyKitPdf(engine::FileChooser& chooser, GtkWindow* parent,
                                         std::shared_ptr<WipingBytes> pdf,
                                         std::shared_ptr<engine::PendingDialog>* dialog) {
  auto promise = std::make_shared<engine::Promise<bool>>();
  auto future = promise->future();
  auto opened = chooser.save_file(parent, kEmergencyKitFileName, [promise, pdf](std::optional<std::string> path) {
    if (!path) {
      wipeAndFree(*pdf);
      promise->resolve(false);
      return;
    }
    engine::run_in_background<bool>([pdf, chosen = std::move(*path)]() {
      try {
        writeKitFile(chosen, *pdf);
      } catch (...) {
        wipeAndFree(*pdf);
        throw;
      }
      wipeAndFree(*pdf);
      return true;
    })
        .done([promise](bool written) { promise->resolve(written); },
              [promise](std::exception_ptr error) { promise->reject(error); });
  });
  if (dialog) *dialog = std::move(opened);
  return future;
}

std::optional<std::string_view> secretKeyFromKit(std::string_view kit) {
  static constexpr std::string_view kPrefix = "secret_key:";
  size_t start = 0;
  while (start <= kit.size()) {
    const size_t end = std::min(kit.find('\n', start), kit.size());
    const std::string_view line = trimUnicode(kit.substr(start, end - start));
    if (line.substr(0, kPrefix.size()) == kPrefix) {
      const std::string_view key = trimUnicode(line.substr(kPrefix.size()));
      if (key.empty()) return std::nullopt;
      return key;
    }
    if (end == kit.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace zenquil
