// J3, folder import to search to item: a small tree chosen in GTK's own folder
// dialog, its preview (indentation, summary, the empty folder, a collision
// that blocks), imports that create, leave unchanged and revise, a manifest
// that no longer matches, then Ctrl+K search to an item by keyboard, Back to
// a new home, and a .env key's item whose Reveal answers "not found".
#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/driver.h"
#include "import_tree.h"
#include "local_vault.h"
#include "steps.h"

namespace {

using namespace std::chrono_literals;
using e2e::local_vault::unlock_to_home;
using e2e::steps::choose_folder;
using e2e::steps::scroll_to;
using e2e::steps::wait_text;
namespace tree = e2e::import_tree;

constexpr const char* kBlockedNote =
    "These environment names collide. Turn the option on to import them without an environment name.";
constexpr const char* kAllowedNote = "Colliding files will be stored with no environment name.";

std::vector<std::string> cells(const e2e::Node& table) {
  std::vector<std::string> out;
  for (int r = 0, n = table.rows(); r < n; ++r) out.push_back(table.cell(r));
  return out;
}

int index_of(const std::vector<std::string>& lines, const std::string& line) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == line) return static_cast<int>(i);
  return -1;
}

// Where a row's text starts on screen, from the picture: the first column
// whose pixels differ from the row's background. The row's indentation as
// drawn, whatever the font.
int ink_left(const e2e::Picture& shot, const e2e::Node& table, int row) {
  AtspiTable* t = atspi_accessible_get_table_iface(table.raw());
  if (t == nullptr) return -1;
  AtspiAccessible* cell = atspi_table_get_accessible_at(t, row, 0, nullptr);
  g_object_unref(t);
  if (cell == nullptr) return -1;
  e2e::Box box = e2e::Node(cell).extents();
  g_object_unref(cell);
  if (box.width <= 0 || box.height <= 2) return -1;
  const uint32_t background = shot.at(box.x, box.y);
  for (int x = box.x; x < box.x + box.width && x < shot.width(); ++x)
    for (int y = box.y + 1; y < box.y + box.height - 1 && y < shot.height(); ++y)
      if (shot.at(x, y) != background) return x;
  return -1;
}

// Preview lines of the tree: the last part of the label, the size without
// the final line break, the label, the variable name.
constexpr const char* kRootLine = "root.txt  size=11  name=root.txt  env=ROOT_TXT";
constexpr const char* kEnvFileLine = "app.env  size=39  name=sub/app.env  env=SUB_APP_ENV";
constexpr const char* kEnvKeyLine = "app.env#API_TOKEN  size=7  name=sub/app.env#API_TOKEN  env=API_TOKEN";

TEST(J3, FolderImportSearchItem) {
  e2e::Journey j;
  // 1. The tree, and a vault to import it into.
  const auto root = j.fresh_dir("tree");
  tree::build(root);
  e2e::AppOptions options;
  options.data_home = j.fresh_dir("data");
  ASSERT_EQ(e2e::local_vault::create(e2e::local_vault::folder_for(options.data_home), {}), "");
  e2e::App app(j, options);
  ASSERT_TRUE(app.ready()) << app.read_stderr();
  ASSERT_TRUE(unlock_to_home(app)) << app.read_stderr();
  // Room for the page's options, preview and result together.
  ASSERT_TRUE(app.resize(1280, e2e::steps::kTallWindow));
  EXPECT_TRUE(app.find("home.empty"));
  j.shot("home");

  // 2. Import a folder, chosen in the real folder dialog.
  ASSERT_TRUE(app.press("home.import"));
  ASSERT_TRUE(app.find("page.import"));
  EXPECT_EQ(app.text("import.folder"), "No folder chosen");
  EXPECT_FALSE(app.find("import.expandEnv").checked()) << "Expand .env files is off by default";
  ASSERT_TRUE(app.press("import.choose"));
  ASSERT_TRUE(e2e::file_dialog(app));
  j.shot("folder-dialog");
  ASSERT_TRUE(choose_folder(app, root.string()));
  ASSERT_TRUE(wait_text(app, "import.folder", root.string()).text() == root.string()) << app.text("import.folder");
  e2e::Node summary = wait_text(app, "import.summary", "4 files, 0 from .env keys, 1 environment name collisions");
  EXPECT_EQ(summary.text(), "4 files, 0 from .env keys, 1 environment name collisions");

  ASSERT_TRUE(app.press("import.expandEnv"));
  EXPECT_TRUE(e2e::wait_until(
      [&] { return summary.text() == "4 files, 2 from .env keys, 1 environment name collisions"; }, 20s))
      << summary.text();
  e2e::Node preview = app.find("import.preview");
  std::vector<std::string> lines;
  e2e::wait_until([&] { return (lines = cells(preview)).size() == 3 + 1 + 6; }, 10s);
  const std::vector<std::string> expected{
      tree::kCollidingName,
      tree::kCollidingFile,
      tree::kNestedFile,
      std::string(tree::kEmptyDir) + "/  (no regular files)",
      kRootLine,
      "sub-nested.txt  size=16  name=sub-nested.txt  env=SUB_NESTED_TXT",
      kEnvFileLine,
      "app.env#DB_PASSWORD  size=9  name=sub/app.env#DB_PASSWORD  env=DB_PASSWORD",
      kEnvKeyLine,
      "nested.txt  size=13  name=sub/nested.txt  env=SUB_NESTED_TXT",
  };
  EXPECT_EQ(lines, expected);
  // Indented 16 px per depth: a root file, a file below sub/, a key of a .env
  // file below sub/, and a collision's labels under its name. Glyphs differ in
  // their side bearings by a pixel or two.
  e2e::Picture shot = j.shot_picture("preview");
  auto indent = [&](const std::string& line) { return ink_left(shot, preview, index_of(lines, line)); };
  const int depth0 = indent(kRootLine);
  EXPECT_NEAR(indent(kEnvFileLine) - depth0, 16, 3);
  EXPECT_NEAR(indent(kEnvKeyLine) - depth0, 32, 3);
  EXPECT_NEAR(indent(tree::kCollidingFile) - indent(tree::kCollidingName), 16, 3);

  // 3. The collision blocks until the switch allows it.
  e2e::Node note = app.find("import.collisionNote");
  EXPECT_EQ(note.text(), kBlockedNote);
  e2e::Node run = scroll_to(app, "page.import", "import.run");
  EXPECT_FALSE(run.sensitive());
  j.shot("blocked");
  ASSERT_TRUE(scroll_to(app, "page.import", "import.allowCollisions").press());
  EXPECT_TRUE(e2e::wait_until([&] { return note.text() == kAllowedNote; }, 20s)) << note.text();
  EXPECT_TRUE(e2e::wait_until([&] { return run.sensitive(); }, 10s));
  ASSERT_TRUE(run.press());
  ASSERT_TRUE(e2e::wait_until([&] { return bool(scroll_to(app, "page.import", "import.resultTitle", false)); }, 20s));
  e2e::Node result = wait_text(app, "import.resultTitle", "Imported. Created 6, unchanged 0, revised 0.");
  EXPECT_EQ(result.text(), "Imported. Created 6, unchanged 0, revised 0.");
  j.shot("imported");

  // 4. Again: all unchanged. One file changed: one revised.
  ASSERT_TRUE(e2e::wait_until([&] { return run.sensitive(); }, 10s));
  ASSERT_TRUE(run.press());
  EXPECT_TRUE(e2e::wait_until([&] { return result.text() == "Imported. Created 0, unchanged 6, revised 0."; }, 20s))
      << result.text();
  j.shot("unchanged");
  tree::write_text(root / tree::kRootFile, "root secret, rotated\n");
  ASSERT_TRUE(e2e::wait_until([&] { return run.sensitive(); }, 10s));
  ASSERT_TRUE(run.press());
  EXPECT_TRUE(e2e::wait_until([&] { return result.text() == "Imported. Created 0, unchanged 5, revised 1."; }, 20s))
      << result.text();
  j.shot("revised");

  // 5. The manifest was made before that change: the preview fails with the
  // core's text, and no Import button shows.
  ASSERT_TRUE(scroll_to(app, "page.import", "import.checkManifest").press());
  e2e::Node error = wait_text(app, "import.error", "manifest mismatch root.txt");
  EXPECT_EQ(error.text(), "manifest mismatch root.txt");
  EXPECT_TRUE(app.wait_gone("import.run", 5s));
  EXPECT_FALSE(app.try_find("import.summary"));
  j.shot("manifest-mismatch");

  // 6. From a home with a search typed, Ctrl+K: a result chosen by keyboard
  // opens its item, and Back gives a new home.
  ASSERT_TRUE(app.press("shell-rail-item-home"));
  ASSERT_TRUE(app.find("page.home"));
  e2e::Node list = app.find("home.list");
  EXPECT_TRUE(e2e::wait_until([&] { return list.rows() == 6; }, 10s)) << list.rows();
  ASSERT_TRUE(app.type_into("home.search", "sub"));
  EXPECT_TRUE(e2e::wait_until([&] { return list.rows() == 5; }, 10s)) << list.rows();
  app.key(XK_k, {XK_Control_L});
  e2e::Node field = app.find("search.field");
  ASSERT_TRUE(field);
  EXPECT_TRUE(e2e::wait_until([&] { return field.focused(); }, 5s)) << "the search field takes the focus";
  app.type("oot");
  e2e::Node results = app.find("search.results");
  EXPECT_TRUE(e2e::wait_until([&] { return results.rows() == 1 && results.cell(0) == "root.txt\nEnv var set"; }, 10s))
      << results.rows() << " " << results.cell(0);
  j.shot("search");
  app.key(XK_Tab);
  EXPECT_TRUE(e2e::wait_until([&] { return results.focused(); }, 5s)) << "Tab reaches the results";
  app.key(XK_Return);
  e2e::Node title = wait_text(app, "item.title", "root.txt");
  EXPECT_EQ(title.text(), "root.txt");
  EXPECT_EQ(app.text("item.kind"), "Env var set");
  EXPECT_TRUE(app.wait_gone("search.field", 5s)) << "the search dialog closed";
  j.shot("item");
  ASSERT_TRUE(app.press("item.back"));
  ASSERT_TRUE(app.find("page.home"));
  EXPECT_EQ(app.text("home.search"), "") << "a new home, not the one with the search typed";
  list = app.find("home.list");
  EXPECT_TRUE(e2e::wait_until([&] { return list.rows() == 6; }, 10s)) << list.rows();
  j.shot("back-home");

  // 7. A .env key's item: Reveal asks for the kind's default field, which it
  // does not hold, and the page's error line says so.
  app.key(XK_k, {XK_Control_L});
  field = app.find("search.field");
  ASSERT_TRUE(field);
  EXPECT_TRUE(e2e::wait_until([&] { return field.focused(); }, 5s));
  app.type("api_token");
  results = app.find("search.results");
  EXPECT_TRUE(e2e::wait_until([&] { return results.rows() == 1; }, 10s)) << results.rows();
  app.key(XK_Tab);
  EXPECT_TRUE(e2e::wait_until([&] { return results.focused(); }, 5s));
  app.key(XK_Return);
  EXPECT_EQ(wait_text(app, "item.title", tree::kEnvKeyLabel).text(), tree::kEnvKeyLabel);
  ASSERT_TRUE(app.press("item.reveal"));
  EXPECT_EQ(wait_text(app, "item.error", "not found").text(), "not found");
  EXPECT_EQ(app.text("item.secret"), "Hidden");
  j.shot("reveal-not-found");

  EXPECT_TRUE(app.close());
  EXPECT_EQ(app.wait_exit(), 0);
}

}  // namespace
