// J4, settings: the one-minute auto-lock in real time, export and the imports
// (the export itself, a pasted .env text, paths that cannot be read), the
// telemetry switch's opt-in file, and Delete account removing the vault's own
// files only.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/driver.h"
#include "local_vault.h"
#include "steps.h"

namespace {

using namespace std::chrono_literals;
using e2e::steps::unlock_to_home;
using e2e::steps::wait_text;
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
    ASSERT_TRUE(app->press("shell-rail-item-settings"));
    ASSERT_TRUE(app->find("page.settings"));
  }
  void TearDown() override {
    if (app && app->running()) {
      EXPECT_TRUE(app->close());
      EXPECT_EQ(app->wait_exit(), 0);
    }
  }
  // A choice of a combo box, made in its popup menu.
  void choose(const std::string& id, const std::string& item) {
    ASSERT_TRUE(app->press(id));
    e2e::Node entry = app->find_role("menu item", item);
    ASSERT_TRUE(entry) << item;
    ASSERT_TRUE(entry.press());
    EXPECT_TRUE(e2e::wait_until([&] { return app->find(id).name() == item; }, 5s)) << app->find(id).name();
  }
  e2e::Node label(const std::string& text) {
    return app->application().find_if([&](const e2e::Node& n) { return n.role() == "label" && n.text() == text; });
  }

  e2e::Journey j;
  e2e::AppOptions options;
  fs::path folder;
  std::unique_ptr<e2e::App> app;
};

// Auto-lock "1 minute" and no pointer press: signed in at 58 s, locked by 62 s.
TEST_F(J4, AutoLockAfterOneMinute) {
  start();
  choose("settings.autoLock", "1 minute");
  // The last pointer press in the shell starts the minute; the presses above
  // went through the accessibility actions and the popup, not the shell.
  e2e::Node heading = label("Auto-lock");
  ASSERT_TRUE(heading);
  Clock::time_point before = Clock::now();
  ASSERT_TRUE(heading.click());
  Clock::time_point after = Clock::now();
  j.shot("one-minute");

  std::this_thread::sleep_until(before + 58s);
  EXPECT_TRUE(app->try_find("page.settings")) << "locked before 58 s";
  EXPECT_FALSE(app->try_find("page.unlock"));
  j.shot("at-58s");

  auto left = std::chrono::duration_cast<e2e::ms>(after + 62s - Clock::now());
  EXPECT_TRUE(app->find("page.unlock", left));
  auto locked_at = std::chrono::duration<double>(Clock::now() - before).count();
  EXPECT_LE(locked_at, 62.0);
  RecordProperty("locked_after_s", std::to_string(locked_at));
  EXPECT_FALSE(app->try_find("page.settings"));
  j.shot("locked");
}

// Export, then that file imported as Vault JSON, a pasted .env text, and two
// paths that cannot be read.
TEST_F(J4, ExportAndImports) {
  start();
  const fs::path scratch = j.fresh_dir("exchange");
  const fs::path exported = scratch / "export.json";
  ASSERT_TRUE(app->type_into("settings.exportFile", exported.string()));
  ASSERT_TRUE(app->press("settings.export"));
  EXPECT_EQ(wait_text(*app, "settings.info", "Exported").text(), "Exported");
  EXPECT_EQ(mode_of(exported), 0600u);
  auto doc = nlohmann::json::parse(read_file(exported), nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << "the export is not JSON";
  std::set<std::string> names;
  for (const auto& item : doc.at("items")) names.insert(item.at("overview").at("name").get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"Mail login", "Deploy token"}));
  j.shot("exported");

  choose("settings.format", "Vault JSON");
  ASSERT_TRUE(app->type_into("settings.importFile", exported.string()));
  ASSERT_TRUE(app->press("settings.import"));
  EXPECT_EQ(wait_text(*app, "settings.info", "Imported 2 items").text(), "Imported 2 items");
  j.shot("imported-vault-json");

  // A pasted text wins over the file path.
  choose("settings.format", ".env");
  ASSERT_TRUE(app->type_into("settings.paste", "PASTED_TOKEN=abc123"));
  app->key(XK_Return);
  app->type("PASTED_URL=https://example.invalid");
  ASSERT_TRUE(app->press("settings.import"));
  EXPECT_EQ(wait_text(*app, "settings.info", "Imported 1 items").text(), "Imported 1 items");
  j.shot("imported-paste");

  // The paste emptied, the file path is read: a folder, and a path below a
  // regular file. The suite runs as root, so these fail by their kind.
  ASSERT_TRUE(app->type_into("settings.paste", ""));
  app->key(XK_BackSpace);
  EXPECT_TRUE(e2e::wait_until([&] { return app->text("settings.paste").empty(); }, 5s));
  ASSERT_TRUE(app->type_into("settings.importFile", scratch.string()));
  ASSERT_TRUE(app->press("settings.import"));
  const std::string folderError = "cannot read " + scratch.string() + ": it is a folder";
  EXPECT_EQ(wait_text(*app, "settings.error", folderError).text(), folderError);
  j.shot("import-folder-error");

  const fs::path plain = scratch / "plain.txt";
  { std::ofstream(plain) << "x"; }
  const fs::path below = plain / "export.json";
  ASSERT_TRUE(app->type_into("settings.importFile", below.string()));
  ASSERT_TRUE(app->press("settings.import"));
  const std::string belowError = "cannot read " + below.string() + ": Not a directory";
  EXPECT_EQ(wait_text(*app, "settings.error", belowError).text(), belowError);
  // The info line of the last success stays beside the error.
  EXPECT_EQ(app->text("settings.info"), "Imported 1 items");
  j.shot("import-below-file-error");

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
  e2e::Node telemetry = app->find("settings.telemetry");
  EXPECT_FALSE(telemetry.checked());
  ASSERT_TRUE(telemetry.press());
  EXPECT_TRUE(e2e::wait_until([&] { return read_file(optIn) == "on\n"; }, 5s)) << read_file(optIn);
  EXPECT_EQ(mode_of(optIn), 0600u);
  EXPECT_TRUE(telemetry.checked());
  j.shot("telemetry-on");

  e2e::Node remove = app->find("settings.delete");
  for (const char* typed : {"Delete", "delete ", "delet"}) {
    ASSERT_TRUE(app->type_into("settings.confirmation", typed));
    EXPECT_TRUE(e2e::wait_until([&] { return app->text("settings.confirmation") == typed; }, 5s));
    EXPECT_FALSE(remove.sensitive()) << typed;
  }
  ASSERT_TRUE(app->type_into("settings.confirmation", "delete"));
  EXPECT_TRUE(e2e::wait_until([&] { return remove.sensitive(); }, 5s));
  j.shot("delete-enabled");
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
  ASSERT_TRUE(app->type_into("settings.confirmation", "delete"));
  e2e::Node remove = app->find("settings.delete");
  EXPECT_TRUE(e2e::wait_until([&] { return remove.sensitive(); }, 5s));
  ASSERT_TRUE(remove.press());
  ASSERT_TRUE(app->find("page.unlock", 20s)) << app->read_stderr();
  for (const char* name : {"vault.db", "vault.db-journal", "vault.db-wal", "vault.db-shm", "device-secret",
                           "audit.log", "telemetry-opt-in"})
    EXPECT_FALSE(fs::exists(folder / name)) << name;
  EXPECT_EQ(read_file(folder / "notes.txt"), "mine");
  j.shot("deleted-own-files");
}

}  // namespace
