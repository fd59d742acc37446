#include "identity/identity.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

using namespace quorvel;
using namespace std::chrono;

namespace {
TimePoint at(const char* iso) { return *RuntimeContext::parseTime(std::string(iso)); }

using qv_test::TempDir;
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

TEST(RuntimeContext, IsoTimestamp) {
  EXPECT_EQ(RuntimeContext::isoTimestamp(at("2024-05-01T12:00:00Z")), "2024-05-01T12:00:00.000Z");
  EXPECT_EQ(RuntimeContext::isoTimestamp(at("2024-05-01T12:00:00Z") + microseconds(123400)),
            "2024-05-01T12:00:00.1234Z");
  EXPECT_EQ(RuntimeContext::isoTimestamp(at("2024-05-01T12:00:00Z") + microseconds(5)), "2024-05-01T12:00:00.000005Z");
  EXPECT_EQ(at("2024-05-01T14:00:00+02:00"), at("2024-05-01T12:00:00Z"));
  EXPECT_EQ(at("2024-05-01T12:00:00.5Z") - at("2024-05-01T12:00:00Z"), milliseconds(500));
  for (const char* bad : {"", "yesterday", "2024-13-01T00:00:00Z", "2024-05-01T12:00:00Zjunk"})
    EXPECT_FALSE(RuntimeContext::parseTime(std::string(bad))) << bad;
  auto id = RuntimeContext::newSessionId();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(RuntimeContext, CollectAndExtraJson) {
  Json c = RuntimeContext::collect();
  std::vector<std::string> keys;
  for (auto& [k, v] : c.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"url", "requestId", "tags", "extra"}));
  EXPECT_EQ(c["tags"].begin().key(), "runtime");
  EXPECT_EQ(c["tags"]["os"], "linux");
  EXPECT_TRUE(c["tags"].contains("cpp.version"));
  EXPECT_TRUE(c["extra"].contains("number_of_processors"));
  EXPECT_FALSE(RuntimeContext::encodeExtraJson(Json::object()));
  EXPECT_FALSE(RuntimeContext::encodeExtraJson(Json{{"bad", "\xff"}}));
  EXPECT_EQ(RuntimeContext::encodeExtraJson(Json{{"b", 1}, {"a", "x"}}), R"({"b":1,"a":"x"})");
}

TEST(Identity, SessionRotationTable) {
  struct Row {
    const char* touched;
    const char* now;
    bool rotates;
  } rows[] = {{"2024-05-01T12:00:00Z", "2024-05-01T12:29:00Z", false},
              {"2024-05-01T12:00:00Z", "2024-05-01T12:30:00Z", true},
              {"2024-05-01T23:59:00Z", "2024-05-02T00:01:00Z", true},
              {"2024-05-01T12:10:00Z", "2024-05-01T12:00:00Z", false},  // future touch, same date
              {"not a date", "2024-05-01T12:00:00Z", true}};
  for (const auto& r : rows) {
    auto store = std::make_shared<MemoryQuorvelStorage>();
    store->write("quorvel.anonymousId", "anon");
    store->write("quorvel.sessionId", "old");
    store->write("quorvel.sessionTouchedAt", r.touched);
    TimePoint now = at(r.now);
    Identity id(store, [&] { return now; });
    EXPECT_EQ(id.anonymousId(), "anon");
    EXPECT_EQ(id.sessionId() != "old", r.rotates) << r.touched << " -> " << r.now;
  }
}

TEST(Identity, EmptyStorageAndTouch) {
  auto store = std::make_shared<MemoryQuorvelStorage>();
  TimePoint now = at("2024-05-01T12:00:00Z");
  Identity id(store, [&] { return now; });
  EXPECT_EQ(store->read("quorvel.anonymousId"), id.anonymousId());
  EXPECT_EQ(store->read("quorvel.sessionId"), id.sessionId());
  EXPECT_EQ(store->read("quorvel.sessionTouchedAt"), "2024-05-01T12:00:00.000Z");
  std::string first = id.sessionId();
  now += minutes(20);
  EXPECT_EQ(id.touch(), first);
  now += minutes(20);  // 20 minutes after the last touch: still the same session
  EXPECT_EQ(id.touch(), first);
  now += minutes(30);
  EXPECT_NE(id.touch(), first);
  Identity again(store, [&] { return now; });  // the same storage keeps both ids
  EXPECT_EQ(again.anonymousId(), id.anonymousId());
  EXPECT_EQ(again.sessionId(), id.sessionId());
}

TEST(FailSafe, RateLimitAndDisabledLine) {
  FailSafe::resetForTests();
  std::vector<std::string> lines;
  FailSafe::setDebugSink([&](const std::string& l) { lines.push_back(l); });
  TimePoint now = at("2024-05-01T12:00:00Z");
  FailSafe::setClock([&] { return now; });
  EXPECT_TRUE(FailSafe::logRateLimited("flush", "a"));
  now += seconds(30);
  EXPECT_FALSE(FailSafe::logRateLimited("flush", "b"));
  EXPECT_TRUE(FailSafe::logRateLimited("other", "c"));
  now += seconds(30);  // 60 s after the first line, the suppressed one did not move the time
  EXPECT_TRUE(FailSafe::logRateLimited("flush", "d"));
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "c", "d"}));

  testing::internal::CaptureStdout();
  EXPECT_TRUE(FailSafe::warnDisabledOnce("first"));
  EXPECT_FALSE(FailSafe::warnDisabledOnce("second"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Quorvel] Quorvel is disabled: first. The app keeps running and nothing is sent.\n");
  FailSafe::setDebugSink({});
  FailSafe::setClock({});

  EXPECT_EQ(FailSafe::keyPreview("  qvl_pk_prod_x  "), "qvl_pk_p\u2026");
  EXPECT_EQ(FailSafe::keyPreview(" 12345678 "), "12345678");
  EXPECT_EQ(FailSafe::keyPreview("   "), "");
}

TEST(PreferencesStorage, FileLifecycle) {
  TempDir dir;
  auto path = dir.path / "app.id" / "quorvel_preferences.json";
  auto store = PreferencesQuorvelStorage::open(path.string());
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->read("k"));
  store->write("k", "v");
  store->write("n", "2");
  store->remove("n");
  PreferencesQuorvelStorage::waitForWrites();
  EXPECT_EQ(slurp(path), R"({"k":"v"})");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(PreferencesQuorvelStorage::open(path.string())->read("k"), "v");

  // A value that is not a text reads as absent.
  { std::ofstream(path) << R"({"k":5,"s":"x"})"; }
  auto typed = PreferencesQuorvelStorage::open(path.string());
  EXPECT_FALSE(typed->read("k"));
  EXPECT_EQ(typed->read("s"), "x");
}

TEST(PreferencesStorage, CorruptFilesRefuseAndStayUntouched) {
  TempDir dir;
  for (const char* content : {"not json", "[1,2]", "\"text\""}) {
    auto p = dir.path / "prefs.json";
    { std::ofstream(p) << content; }
    EXPECT_FALSE(PreferencesQuorvelStorage::open(p.string())) << content;
    EXPECT_EQ(slurp(p), content);
  }
  std::filesystem::create_directory(dir.path / "isdir");
  EXPECT_FALSE(PreferencesQuorvelStorage::open((dir.path / "isdir").string()));
  // A parent that is a regular file: the store opens, writes fail quietly.
  { std::ofstream(dir.path / "plain") << "x"; }
  auto store = PreferencesQuorvelStorage::open((dir.path / "plain" / "prefs.json").string());
  ASSERT_TRUE(store);
  store->write("k", "v");
  EXPECT_EQ(store->read("k"), "v");
  PreferencesQuorvelStorage::waitForWrites();
  EXPECT_EQ(slurp(dir.path / "plain"), "x");
}

// The process runs itself again as the writer: it hands one value to the
// writer thread and exits at once, and the value must be in the file.
TEST(PreferencesStorage, APendingWriteLandsAtExit) {
  if (const char* child = std::getenv("QV_PREFS_EXIT_PATH")) {
    PreferencesQuorvelStorage::open(child)->write("k", "at exit");
    std::exit(0);
  }
  TempDir dir;
  auto path = dir.path / "prefs.json";
  std::string env = "QV_PREFS_EXIT_PATH=" + path.string();
  std::string filter = "--gtest_filter=PreferencesStorage.APendingWriteLandsAtExit";
  char* argv[] = {const_cast<char*>("context_test"), filter.data(), nullptr};
  char* envp[] = {env.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(slurp(path), R"({"k":"at exit"})");
}

TEST(PreferencesStorage, PathFromApplicationId) {
  g_set_prgname("org.example.Tel");
  setenv("XDG_DATA_HOME", "/tmp/xdg-test", 1);
  EXPECT_EQ(PreferencesQuorvelStorage::defaultPath(), "/tmp/xdg-test/org.example.Tel/quorvel_preferences.json");
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/tmp/h", 1);
  EXPECT_EQ(PreferencesQuorvelStorage::defaultPath(), "/tmp/h/.local/share/org.example.Tel/quorvel_preferences.json");
}

TEST(FailSafe, DebugLogGoesToStderrOnlyWhenAsked) {
  FailSafe::resetForTests();
  FailSafe::setDebugSink({});
  struct Row {
    const char* env;
    bool shown;
  } rows[] = {{nullptr, false}, {"Gtk", false}, {"Quorvel", true}, {"Gdk,all", true}, {"QuorvelX", false}};
  for (const auto& r : rows) {
    if (r.env) setenv("G_MESSAGES_DEBUG", r.env, 1);
    else unsetenv("G_MESSAGES_DEBUG");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    FailSafe::resetForTests();
    FailSafe::logRateLimited("k", "[Quorvel] line");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << (r.env ? r.env : "unset");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.shown ? "[Quorvel] line\n" : "") << (r.env ? r.env : "unset");
  }
  unsetenv("G_MESSAGES_DEBUG");
}
