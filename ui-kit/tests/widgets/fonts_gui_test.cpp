/*
 * Loads the bundled fonts and checks both outcomes: a broken face makes the loader return an error
 * with that file's path, and intact faces are the ones Pango really lays text out with. The second
 * test reads the font file back out of a label's layout, so fonts and theme are installed before
 * the labels are created.
 */
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <pango/pangofc-font.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "gui_support.h"
#include "ui_kit/theme/fonts.h"
#include "ui_kit/theme/text.h"
#include "ui_kit/theme/theme_host.h"

namespace fs = std::filesystem;

namespace quorvel {
namespace {

const char* kFiles[] = {"Inter-Regular.otf", "Inter-Medium.otf", "Inter-SemiBold.otf", "JetBrainsMono-Regular.ttf"};

// A copy of the bundle's fonts folder in which one file is replaced by something broken.
class BrokenAssets {
 public:
  // Tag and process id keep cases and parallel runs in separate folders, and clearing the folder
  // first removes what an earlier run with the same id may have left. The copies are intact until
  // breakIt changes one.
  explicit BrokenAssets(const std::string& tag)
      : root_(fs::temp_directory_path() / ("qv-fonts-" + tag + "-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "fonts");
    for (const char* f : kFiles) fs::copy_file(fs::path(test::bundleAssets()) / "fonts" / f, root_ / "fonts" / f);
  }
  ~BrokenAssets() { fs::remove_all(root_); }
  fs::path file(const char* name) const { return root_ / "fonts" / name; }
  std::string dir() const { return root_.string(); }

 private:
  fs::path root_;
};

TEST(FontLoader, BrokenFacesFailWithTheirPath) {
  struct Case {
    const char* tag;
    const char* file;
    void (*breakIt)(const fs::path&);
  };
  const Case cases[] = {
      {"missing", "Inter-SemiBold.otf", [](const fs::path& p) { fs::remove(p); }},
      {"empty", "Inter-Medium.otf", [](const fs::path& p) { std::ofstream(p, std::ios::trunc); }},
      {"truncated", "JetBrainsMono-Regular.ttf", [](const fs::path& p) { fs::resize_file(p, 700); }},
      {"directory", "Inter-Regular.otf",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       }},
      {"devzero", "Inter-SemiBold.otf",
       [](const fs::path& p) {
         // Reading through the link never reaches an end of file, so a loader that reads until the
         // end would hang here.
         fs::remove(p);
         fs::create_symlink("/dev/zero", p);
       }},
      {"foreign", "Inter-SemiBold.otf",
       [](const fs::path& p) {
         // A valid font under the wrong name: the file is readable, but it holds the regular face
         // where the semibold one is expected.
         fs::remove(p);
         fs::copy_file(p.parent_path() / "Inter-Regular.otf", p);
       }},
  };
  for (const auto& c : cases) {
    BrokenAssets assets(c.tag);
    c.breakIt(assets.file(c.file));
    auto error = loadQuorvelFonts(assets.dir());
    ASSERT_TRUE(error.has_value()) << c.tag;
    EXPECT_EQ(error->message, "font asset missing or unreadable: " + assets.file(c.file).string()) << c.tag;
  }
}

// Follows the label's layout to the first run of its first line and asks that run's font for its
// file; an empty string means that no run, no Fontconfig font or no path was found. The path
// belongs to the font's pattern, so it is returned as a copy.
std::string resolvedFile(Gtk::Label& label) {
  PangoLayout* layout = gtk_label_get_layout(label.gobj());
  PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
  if (line == nullptr || line->runs == nullptr) return "";
  auto* run = static_cast<PangoGlyphItem*>(line->runs->data);
  PangoFont* font = run->item->analysis.font;
  if (!PANGO_IS_FC_FONT(font)) return "";
  FcChar8* file = nullptr;
  FcPatternGetString(PANGO_FC_FONT(font)->font_pattern, FC_FILE, 0, &file);
  return file != nullptr ? reinterpret_cast<const char*>(file) : "";
}

TEST(FontLoader, BundledFacesWinOverSystemCopies) {
  // Without a system copy there would be nothing for the bundled face to win over, and the test
  // would pass without proving its point.
  ASSERT_TRUE(fs::exists("/usr/share/fonts/opentype/inter/Inter-Regular.otf")) << "needs fonts-inter installed";
  auto error = loadQuorvelFonts(test::bundleAssets());
  ASSERT_FALSE(error) << error->message;
  ThemeHost host(QuorvelTheme::fromSpec(QuorvelCustomThemeSpec::app().copyWith({.brightness = Brightness::light})),
                 QuorvelTheme::fromSpec(QuorvelCustomThemeSpec::app()));
  host.install();
  ASSERT_EQ(host.parseErrors(), 0);

  Gtk::Window window;
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
  const QuorvelTextStyles& s = QuorvelTextStyles::dark();
  struct Case {
    const TextStyle& style;
    const char* file;
  };
  const Case cases[] = {{s.body, "Inter-Regular.otf"},
                        {s.bodyStrong, "Inter-Medium.otf"},
                        {s.h1, "Inter-SemiBold.otf"},
                        {s.mono, "JetBrainsMono-Regular.ttf"}};
  // The labels are not managed by the box, so this vector owns them and has to outlive the layout
  // checks below.
  std::vector<std::unique_ptr<Gtk::Label>> labels;
  for (const auto& c : cases) {
    labels.push_back(std::make_unique<Gtk::Label>("Quorvel 0123"));
    applyTextStyle(*labels.back(), c.style);
    box.pack_start(*labels.back());
  }
  window.add(box);
  window.show_all();
  test::pump(100);
  for (size_t i = 0; i < labels.size(); ++i)
    EXPECT_EQ(resolvedFile(*labels[i]), (fs::path(test::bundleAssets()) / "fonts" / cases[i].file).string())
        << cases[i].style.cssClass;
  // Line height comes from the style (20 px for body), not from the font.
  int w = 0, h = 0;
  pango_layout_get_pixel_size(gtk_label_get_layout(labels[0]->gobj()), &w, &h);
  EXPECT_EQ(h, 20);
}

}  // namespace
}  // namespace quorvel
