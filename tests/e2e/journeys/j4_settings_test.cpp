// J4, settings: the one-minute auto-lock in real time, export and the imports
// (the export itself, a pasted .env text, paths that cannot be read), the
// telemetry switch's opt-in file, and Delete account removing the vault's own
// files only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/driver.h"
#include "local_vault.h"
#include "steps.h"

namespace {

using namespace std::chrono_literals;
using e2e::local_vault::unlock_to_home;
using e2e::steps::scroll_to;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace item_type = vault_core::model::item_type;

const std::vector<e2e::local_vault::Item> kItems{
    {"Mail login", item_type::kPassword, "password", "mail-pass-1"},
    {"Deploy token", item_type::kApiCredential, "key", "deploy-key-2"},
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A signed-in app on a vault holding kItems, at the settings page.
class J4 : public testing::Test {
 protected:
  void SetUp() override {
    options.data_home = j.fresh_dir("data");
    folder = e2e::local_vault::folder_for(options.data_home);
    ASSERT_EQ(e2e::local_vault::create(folder, kItems), "");
  }
  void start() {
    app = std::make_unique<e2e::App>(j, options);
    ASSERT_TRUE(app->ready()) << app->read_stderr();
    ASSERT_TRUE(unlock_to_home(*app)) << app->read_stderr();
    ASSERT_TRUE(app->resize(1280, e2e::steps::kTallWindow));
    ASSERT_TRUE(app->press("shell-rail-item-settings"));
    ASSERT_TRUE(app->find("page.settings"));
  }
  // The step's picture with the page scrolled to its end, where the info and
  // error lines are.
  void shot_end(const std::string& step) {
    e2e::steps::wheel(*app, "page.settings", 5, 15);
    j.shot(step);
  }
  // A widget of the page, scrolled into view.
  e2e::Node at(const std::string& id) { return scroll_to(*app, "page.settings", id); }
  // The text of a line once it reads `want`, or what it reads at the timeout.
  std::string line(const std::string& id, const std::string& want) {
    std::string text;
    e2e::wait_until(
        [&] {
          e2e::Node n = scroll_to(*app, "page.settings", id, false);
          text = n ? n.text() : std::string();
          return text == want;
        },
        20s);
    return text;
  }
  void TearDown() override {
    if (app && app->running()) {
      EXPECT_TRUE(app->close());
      EXPECT_EQ(app->wait_exit(), 0);
    }
  }
  // A choice of a combo box, clicked in its popup menu.
  void choose(const std::string& id, const std::string& item) {
    ASSERT_TRUE(at(id).click());
    e2e::Node entry = app->find_role("menu item", item);
    ASSERT_TRUE(entry) << item;
    ASSERT_TRUE(entry.click());
    EXPECT_TRUE(e2e::wait_until([&] { return at(id).name() == item; }, 5s)) << at(id).name();
  }

  e2e::Journey j;
  e2e::AppOptions options;
  fs::path folder;
  std::unique_ptr<e2e::App> app;
};

// Auto-lock "1 minute" and no pointer press: signed in at 58 s, locked by 64 s.
TEST_F(J4, AutoLockAfterOneMinute) {
  start();
  choose("settings.autoLock", "1 minute");
  // The last pointer press in the shell starts the minute: a click into a
  // field after the choice (whose menu is a popup of its own). The field's
  // focus shows that the app has handled that press.
  e2e::Node field = at("settings.exportFile");
  Clock::time_point before = Clock::now();
  ASSERT_TRUE(field.click());
  EXPECT_TRUE(e2e::wait_until([&] { return field.focused(); }, 5s));
  Clock::time_point after = Clock::now();
  j.shot("one-minute");

  std::this_thread::sleep_until(before + 58s);
  EXPECT_TRUE(app->try_find("page.settings")) << "locked before 58 s";
  EXPECT_FALSE(app->try_find("page.unlock"));
  j.shot("at-58s");

  // Due at the first 1 s tick from 60 s on; the lock, its page and the
  // accessibility tree's answer may come a few seconds late on a loaded machine.
  auto left = std::chrono::duration_cast<e2e::ms>(after + 64s - Clock::now());
  EXPECT_TRUE(app->find("page.unlock", left));
  auto locked_at = std::chrono::duration<double>(Clock::now() - before).count();
  EXPECT_LE(locked_at, 64.0 + std::chrono::duration<double>(after - before).count());
  RecordProperty("locked_after_s", std::to_string(locked_at));
  std::cout << "locked " << locked_at << " s after the last press\n";
  EXPECT_FALSE(app->try_find("page.settings"));
  j.shot("locked");
}

// Export, then that file imported as Vault JSON, a pasted .env text, and two
// paths that cannot be read.
TEST_F(J4, ExportAndImports) {
  start();
  const fs::path scratch = j.fresh_dir("exchange");
  const fs::path exported = scratch / "export.json";
  ASSERT_TRUE(at("settings.exportFile") && app->type_into("settings.exportFile", exported.string()));
  ASSERT_TRUE(at("settings.export").press());
  EXPECT_EQ(line("settings.info", "Exported"), "Exported");
  EXPECT_EQ(mode_of(exported), 0600u);
  auto doc = nlohmann::json::parse(read_file(exported), nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << "the export is not JSON";
  std::set<std::string> names;
  for (const auto& item : doc.at("items")) names.insert(item.at("overview").at("name").get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"Mail login", "Deploy token"}));
  shot_end("exported");

  choose("settings.format", "Vault JSON");
  ASSERT_TRUE(at("settings.importFile") && app->type_into("settings.importFile", exported.string()));
  ASSERT_TRUE(at("settings.import").press());
  EXPECT_EQ(line("settings.info", "Imported 2 items"), "Imported 2 items");
  shot_end("imported-vault-json");

  // A pasted text wins over the file path.
  choose("settings.format", ".env");
  ASSERT_TRUE(at("settings.paste") && app->type_into("settings.paste", "PASTED_TOKEN=abc123"));
  app->key(XK_Return);
  app->type("PASTED_URL=https://example.invalid");
  // The app reads the keys in its own time; Import waits for all of them.
  EXPECT_TRUE(e2e::wait_until(
      [&] { return at("settings.paste").text() == "PASTED_TOKEN=abc123\nPASTED_URL=https://example.invalid"; }, 5s))
      << at("settings.paste").text();
  ASSERT_TRUE(at("settings.import").press());
  EXPECT_EQ(line("settings.info", "Imported 1 items"), "Imported 1 items");
  shot_end("imported-paste");

  // The paste emptied, the file path is read: a folder, and a path below a
  // regular file. The suite runs as root, so these fail by their kind.
  ASSERT_TRUE(at("settings.paste") && app->type_into("settings.paste", ""));
  app->key(XK_BackSpace);
  EXPECT_TRUE(e2e::wait_until([&] { return at("settings.paste").text().empty(); }, 5s));
  ASSERT_TRUE(at("settings.importFile") && app->type_into("settings.importFile", scratch.string()));
  ASSERT_TRUE(at("settings.import").press());
  const std::string folderError = "cannot read " + scratch.string() + ": it is a folder";
  EXPECT_EQ(line("settings.error", folderError), folderError);
  shot_end("import-folder-error");

  const fs::path plain = scratch / "plain.txt";
  { std::ofstream(plain) << "x"; }
  const fs::path below = plain / "export.json";
  ASSERT_TRUE(at("settings.importFile") && app->type_into("settings.importFile", below.string()));
  ASSERT_TRUE(at("settings.import").press());
  const std::string belowError = "cannot read " + below.string() + ": Not a directory";
  EXPECT_EQ(line("settings.error", belowError), belowError);
  // The info line of the last success stays beside the error.
  EXPECT_EQ(at("settings.info").text(), "Imported 1 items");
  shot_end("import-below-file-error");

  // Home lists the two items, their imported copies and the pasted set.
  ASSERT_TRUE(app->press("shell-rail-item-home"));
  e2e::Node list = app->find("home.list");
  EXPECT_TRUE(e2e::wait_until([&] { return list.rows() == 5; }, 10s)) << list.rows();
  j.shot("home");
}

// The telemetry switch writes "on\n"; then Delete account, enabled only by
// "delete", leads to unlock and removes the vault's files, opt-in included,
// and the folder they leave empty.
TEST_F(J4, TelemetrySwitchThenDeleteAccount) {
  start();
  const fs::path optIn = folder / "telemetry-opt-in";
  EXPECT_FALSE(fs::exists(optIn)) << "opening the page wrote the opt-in file";
  e2e::Node telemetry = at("settings.telemetry");
  EXPECT_FALSE(telemetry.checked());
  ASSERT_TRUE(telemetry.press());
  EXPECT_TRUE(e2e::wait_until([&] { return read_file(optIn) == "on\n"; }, 5s)) << read_file(optIn);
  EXPECT_EQ(mode_of(optIn), 0600u);
  EXPECT_TRUE(telemetry.checked());
  j.shot("telemetry-on");

  e2e::Node remove = at("settings.delete");
  for (const char* typed : {"Delete", "delete ", "delet"}) {
    ASSERT_TRUE(at("settings.confirmation") && app->type_into("settings.confirmation", typed));
    EXPECT_TRUE(e2e::wait_until([&] { return at("settings.confirmation").text() == typed; }, 5s));
    EXPECT_FALSE(remove.sensitive()) << typed;
  }
  ASSERT_TRUE(at("settings.confirmation") && app->type_into("settings.confirmation", "delete"));
  EXPECT_TRUE(e2e::wait_until([&] { return remove.sensitive(); }, 5s));
  shot_end("delete-enabled");
  ASSERT_TRUE(remove.press());
  ASSERT_TRUE(app->find("page.unlock", 20s)) << app->read_stderr();
  EXPECT_FALSE(fs::exists(folder)) << "the folder held only the vault's files";
  j.shot("deleted");
}

// With a file of the person's own in the vault folder, only the vault's files
// go, and the folder stays.
TEST_F(J4, DeleteAccountKeepsOtherFiles) {
  { std::ofstream(folder / "notes.txt") << "mine"; }
  start();
  ASSERT_TRUE(fs::exists(folder / "vault.db"));
  ASSERT_TRUE(fs::exists(folder / "device-secret"));
  ASSERT_TRUE(at("settings.confirmation") && app->type_into("settings.confirmation", "delete"));
  e2e::Node remove = at("settings.delete");
  EXPECT_TRUE(e2e::wait_until([&] { return remove.sensitive(); }, 5s));
  ASSERT_TRUE(remove.press());
  ASSERT_TRUE(app->find("page.unlock", 20s)) << app->read_stderr();
  for (const char* name : {"vault.db", "vault.db-journal", "vault.db-wal", "vault.db-shm", "device-secret", "audit.log",
                           "telemetry-opt-in"})
    EXPECT_FALSE(fs::exists(folder / name)) << name;
  EXPECT_EQ(read_file(folder / "notes.txt"), "mine");
  j.shot("deleted-own-files");
}

}  // namespace
