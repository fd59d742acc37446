#include "ui_kit/theme/fonts.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <mutex>

namespace quorvel {

namespace {

struct Face {
  const char* file;
  const char* family;
  int fcWeight;
};

// In the order the faces are requested: Inter 400, 500, 600, JetBrains Mono 400.
constexpr std::array<Face, 4> kFaces{{
    {"Inter-Regular.otf", "Inter", FC_WEIGHT_REGULAR},
    {"Inter-Medium.otf", "Inter", FC_WEIGHT_MEDIUM},
    {"Inter-SemiBold.otf", "Inter", FC_WEIGHT_DEMIBOLD},
    {"JetBrainsMono-Regular.ttf", "JetBrains Mono", FC_WEIGHT_REGULAR},
}};

// Without rejecting the system's copies of our families, fontconfig prefers an installed copy to the
// bundled file of the same family.
constexpr const char* kRejectSystemCopies = R"(<?xml version="1.0"?>
<fontconfig><selectfont><rejectfont>
<pattern><patelt name="family"><string>Inter</string></patelt></pattern>
<pattern><patelt name="family"><string>JetBrains Mono</string></patelt></pattern>
</rejectfont></selectfont></fontconfig>)";

constexpr off_t kMaxFontBytes = 64 * 1024 * 1024;

std::mutex g_loadedMutex;
std::string g_loadedDir;

FontLoadError failure(const std::string& path) { return {"font asset missing or unreadable: " + path}; }

bool hasFamily(FcPattern* p, const char* family) {
  FcChar8* value = nullptr;
  for (int i = 0; FcPatternGetString(p, FC_FAMILY, i, &value) == FcResultMatch; ++i)
    if (FcStrCmpIgnoreCase(value, reinterpret_cast<const FcChar8*>(family)) == 0) return true;
  return false;
}

bool hasFace(FcPattern* p, const Face& face) {
  int weight = -1;
  return hasFamily(p, face.family) && FcPatternGetInteger(p, FC_WEIGHT, 0, &weight) == FcResultMatch &&
         weight == face.fcWeight;
}

// Only a readable, non-empty regular file of sane size reaches fontconfig (a directory, a device behind a
// link or an empty file must fail here, not inside FreeType).
bool plausibleFontFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxFontBytes)
    return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat opened {};
  bool ok = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_size == st.st_size;
  ::close(fd);
  return ok;
}

// The face the file itself declares must be the one we expect; a truncated or foreign file fails here.
bool fileHoldsFace(const std::string& path, const Face& face) {
  int count = 0;
  FcPattern* p = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), 0, nullptr, &count);
  if (p == nullptr) return false;
  bool ok = hasFace(p, face);
  FcPatternDestroy(p);
  return ok;
}

}  // namespace

std::string loadedFontsDir() {
  std::lock_guard lock(g_loadedMutex);
  return g_loadedDir;
}

const char* appFontFamilyName(AppFontFamily family) {
  return family == AppFontFamily::inter ? "Inter" : "JetBrains Mono";
}

TextStyle appFontStyle(AppFontFamily family, const TextStyle& style) {
  TextStyle s = style;
  s.family = appFontFamilyName(family);
  return s;
}

std::optional<FontLoadError> loadQuorvelFonts(const std::string& assetsDir) {
  // Nothing here can fetch over the network: fontconfig and Pango only read local files.
  const std::string dir = assetsDir + "/fonts/";
  for (const Face& face : kFaces) {
    const std::string path = dir + face.file;
    if (!plausibleFontFile(path) || !fileHoldsFace(path, face)) return failure(path);
  }

  FcConfig* config = FcInitLoadConfig();
  if (config == nullptr) return FontLoadError{"font configuration could not be created"};
  FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kRejectSystemCopies), FcTrue);
  FcConfigBuildFonts(config);
  for (const Face& face : kFaces) {
    const std::string path = dir + face.file;
    if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()))) {
      FcConfigDestroy(config);
      return failure(path);
    }
  }
  FcFontSet* app = FcConfigGetFonts(config, FcSetApplication);
  for (const Face& face : kFaces) {
    bool found = false;
    for (int i = 0; app != nullptr && i < app->nfont && !found; ++i) found = hasFace(app->fonts[i], face);
    if (!found) {
      FcConfigDestroy(config);
      return failure(dir + face.file);
    }
  }

  FcConfigSetCurrent(config);
  PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
  pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(map));
  g_object_unref(map);
  FcConfigDestroy(config);  // the current config and the font map hold their own references
  std::lock_guard lock(g_loadedMutex);
  g_loadedDir = dir.substr(0, dir.size() - 1);
  return std::nullopt;
}

}  // namespace quorvel
