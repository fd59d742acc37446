// The import folder page in a real window: a fake session whose previews and
// imports the test answers through the main loop, and a fake folder picker.
#include <gtest/gtest.h>

#include <deque>

#include "clipboard/clipboard_guard.h"
#include "engine/async.h"
#include "engine/errors.h"
#include "gui_harness/harness.h"
#include "presentation/dialogs/dialog_layer.h"
#include "presentation/pages/import_folder/import_folder_page.h"
#include "providers/providers.h"
#include "session/vault_session.h"
#include "support/fake_session.h"
#include "support/themes.h"

namespace zenquil {
namespace {

using namespace std::chrono_literals;
using engine::Unit;

// Shorthand for preview rows; fromEnv marks a row that stands for one key inside a .env file,
// labelled "path#KEY", not for a file.
FolderPreviewRow row(const std::string& label, int64_t size, const std::string& env, bool fromEnv = false) {
  return FolderPreviewRow{label, size, env, fromEnv};
}

TEST(ImportFolderText, PureFunctions) {
  // The path is empty unless the check is on and a folder is chosen, and a trailing slash on the
  // folder must not be doubled.
  EXPECT_EQ(manifestPath(std::string("/data/app"), true), "/data/app/MANIFEST.sha256");
  EXPECT_EQ(manifestPath(std::string("/data/app/"), true), "/data/app/MANIFEST.sha256");
  EXPECT_EQ(manifestPath(std::string("/data/app"), false), "");
  EXPECT_EQ(manifestPath(std::nullopt, true), "");

  struct DepthCase {
    FolderPreviewRow row;
    int depth;
    std::string line;
  };
  // In these cases the depth is the number of slashes before '#', plus one for a key:
  // "svc/.env#TOKEN" gives 1 + 1 = 2. The leaf is whatever follows the last slash, even one inside
  // the key, so ".env#A/B" has depth 1 but shows "B". An empty environment name is shown as "-".
  for (const auto& c : std::vector<DepthCase>{
           {row("a.txt", 12, "A_TXT"), 0, "a.txt  size=12  name=a.txt  env=A_TXT"},
           {row("svc/key.pem", 0, ""), 1, "key.pem  size=0  name=svc/key.pem  env=-"},
           {row("svc/.env#TOKEN", 5, "TOKEN", true), 2, ".env#TOKEN  size=5  name=svc/.env#TOKEN  env=TOKEN"},
           {row(".env#A/B", 1, "A_B", true), 1, "B  size=1  name=.env#A/B  env=A_B"},
       }) {
    EXPECT_EQ(importRowDepth(c.row), c.depth) << c.row.label;
    EXPECT_EQ(importRowLine(c.row), c.line);
  }
  FolderPreview p;
  p.rows = {row("a", 1, "A"), row("b", 2, "B"), row(".env#K", 3, "K", true)};
  p.collisions = {EnvCollision{"A", {"a", "x/a"}}};
  // Three rows give "2 files" because the key row is counted apart. Collisions count names, not
  // files: A is shared by two labels and still counts once.
  EXPECT_EQ(importSummary(p), "2 files, 1 from .env keys, 1 environment name collisions");
  EXPECT_EQ(importResultTitle(FolderImportResult{3, 1, 2, {}}), "Imported. Created 3, unchanged 1, revised 2.");

  struct TrimCase {
    std::string typed, fallback, expected;
  };
  // The trim also covers the no-break and ideographic spaces, so a name made only of those falls
  // back to the default. Spaces inside a name stay.
  for (const auto& c : std::vector<TrimCase>{{"", "quorvel", "quorvel"},
                                             {"   ", "quorvel", "quorvel"},
                                             {"\u00a0\u3000", "prod", "prod"},
                                             {"  stage ", "prod", "stage"},
                                             {"my project", "quorvel", "my project"}}) {
    EXPECT_EQ(importName(c.typed, c.fallback), c.expected) << c.typed;
  }
}

class ImportPage : public ::testing::Test {
 protected:
  // The session and the picker are in the scope before the page receives it, so the page cannot
  // look them up too early.
  void SetUp() override {
    engine::init_ui_context();
    page_themes::installAppThemes();
    scope.provide<VaultSession*>(vaultSessionProvider, &session);
    // Every click on the folder button adds a new promise, and the test answers the latest through
    // picks.back(). Adding at the end of a deque does not move the promises already handed out.
    scope.provide<FolderPicker>(importFolderPickerProvider, [this] {
      picks.emplace_back();
      return picks.back().future();
    });
    page = std::make_unique<ImportFolderPage>(PageContext{scope, nav, layer});
    layer.setFrame(&page->widget());
    window.set_default_size(900, 700);
    window.add(layer.widget());
    window.show_all();
    gui::pump();
  }
  void TearDown() override {
    // The test that destroys the page itself has already emptied this pointer; resetting it again
    // does nothing. The pump below runs whatever the teardown queued.
    page.reset();
    layer.setFrame(nullptr);
    gui::pump();
  }
  template <class T>
  T* widget(const std::string& name) {
    // Nothing is checked here: T must be the real GTK type of the widget with that name.
    return reinterpret_cast<T*>(gui::find_widget(name));
  }
  // This and the next helper ask for the effective state: a widget counts as sensitive or visible
  // only if its parents are too.
  bool sensitive(const std::string& name) { return gtk_widget_is_sensitive(gui::find_widget(name)); }
  bool shown(const std::string& name) { return gtk_widget_is_visible(gui::find_widget(name)); }
  std::string text(const std::string& name) { return gtk_label_get_text(GTK_LABEL(gui::find_widget(name))); }
  // A line list's rows as shown: the text, after as many "> " as 16 px indents.
  std::vector<std::string> lines(const std::string& name) {
    std::vector<std::string> out;
    GtkTreeModel* model = gtk_tree_view_get_model(widget<GtkTreeView>(name));
    GtkTreeIter it;
    // A view without a model gives an empty list, so a list that was never filled compares equal
    // to no rows.
    for (gboolean ok = model ? gtk_tree_model_get_iter_first(model, &it) : FALSE; ok;
         ok = gtk_tree_model_iter_next(model, &it)) {
      gchar* line = nullptr;
      int indent = 0;
      // Column 0 holds the text and column 1 the indent in pixels; -1 ends the list. The model
      // hands out a copy of the string, which is why it is freed below.
      gtk_tree_model_get(model, &it, 0, &line, 1, &indent, -1);
      std::string row;
      for (int i = 0; i < indent / 16; ++i) row += "> ";
      out.push_back(row + (line ? line : ""));
      g_free(line);
    }
    return out;
  }
  // Picks a folder the way a user does: click, then the picker's answer. On return the preview it
  // started is still pending, and the test has to answer it.
  void choose(const std::string& folder) {
    gtk_button_clicked(widget<GtkButton>("import.choose"));
    gui::pump();
    ASSERT_FALSE(picks.empty());
    picks.back().resolve(folder);
    gui::pump();
  }
  // Answers the newest preview only. An ASSERT in a helper leaves just the helper, so the test
  // itself goes on after a failure here.
  void answer(FolderPreview p) {
    ASSERT_FALSE(session.previews.empty());
    session.previews.back().answer.resolve(std::move(p));
    gui::pump();
  }
  void screenshot(const std::string& step) { page_themes::screenshotBoth(window, step); }

  // Members are destroyed in reverse order, so the page, declared last, goes before the window,
  // layer, scope and session it works with.
  FakeSession session;
  NoNavigation nav;
  ProviderScope scope;
  DialogLayer layer;
  Gtk::Window window;
  std::deque<engine::Promise<std::optional<std::string>>> picks;
  std::unique_ptr<ImportFolderPage> page;
};

TEST_F(ImportPage, CancelledPickerChangesNothingAndEachOptionPreviewsWithItsFlags) {
  EXPECT_EQ(text("import.folder"), "No folder chosen");
  // Options without a folder preview nothing.
  gtk_toggle_button_set_active(widget<GtkToggleButton>("import.expandEnv"), TRUE);
  gui::pump();
  EXPECT_TRUE(session.previews.empty());
  gtk_button_clicked(widget<GtkButton>("import.choose"));
  gui::pump();
  // An empty optional is a cancelled picker, which must not be taken for a folder with an empty
  // path.
  picks.back().resolve(std::nullopt);
  gui::pump();
  EXPECT_EQ(text("import.folder"), "No folder chosen");
  EXPECT_TRUE(session.previews.empty());
  screenshot("empty");

  choose("/data/app");
  ASSERT_EQ(session.previews.size(), 1u);
  EXPECT_EQ(session.previews[0].folder, "/data/app");
  EXPECT_EQ(session.previews[0].manifest, "");
  // The option was ticked before there was a folder. It started no preview then, but its value is
  // read when the first one starts.
  EXPECT_TRUE(session.previews[0].expandEnv);
  EXPECT_FALSE(session.previews[0].allowCollisions);
  // Busy: the folder button and the options are disabled, the progress bar pulses.
  EXPECT_TRUE(page->busy());
  // Zero means no timer is running, so the id shows directly whether the bar is pulsing.
  EXPECT_NE(page->progressTimer(), 0u);
  EXPECT_FALSE(sensitive("import.choose"));
  EXPECT_FALSE(sensitive("import.checkManifest"));
  EXPECT_TRUE(shown("import.progress"));
  answer(FolderPreview{{row("a.txt", 3, "A_TXT")}, {}, {}, {}, false});
  EXPECT_EQ(page->progressTimer(), 0u);
  EXPECT_FALSE(shown("import.progress"));

  gtk_toggle_button_set_active(widget<GtkToggleButton>("import.checkManifest"), TRUE);
  gui::pump();
  ASSERT_EQ(session.previews.size(), 2u);
  // The manifest path is built from the chosen folder once the check is on; the first preview,
  // with the check off, got an empty one.
  EXPECT_EQ(session.previews[1].manifest, "/data/app/MANIFEST.sha256");
  answer(FolderPreview{});
  gtk_switch_set_active(widget<GtkSwitch>("import.allowCollisions"), TRUE);
  gui::pump();
  ASSERT_EQ(session.previews.size(), 3u);
  EXPECT_TRUE(session.previews[2].allowCollisions);
  // Each preview carries all current options, not just the one that changed, so the earlier tick
  // is still there.
  EXPECT_TRUE(session.previews[2].expandEnv);
  answer(FolderPreview{});
  // A preview with no rows still offers Import.
  EXPECT_TRUE(shown("import.run"));
  EXPECT_TRUE(sensitive("import.run"));
}

TEST_F(ImportPage, BlockedThenSwitchOnEnablesImportWithTrimmedNames) {
  choose("/data/app/");
  FolderPreview blocked;
  // The key with markup in its name checks that rows are shown as plain text. Its closing tag also
  // contains a slash, so the row's leaf is only "b>".
  blocked.rows = {row("a/TOKEN", 4, "TOKEN"), row("b/TOKEN", 5, "TOKEN"), row("b/.env#<b>X</b>", 2, "X", true)};
  blocked.emptyDirs = {"empty"};
  blocked.skippedSymlinks = {"link"};
  blocked.collisions = {EnvCollision{"TOKEN", {"a/TOKEN", "b/TOKEN"}}};
  blocked.blocked = true;
  answer(blocked);
  EXPECT_EQ(text("import.summary"), "2 files, 1 from .env keys, 1 environment name collisions");
  EXPECT_EQ(text("import.collisionNote"),
            "These environment names collide. Turn the option on to import them without an environment name.");
  EXPECT_FALSE(sensitive("import.run"));
  // The order is fixed: each colliding name with its files one step in, then empty folders, then
  // skipped symlinks, then the rows at their own depth. The key row in b/.env is indented twice,
  // once for the folder and once for the file.
  EXPECT_EQ(lines("import.preview"), (std::vector<std::string>{
                                         "TOKEN",
                                         "> a/TOKEN",
                                         "> b/TOKEN",
                                         "empty/  (no regular files)",
                                         "skipped symlink outside root: link",
                                         "> TOKEN  size=4  name=a/TOKEN  env=TOKEN",
                                         "> TOKEN  size=5  name=b/TOKEN  env=TOKEN",
                                         "> > b>  size=2  name=b/.env#<b>X</b>  env=X",
                                     }));
  screenshot("blocked");

  gtk_switch_set_active(widget<GtkSwitch>("import.allowCollisions"), TRUE);
  gui::pump();
  ASSERT_EQ(session.previews.size(), 2u);
  // The switch alone does not enable Import; a new preview has to come back with blocked off. The
  // collisions stay in it, so the note remains but changes its wording.
  blocked.blocked = false;
  answer(blocked);
  EXPECT_EQ(text("import.collisionNote"), "Colliding files will be stored with no environment name.");
  EXPECT_TRUE(sensitive("import.run"));

  // Spaces only become the default project "quorvel", while " stage\t" loses its edges and becomes
  // "stage".
  gtk_entry_set_text(widget<GtkEntry>("import.project"), "   ");
  gtk_entry_set_text(widget<GtkEntry>("import.environment"), " stage\t");
  gui::pump();
  EXPECT_EQ(session.previews.size(), 2u);  // editing the names previews nothing
  gtk_button_clicked(widget<GtkButton>("import.run"));
  gui::pump();
  ASSERT_EQ(session.imports.size(), 1u);
  EXPECT_EQ(session.imports[0].project, "quorvel");
  EXPECT_EQ(session.imports[0].environment, "stage");
  EXPECT_EQ(session.imports[0].manifest, "");
  EXPECT_TRUE(session.imports[0].allowCollisions);
  // Import is off while its own call is pending, so a second click cannot start the same import
  // twice. It comes back once the result is in.
  EXPECT_FALSE(sensitive("import.run"));
  session.imports[0].answer.resolve(FolderImportResult{2, 0, 1, {{"a/TOKEN", "created"}, {"b/TOKEN", "revised"}}});
  gui::pump();
  EXPECT_EQ(text("import.resultTitle"), "Imported. Created 2, unchanged 0, revised 1.");
  EXPECT_EQ(lines("import.result"), (std::vector<std::string>{"a/TOKEN  created", "b/TOKEN  revised"}));
  EXPECT_TRUE(sensitive("import.run"));
  screenshot("result");
}

TEST_F(ImportPage, FailedPreviewAndFailedImport) {
  choose("/data/app");
  session.previews.back().answer.reject(std::make_exception_ptr(std::runtime_error("folder not found: /data/app")));
  gui::pump();
  EXPECT_EQ(text("import.error"), "folder not found: /data/app");
  // Without a successful preview there is nothing to import, so the button is hidden, not merely
  // disabled.
  EXPECT_FALSE(shown("import.run"));
  screenshot("preview-failed");

  gtk_toggle_button_set_active(widget<GtkToggleButton>("import.expandEnv"), TRUE);
  gui::pump();
  EXPECT_FALSE(shown("import.error"));  // a preview clears the error
  answer(FolderPreview{{row("a.txt", 3, "A_TXT")}, {}, {}, {}, false});
  gtk_button_clicked(widget<GtkButton>("import.run"));
  gui::pump();
  session.imports.back().answer.reject(std::make_exception_ptr(std::runtime_error("sync failed")));
  gui::pump();
  EXPECT_EQ(text("import.error"), "sync failed");
  EXPECT_TRUE(shown("import.summary"));  // the preview stays
  EXPECT_FALSE(sensitive("import.run"));
  screenshot("import-failed");
}

TEST_F(ImportPage, DestroyedMidPreviewLeavesNoProgressTimer) {
  choose("/data/app");
  guint timer = page->progressTimer();
  ASSERT_NE(timer, 0u);
  // The null context is GLib's default one, where the timer runs. Finding the source here gives
  // meaning to the later check that it is gone.
  ASSERT_NE(g_main_context_find_source_by_id(nullptr, timer), nullptr);
  layer.setFrame(nullptr);
  page.reset();
  // The page must remove its timer when it is destroyed; one left behind would go on firing for a
  // page that no longer exists.
  EXPECT_EQ(g_main_context_find_source_by_id(nullptr, timer), nullptr);
  // The late answer applies to nothing: a failure that no live page takes
  // goes to the dispatcher handler (a page would have shown it instead).
  std::vector<std::string> unhandled;
  auto previous = engine::dispatcher_handler();
  // The handler writes to a local vector by reference, so it must not outlive this test.
  engine::set_dispatcher_handler([&](std::exception_ptr e, const std::string&) {
    unhandled.push_back(engine::describe(e).text);
    return true;
  });
  session.previews.back().answer.reject(std::make_exception_ptr(std::runtime_error("late")));
  bool reported = gui::pump_until([&] { return !unhandled.empty(); });
  // Restored before the assertion, because a failing ASSERT returns at once and would leave a
  // handler that points at dead locals.
  engine::set_dispatcher_handler(previous);
  ASSERT_TRUE(reported);
  EXPECT_EQ(unhandled, std::vector<std::string>{"late"});
}

TEST_F(ImportPage, TenThousandRowPreviewPaintsQuickly) {
  choose("/data/big");
  FolderPreview big;
  for (int i = 0; i < 10000; ++i)
    big.rows.push_back(row("dir/file-" + std::to_string(i), i, "FILE_" + std::to_string(i)));
  // The clock starts after the rows are built, so only applying and laying them out is measured.
  // CPU time is used because wall time would also count the waiting caused by other processes.
  auto start = gui::cpu_time();
  answer(std::move(big));
  gui::pump();
  auto took = gui::cpu_time() - start;
  EXPECT_LT(took, 2s);  // a loose bound for a loaded machine; the benchmark measures the figure
  std::printf("10000-row preview applied and laid out in %lld ms of CPU time\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  screenshot("ten-thousand");
}

}  // namespace
}  // namespace zenquil
