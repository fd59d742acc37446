// The build installed into a prefix of its own and started from there, the
// way a desktop's menu starts it: nothing may come from the build folder.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "e2e/driver.h"
#include "gui_harness/harness.h"
#include "ui_kit/theme/tokens/colors.h"
// Last: Xlib's macros (None, Bool, Status) would break GoogleTest's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool under(const fs::path& path, const fs::path& root) {
  const std::string p = path.string(), r = root.string() + "/";
  return p.compare(0, r.size(), r) == 0;
}

// A prefix whose path has a space and a non-ASCII letter, removed afterwards.
class Prefix {
 public:
  Prefix() {
    scratch_ = fs::canonical(qv_test::make_temp_dir("qv-install"));
    root_ = scratch_ / "Quorvel Väult root";
  }
  ~Prefix() {
    std::error_code ec;
    fs::remove_all(scratch_, ec);
  }
  const fs::path& root() const { return root_; }

  // cmake --install of the whole build, without a shell in between.
  testing::AssertionResult install() const {
    const std::string prefix = root_.string();
    const char* argv[] = {QV_CMAKE_COMMAND, "--install", QV_BUILD_DIR, "--prefix", prefix.c_str(), nullptr};
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                                  &err, &status, &error);
    std::string message = ran ? std::string(out) + err : error->message;
    g_free(out);
    g_free(err);
    if (error) g_error_free(error);
    if (!ran || !g_spawn_check_wait_status(status, nullptr))
      return testing::AssertionFailure() << "cmake --install failed: " << message;
    return testing::AssertionSuccess();
  }

 private:
  fs::path scratch_, root_;
};

struct DesktopEntry {
  std::vector<std::string> exec;  // Exec as the launcher splits it
  std::string wm_class, icon, name;
};

DesktopEntry read_entry(const fs::path& file) {
  DesktopEntry entry;
  GKeyFile* keys = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) << file;
  auto get = [&](const char* key) {
    gchar* value = g_key_file_get_string(keys, "Desktop Entry", key, nullptr);
    std::string s = value ? value : "";
    g_free(value);
    return s;
  };
  gchar** argv = nullptr;
  if (g_shell_parse_argv(get("Exec").c_str(), nullptr, &argv, nullptr)) {
    for (gchar** a = argv; *a; ++a) entry.exec.emplace_back(*a);
    g_strfreev(argv);
  }
  entry.wm_class = get("StartupWMClass");
  entry.icon = get("Icon");
  entry.name = get("Name");
  g_key_file_free(keys);
  return entry;
}

// Both parts of a window's WM_CLASS: the instance and the class.
std::pair<std::string, std::string> wm_class(unsigned long window) {
  XClassHint hint{};
  if (!XGetClassHint(gui::xdisplay(), window, &hint)) return {};
  std::pair<std::string, std::string> names{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return names;
}

// The files a process has mapped (/proc/<pid>/maps), canonical as the kernel gives them.
std::set<fs::path> mapped_files(pid_t pid) {
  std::set<fs::path> files;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash != std::string::npos) files.insert(line.substr(slash));
  }
  return files;
}

bool is_font(const fs::path& file) {
  static const std::set<std::string> kinds{".otf", ".ttf", ".ttc", ".otc", ".pfb", ".pfa", ".woff", ".woff2"};
  std::string ext = file.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return kinds.count(ext) > 0;
}

TEST(InstalledTree, StartsFromThePrefixAloneWithTheLauncherEntrysClass) {
  e2e::Journey j;
  Prefix prefix;
  ASSERT_TRUE(prefix.install());
  const fs::path& root = prefix.root();
  const fs::path exe = root / "bin" / "zenquil";
  ASSERT_TRUE(fs::exists(root / "lib" / "zenquil" / "libzenquil_app.so"));
  ASSERT_TRUE(fs::exists(root / "lib" / "zenquil" / "libcobalt_bridge.so"));
  // The build's bundle is left where it is: other tests run it meanwhile.
  EXPECT_TRUE(fs::exists(e2e::bundle_dir() / "lib" / "libzenquil_app.so"));

  const DesktopEntry entry = read_entry(root / "share" / "applications" / (std::string(ZENQUIL_APP_ID) + ".desktop"));
  EXPECT_EQ(entry.exec, std::vector<std::string>{exe.string()});
  EXPECT_EQ(entry.icon, ZENQUIL_APP_ID);
  EXPECT_EQ(entry.name, "Quorvel Vault");
  ASSERT_FALSE(entry.wm_class.empty());

  e2e::AppOptions options;
  options.exe = exe;
  options.unset = {"COBALT_BRIDGE_DIR"};
  e2e::App app(j, options);
  ASSERT_TRUE(app.ready()) << app.read_stderr();
  ASSERT_TRUE(app.find("page.onboarding", 30s)) << app.read_stderr();
  EXPECT_EQ(app.text("onboarding.title"), "Create a vault on this computer");
  EXPECT_EQ(app.size(), std::make_pair(1280, 720));
  const auto [instance, klass] = wm_class(app.window());
  EXPECT_EQ(klass, entry.wm_class) << "WM_CLASS instance '" << instance << "'";
  EXPECT_EQ(instance, entry.wm_class);
  j.shot("installed-onboarding");

  // Both libraries and every font come from the prefix; nothing from the build.
  const std::set<fs::path> mapped = mapped_files(app.pid());
  const fs::path libs = fs::canonical(root / "lib" / "zenquil");
  EXPECT_TRUE(mapped.count(libs / "libzenquil_app.so"));
  EXPECT_TRUE(mapped.count(libs / "libcobalt_bridge.so"));
  const fs::path build = fs::canonical(QV_BUILD_DIR);
  const fs::path data = fs::canonical(root / "share" / "zenquil");
  int fonts = 0;
  for (const fs::path& file : mapped) {
    EXPECT_FALSE(under(file, build)) << file;
    if (file.filename() == "libzenquil_app.so" || file.filename() == "libcobalt_bridge.so") {
      EXPECT_EQ(file.parent_path(), libs);
    }
    if (is_font(file)) {
      ++fonts;
      EXPECT_TRUE(under(file, data)) << file;
    }
  }
  EXPECT_GT(fonts, 0) << "no font file mapped";

  EXPECT_TRUE(app.close());
  EXPECT_EQ(app.wait_exit(30s), 0) << app.read_stderr();

  // The same tree in the dark theme: the assets it themes with are the prefix's too.
  options.dark = true;
  e2e::App dark(j, options);
  ASSERT_TRUE(dark.ready()) << dark.read_stderr();
  ASSERT_TRUE(dark.find("onboarding.title", 30s)) << dark.read_stderr();
  j.shot("installed-onboarding-dark");
  EXPECT_TRUE(dark.close());
  EXPECT_EQ(dark.wait_exit(30s), 0) << dark.read_stderr();
}

// The icons show the mark: transparent at the corner, the feathers' colour at the centre.
TEST(InstalledTree, IconsShowTheMarkOnATransparentGround) {
  Prefix prefix;
  ASSERT_TRUE(prefix.install());
  const fs::path icons = prefix.root() / "share" / "icons" / "hicolor";
  const std::string name = std::string(ZENQUIL_APP_ID);
  const uint32_t feather = quorvel::QuorvelColors::light().fg;
  struct Icon {
    fs::path file;
    int px;
  };
  const Icon cases[] = {{icons / "128x128" / "apps" / (name + ".png"), 128},
                        {icons / "256x256" / "apps" / (name + ".png"), 256},
                        {icons / "scalable" / "apps" / (name + ".svg"), 256}};
  for (const Icon& icon : cases) {
    SCOPED_TRACE(icon.file.string());
    ASSERT_TRUE(fs::exists(icon.file));
    EXPECT_GT(fs::file_size(icon.file), 0u);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(icon.file.c_str(), icon.px, icon.px, &error);
    ASSERT_NE(pixbuf, nullptr) << error->message;
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), icon.px);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), icon.px);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
    EXPECT_EQ(gui::pixel(pixbuf, 0, 0) >> 24, 0u) << "the ground is not transparent";
    EXPECT_EQ(gui::pixel(pixbuf, icon.px / 2, icon.px / 2), feather);
    gui::save_png(pixbuf, icon.file.parent_path().parent_path().filename().string());
    g_object_unref(pixbuf);
  }
}

}  // namespace
