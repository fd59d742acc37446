// J9, interruptions: the app killed (-9) or its window closed while a folder
// import writes, the window closed while an unlock runs, and a lock arriving
// while the generator shows a password. None may crash, hang, lose the vault,
// duplicate an import or leave a secret on screen.
#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "e2e/driver.h"
#include "e2e_vaults.h"
#include "import_steps.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::import_steps::import_button;
using e2e::import_steps::open_import;

// Files in the import tree: enough that the import writes for a few seconds.
constexpr int kTreeFiles = 10000;

// kTreeFiles small files in folders of 100; none is a .env file, so each file
// becomes exactly one item. The folders' names share no first character, so
// the file dialog's location field completes none of them.
void build_tree(const fs::path& root) {
  for (int i = 0; i < kTreeFiles; ++i) {
    fs::path dir = root / (std::to_string(i / 100) + "-group");
    if (i % 100 == 0) fs::create_directories(dir);
    std::ofstream(dir / ("secret-" + std::to_string(i) + ".txt"), std::ios::binary) << "value " << i << "\n";
  }
}

e2e::AppOptions with_vault(e2e::Journey& j, const char* fixture) {
  e2e::AppOptions options;
  options.data_home = j.fresh_dir("data");
  EXPECT_TRUE(e2e::vaults::install(fixture, options.data_home)) << "the fixture " << fixture << " is missing";
  return options;
}

fs::path vault_db(const e2e::App& app) { return e2e::vaults::app_vault_dir(app.options().data_home) / "vault.db"; }

// Unlocks with the fixture's password; answers home's list once it holds `rows`.
e2e::Node unlock(e2e::App& app, int rows, std::chrono::milliseconds timeout = 30s) {
  if (!app.find("page.unlock", 20s)) return {};
  if (!app.type_into("unlock.password", e2e::vaults::kPassword)) return {};
  app.key(XK_Return);
  e2e::Node list;
  bool ok = e2e::wait_until(
      [&] {
        if (!list) list = app.try_find("home.list");
        return list && list.rows() == rows;
      },
      timeout);
  if (!ok) ADD_FAILURE() << "home did not list " << rows << " items (" << list.rows() << ")";
  return ok ? list : e2e::Node();
}

// Import pressed; answers once the page shows its progress (scrolled back up
// to where the bar is).
bool start_import(e2e::App& app) {
  e2e::Node run = import_button(app);
  if (!run || !run.press()) return false;
  e2e::import_steps::scroll_page(app, "page.import", false);
  return bool(app.find("import.progress", 10s));
}

// Whether the app's window shows as minimised in its own accessible tree,
// which GTK updates when it handles the window's state change.
bool iconified(const e2e::App& app) {
  for (const e2e::Node& top : app.application().children()) {
    atspi_accessible_clear_cache(top.raw());  // the driver caches states
    AtspiStateSet* states = atspi_accessible_get_state_set(top.raw());
    bool yes = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_ICONIFIED);
    if (states != nullptr) g_object_unref(states);
    if (yes) return true;
  }
  return false;
}

// The window closed: exit status 0 (not a signal, not a hang) and no core file.
void expect_clean_exit(e2e::Journey& j, e2e::App& app, bool shot = true) {
  ASSERT_TRUE(app.close());
  if (shot) j.shot("closed");
  EXPECT_EQ(app.wait_exit(60s), std::optional<int>(0)) << "a crash, a signal or a hang\n" << app.read_stderr();
  EXPECT_FALSE(fs::exists(fs::current_path() / "core")) << "a core dump";
}

// The rail's Home entry.
bool go_home(e2e::App& app) { return app.press("shell-rail-item-home") && app.find("page.home", 20s); }

// Counts in "Imported. Created N, unchanged N, revised N."
struct Result {
  int created = -1, unchanged = -1, revised = -1;
};
Result parse_result(const std::string& text) {
  std::smatch m;
  Result r;
  if (std::regex_match(text, m, std::regex(R"(Imported\. Created (\d+), unchanged (\d+), revised (\d+)\.)"))) {
    r.created = std::stoi(m[1]);
    r.unchanged = std::stoi(m[2]);
    r.revised = std::stoi(m[3]);
  }
  return r;
}

// The earlier items are all there: searching their common name finds each once.
void expect_earlier_items(e2e::App& app, e2e::Node& list) {
  ASSERT_TRUE(app.type_into("home.search", "Service account"));
  const int n = static_cast<int>(e2e::vaults::kSmallItems);
  auto listed = [&] {
    std::string rows;
    for (int i = 0; i < list.rows(); ++i) rows += list.cell(i) + "|";
    return rows;
  };
  std::string want;
  for (int i = 0; i < n; ++i) want += "Service account " + std::to_string(i) + "\nPassword|";
  EXPECT_TRUE(e2e::wait_until([&] { return listed() == want; }, 10s)) << listed();
}

// The tree built, the small vault unlocked and the tree's import started:
// answers once the page shows its progress and the import's transaction has
// begun writing (its rollback journal exists).
bool import_under_way(e2e::Journey& j, e2e::App& app, const fs::path& tree) {
  build_tree(tree);
  if (!unlock(app, e2e::vaults::kSmallItems)) return false;
  j.shot("home-before");
  if (!open_import(app, tree)) return false;
  EXPECT_EQ(app.text("import.summary"),
            std::to_string(kTreeFiles) + " files, 0 from .env keys, 0 environment name collisions");
  j.shot("preview");
  if (!start_import(app)) return false;
  const fs::path journal = vault_db(app).string() + "-journal";
  bool writing = e2e::wait_until([&] { return fs::exists(journal); }, 20s, 5ms);
  j.shot("progress");
  EXPECT_TRUE(writing) << "the import never wrote";
  EXPECT_TRUE(app.try_find("import.progress")) << "the import ended before the interruption";
  return writing;
}

// After an interrupted import, the next start opens the vault with its earlier
// items intact and the import whole or absent; answers the item count.
int restart_after_import(e2e::Journey& j, e2e::App& again) {
  if (!again.ready() || !again.find("page.unlock", 20s)) return -1;
  j.shot("restart-unlock");
  if (!again.type_into("unlock.password", e2e::vaults::kPassword)) return -1;
  again.key(XK_Return);
  e2e::Node list = again.find("home.list", 30s);
  // The list fills after the page shows; never below the earlier items.
  if (!list || !e2e::wait_until([&] { return list.rows() >= static_cast<int>(e2e::vaults::kSmallItems); }, 30s))
    return -1;
  const int rows = list.rows();
  const int before = static_cast<int>(e2e::vaults::kSmallItems);
  EXPECT_TRUE(rows == before || rows == before + kTreeFiles)
      << rows << " items: neither the " << before << " earlier ones alone nor all " << kTreeFiles << " files added";
  std::printf("J9 %s: after the restart %d items (%s)\n", j.name().c_str(), rows,
              rows == before ? "the import rolled back" : "the import whole");
  j.shot("restart-home");
  expect_earlier_items(again, list);
  j.shot("earlier-items");
  return rows;
}

TEST(J9, KillDuringImport) {
  e2e::Journey j;
  e2e::App app(j, with_vault(j, e2e::vaults::kSmall));
  ASSERT_TRUE(app.ready()) << app.read_stderr();
  const fs::path tree = j.fresh_dir("tree");
  ASSERT_TRUE(import_under_way(j, app, tree)) << app.read_stderr();
  app.kill9();

  e2e::App again(j, app.options());
  const int afterKill = restart_after_import(j, again);
  ASSERT_GE(afterKill, 0) << again.read_stderr();
  ASSERT_TRUE(again.type_into("home.search", ""));
  again.key(XK_BackSpace);

  // A re-import ends with each file once.
  ASSERT_TRUE(open_import(again, tree));
  e2e::Node run = import_button(again);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run && run.press());
  e2e::Node title = e2e::import_steps::import_result(again, 120s);
  ASSERT_TRUE(title) << again.read_stderr();
  std::printf("J9 re-import of %d files: %.1f s\n", kTreeFiles,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  Result r = parse_result(title.text());
  EXPECT_EQ(r.created + r.unchanged, kTreeFiles) << title.text();
  EXPECT_EQ(r.revised, 0) << title.text();
  if (afterKill == static_cast<int>(e2e::vaults::kSmallItems)) EXPECT_EQ(r.created, kTreeFiles) << title.text();
  else EXPECT_EQ(r.unchanged, kTreeFiles) << title.text();
  j.shot("reimported");
  ASSERT_TRUE(go_home(again));
  e2e::Node home = again.find("home.list", 20s);
  ASSERT_TRUE(home);
  EXPECT_TRUE(
      e2e::wait_until([&] { return home.rows() == static_cast<int>(e2e::vaults::kSmallItems) + kTreeFiles; }, 30s))
      << home.rows() << " items";
  j.shot("home-after");
  expect_clean_exit(j, again, false);
}

// The window closed while the unlock of the large vault runs: a clean exit,
// and the next start opens the vault.
TEST(J9, WindowClosedDuringUnlock) {
  e2e::Journey j;
  e2e::App app(j, with_vault(j, e2e::vaults::kLarge));
  ASSERT_TRUE(app.ready()) << app.read_stderr();
  ASSERT_TRUE(app.find("page.unlock", 20s));
  ASSERT_TRUE(app.type_into("unlock.password", e2e::vaults::kPassword));
  e2e::Node button = app.find("unlock.unlock");
  ASSERT_TRUE(e2e::wait_until([&] { return button.sensitive(); }, 5s));
  ASSERT_TRUE(button.press());
  // Busy: the button is off until the unlock answers.
  EXPECT_TRUE(e2e::wait_until([&] { return !button.sensitive(); }, 5s, 5ms));
  j.shot("unlocking");
  EXPECT_FALSE(app.try_find("page.home")) << "the unlock ended before the window closed";
  expect_clean_exit(j, app);

  e2e::App again(j, app.options());
  ASSERT_TRUE(again.ready()) << again.read_stderr();
  j.shot("restart-unlock");
  ASSERT_TRUE(unlock(again, e2e::vaults::kLargeItems, 60s)) << again.read_stderr();
  j.shot("restart-home");
  expect_clean_exit(j, again, false);
}

// The window closed while the import writes: a clean exit; the next start
// opens the vault with its earlier items and the import whole or absent.
TEST(J9, WindowClosedDuringImport) {
  e2e::Journey j;
  e2e::App app(j, with_vault(j, e2e::vaults::kSmall));
  ASSERT_TRUE(app.ready()) << app.read_stderr();
  const fs::path tree = j.fresh_dir("tree");
  ASSERT_TRUE(import_under_way(j, app, tree)) << app.read_stderr();
  expect_clean_exit(j, app);

  e2e::App again(j, app.options());
  ASSERT_GE(restart_after_import(j, again), 0) << again.read_stderr();
  expect_clean_exit(j, again, false);
}

// A lock while the generator shows a password: the dialog closes and the
// password is nowhere in the window (U5).
TEST(J9, LockWhileGeneratorShowsPassword) {
  e2e::Journey j;
  e2e::App app(j, with_vault(j, e2e::vaults::kSmall));
  ASSERT_TRUE(app.ready()) << app.read_stderr();
  ASSERT_TRUE(unlock(app, e2e::vaults::kSmallItems)) << app.read_stderr();
  ASSERT_TRUE(app.press("home.generator"));
  ASSERT_TRUE(app.press("gen.generate"));
  e2e::Node shown = app.find("gen.password");
  ASSERT_TRUE(shown);
  std::string password;
  ASSERT_TRUE(e2e::wait_until([&] { return (password = shown.text()).size() == 20; }, 10s)) << password;
  j.shot("generator-password");

  // Nothing of a minimised window shows: the lock is seen once it is back,
  // after the app has seen the minimise.
  ASSERT_TRUE(app.minimise());
  EXPECT_TRUE(e2e::wait_until([&] { return iconified(app); }, 10s)) << "the app did not see the minimise";
  ASSERT_TRUE(app.activate());
  ASSERT_TRUE(app.find("page.unlock", 20s)) << "no lock after the minimise";
  j.shot("locked");
  EXPECT_TRUE(app.wait_gone("gen.password", 5s));
  for (const char* id : {"gen.generate", "gen.copy", "gen.close", "gen.slider"})
    EXPECT_FALSE(app.try_find(id)) << id << " is still showing";
  e2e::Node leak = app.application().find_if([&](const e2e::Node& n) {
    std::string text = n.text();
    return !text.empty() && text.find(password) != std::string::npos;
  });
  EXPECT_FALSE(leak) << "the generated password is still on screen in " << leak.id() << " (" << leak.role() << ")";
  EXPECT_TRUE(e2e::clipboard_text("CLIPBOARD").find(password) == std::string::npos);
  EXPECT_TRUE(e2e::clipboard_text("PRIMARY").find(password) == std::string::npos);

  // Unlocked again: home, without the dialog.
  ASSERT_TRUE(unlock(app, e2e::vaults::kSmallItems));
  EXPECT_FALSE(app.try_find("gen.password"));
  j.shot("unlocked-again");
  expect_clean_exit(j, app, false);
}

}  // namespace
