// The zenquil program in a bundle of its own, with the test UI library in
// place of the app, watched through X from the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "gui_harness/harness.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

enum class Library { kTestUi, kNoEntry, kNone };

// A throw-away bundle: a copy of zenquil (its locations come from
// /proc/self/exe, which resolves links) and lib/libzenquil_app.so.
class Bundle {
 public:
  explicit Bundle(Library library) {
    dir_ = qv_test::make_temp_dir("qv-bundle");
    fs::copy_file(ZENQUIL_EXE, dir_ / "zenquil");
    fs::create_directories(dir_ / "lib");
    fs::create_directories(dir_ / "data");
    if (library == Library::kTestUi) fs::create_symlink(TEST_UI_APP, dir_ / "lib" / "libzenquil_app.so");
    if (library == Library::kNoEntry) fs::create_symlink(TEST_UI_NO_ENTRY, dir_ / "lib" / "libzenquil_app.so");
  }
  ~Bundle() { fs::remove_all(dir_); }

  gui::Child launch(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {},
                    const std::string& record_name = "record") const {
    std::vector<std::string> argv{(dir_ / "zenquil").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> full_env{"QV_TEST_UI_RECORD=" + (dir_ / record_name).string()};
    full_env.insert(full_env.end(), env.begin(), env.end());
    return gui::spawn(argv, full_env);
  }

  std::vector<std::string> record(const std::string& name = "record") const {
    std::ifstream in(dir_ / name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool recorded(const std::string& line, const std::string& name = "record") const {
    auto lines = record(name);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Waits (without a main loop: the window is another process's) for a line.
  bool wait_recorded(const std::string& line, const std::string& name = "record") const {
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
      if (recorded(line, name)) return true;
      usleep(5000);
    }
    return false;
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// How the test UI library writes an argument.
std::string escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c > 0x20 && c < 0x7F && c != '%') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

TEST(Runner, ShowsTheWindowOnlyAfterTheFirstFrame) {
  gui::RootWatch watch;
  Bundle bundle(Library::kTestUi);
  gui::Child child = bundle.launch({}, {"QV_TEST_UI_ROOT_ON_SIGNAL=1"});

  // The entry point has run, so the window exists, but it has no root until
  // the test lets the library install one; the main loop runs meanwhile.
  ASSERT_TRUE(bundle.wait_recorded("waiting-for-signal")) << child.read_stderr();
  std::vector<gui::XWindow> windows = watch.windows_titled("zenquil");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_FALSE(watch.mapped(windows[0]));
  EXPECT_FALSE(bundle.recorded("root"));
  ASSERT_EQ(kill(child.pid, SIGUSR1), 0);

  gui::XWindow shown = watch.wait_map(20s, watch.titled("zenquil"));
  ASSERT_EQ(shown, windows[0]);
  // Neither the server nor the process had it mapped before the root came.
  EXPECT_TRUE(bundle.recorded("before-root toplevel-mapped no"));
  EXPECT_TRUE(bundle.recorded("root"));
  EXPECT_EQ(watch.size(shown), std::make_pair(1280, 720));
  EXPECT_EQ(watch.title(shown), "zenquil");
  EXPECT_EQ(watch.pid(shown), child.pid);

  // What the entry point saw: no arguments, a hidden window (realised, so the
  // view already has its size), the file chooser and nothing for local
  // authentication.
  for (const char* line : {"argc 0", "argv-terminated yes", "view-size 1280x720", "toplevel-visible no",
                           "plugin-file_chooser yes", "plugin-local_auth no"})
    EXPECT_TRUE(bundle.recorded(line)) << line;
  EXPECT_TRUE(bundle.recorded("assets " + (bundle.dir() / "data").string()));
  // The view has the keyboard focus; the application is MyApplication,
  // non-unique (32), with the build's id, which is also the program name.
  EXPECT_TRUE(bundle.recorded("focus EngineView"));
  EXPECT_TRUE(bundle.recorded(std::string("application MyApplication ") + ZENQUIL_APP_ID + " flags 32 prgname " +
                              ZENQUIL_APP_ID));

  // The view's black shows around the test UI's white label, once drawn.
  GdkPixbuf* shot = gui::capture_xwindow_when(shown, [](GdkPixbuf* p) {
    bool white = false;
    for (int x = 540; x < 740 && !white; ++x) white = gui::pixel(p, x, 360) == 0xFFFFFFFFu;
    return white;
  });
  ASSERT_NE(shot, nullptr);
  gui::save_png(shot, "first-frame");
  EXPECT_EQ(gui::pixel(shot, 4, 4), 0xFF000000u);
  EXPECT_EQ(gui::pixel(shot, 1275, 715), 0xFF000000u);
  bool white = false;
  for (int x = 540; x < 740 && !white; ++x) white = gui::pixel(shot, x, 360) == 0xFFFFFFFFu;
  EXPECT_TRUE(white) << "the label is not drawn in the middle";
  g_object_unref(shot);

  // Closing the window ends the process with 0, after the app's shutdown
  // hooks ran while its widgets were still there.
  watch.close(shown);
  EXPECT_EQ(gui::wait_exit(child, 20s), 0) << child.read_stderr();
  EXPECT_TRUE(bundle.recorded("shutdown root-alive yes view-size 1280x720"));
}

TEST(Runner, TwoLaunchesAreTwoProcessesWithTwoWindows) {
  gui::RootWatch watch;
  Bundle bundle(Library::kTestUi);
  gui::Child first = bundle.launch({}, {}, "first");
  gui::Child second = bundle.launch({}, {}, "second");

  gui::XWindow a = watch.wait_map(20s, watch.titled("zenquil"));
  gui::XWindow b = watch.wait_map(20s, watch.titled("zenquil"));
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  std::vector<std::optional<pid_t>> pids{watch.pid(a), watch.pid(b)};
  EXPECT_TRUE(
      std::is_permutation(pids.begin(), pids.end(), std::vector<std::optional<pid_t>>{first.pid, second.pid}.begin()));

  watch.close(a);
  watch.close(b);
  EXPECT_EQ(gui::wait_exit(first, 20s), 0) << first.read_stderr();
  EXPECT_EQ(gui::wait_exit(second, 20s), 0) << second.read_stderr();
}

// This process's environment changed for the children it starts, and restored.
class Env {
 public:
  Env(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  ~Env() {
    for (const auto& [name, value] : saved_)
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Locales generated into folders of their own (LOCPATH): one with en_US.UTF-8
// and one without, both with de_DE.UTF-8 and the machine's C.UTF-8.
class RunnerLocale : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = fs::temp_directory_path() / ("qv-runner-locales-" + std::to_string(::getpid()));
    for (const char* set : {"with-en", "without-en"}) {
      fs::create_directories(root_ / set);
      fs::create_symlink("/usr/lib/locale/C.utf8", root_ / set / "C.utf8");
      generated_ = generated_ && generate("de_DE", root_ / set);
    }
    generated_ = generated_ && generate("en_US", root_ / "with-en");
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }
  static bool generate(const std::string& name, const fs::path& into) {
    const std::string cmd =
        "localedef -i " + name + " -f UTF-8 '" + (into / (name + ".UTF-8")).string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }

  struct Seen {
    std::vector<std::string> record;
    std::string stderr_text;
  };
  Seen launch(const std::string& locpath, const std::string& lang) {
    gui::RootWatch watch;
    Bundle bundle(Library::kTestUi);
    // Set here, since the child's extra entries come after (and lose to) the inherited ones.
    const Env env{{"LOCPATH", (root_ / locpath).string()},
                  {"LANG", lang},
                  {"LANGUAGE", "de"},
                  {"LC_ALL", std::nullopt},
                  {"LC_MESSAGES", std::nullopt},
                  {"LC_NUMERIC", std::nullopt}};
    gui::Child child = bundle.launch();
    gui::XWindow shown = watch.wait_map(30s, watch.titled("zenquil"));
    EXPECT_NE(shown, 0u) << child.read_stderr();
    if (shown != 0) watch.close(shown);
    EXPECT_EQ(gui::wait_exit(child, 30s), 0) << child.read_stderr();
    return {bundle.record(), child.read_stderr()};
  }
  static bool has(const Seen& seen, const std::string& line) {
    return std::find(seen.record.begin(), seen.record.end(), line) != seen.record.end();
  }

  static inline fs::path root_;
  static inline bool generated_ = true;
};

// Messages are English (United States) whatever the system's locale, GTK's
// texts too (LANGUAGE included); the other categories and the locale a
// reporter reads stay the system's. Without en_US.UTF-8, messages are C.UTF-8,
// and a missing locale makes no warning.
TEST_F(RunnerLocale, OnlyMessagesAreEnglish) {
  ASSERT_TRUE(generated_) << "localedef failed";
  const struct {
    const char* locpath;
    const char* lang;
    const char* messages;
    const char* numeric;
  } cases[] = {{"with-en", "de_DE.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"},
               {"without-en", "de_DE.UTF-8", "C.UTF-8", "de_DE.UTF-8"},
               {"without-en", "en_US.UTF-8", "C.UTF-8", "C"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locpath) + " LANG=" + c.lang);
    const Seen seen = launch(c.locpath, c.lang);
    EXPECT_TRUE(has(seen, std::string("locale-messages ") + c.messages));
    EXPECT_TRUE(has(seen, std::string("locale-numeric ") + c.numeric));
    EXPECT_TRUE(has(seen, "gtk-text _Cancel"));
    EXPECT_TRUE(has(seen, std::string("language ") + c.lang));
    EXPECT_EQ(seen.stderr_text.find("ocale"), std::string::npos) << seen.stderr_text;
  }
}

struct ArgumentsCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const ArgumentsCase& c, std::ostream* out) { *out << c.name; }

class RunnerArguments : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(RunnerArguments, ReachTheEntryPointUnchangedWithoutTheProgramName) {
  gui::RootWatch watch;
  Bundle bundle(Library::kTestUi);
  const std::vector<std::string>& args = GetParam().args;
  gui::Child child = bundle.launch(args);

  gui::XWindow shown = watch.wait_map(30s, watch.titled("zenquil"));
  ASSERT_NE(shown, 0u) << child.read_stderr();
  std::vector<std::string> expected{"argc " + std::to_string(args.size())};
  for (const std::string& a : args) expected.push_back("arg " + escaped(a));
  expected.push_back("argv-terminated yes");
  std::vector<std::string> lines = bundle.record();
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), lines.begin()));

  watch.close(shown);
  EXPECT_EQ(gui::wait_exit(child, 30s), 0) << child.read_stderr();
}

std::vector<std::string> thousands() {
  std::vector<std::string> out;
  for (int i = 0; i < 5000; ++i) out.push_back("argument-" + std::to_string(i));
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunnerArguments,
    testing::Values(ArgumentsCase{"plain", {"extra1", "--flag"}},
                    ArgumentsCase{"toolkit_options", {"--help", "--gapplication-service", "--display=:77", "-h"}},
                    ArgumentsCase{"not_utf8_empty_and_spaces", {"\xff\xfe", "", "caf\xe9", "a b", "\x01\x7f"}},
                    ArgumentsCase{"thousands", thousands()}),
    [](const testing::TestParamInfo<ArgumentsCase>& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  Library library;
  std::vector<std::string> env;
  std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class RunnerStartFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(RunnerStartFailure, WritesTheReasonAndExitsWithOneWithoutAWindow) {
  gui::RootWatch watch;
  Bundle bundle(GetParam().library);
  gui::Child child = bundle.launch({}, GetParam().env);
  EXPECT_EQ(gui::wait_exit(child, 30s), 1);
  EXPECT_NE(child.read_stderr().find(GetParam().message), std::string::npos) << child.read_stderr();
  EXPECT_EQ(watch.wait_map(0ms), 0u) << "a window was shown";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunnerStartFailure,
    testing::Values(FailureCase{"missing_library", Library::kNone, {}, "libzenquil_app.so: cannot open shared object"},
                    FailureCase{"no_entry_point", Library::kNoEntry, {}, "undefined symbol: zenquil_app_main"},
                    FailureCase{"entry_point_throws",
                                Library::kTestUi,
                                {"QV_TEST_UI_THROW=the test UI gave up"},
                                "the test UI gave up"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

#ifdef ZENQUIL_BUNDLE
// build/bundle as the README starts it: zenquil, the real UI library and the
// core library beside it.
TEST(RealBundle, ShowsTheUiLibrarysRootAndClosesWithZero) {
  gui::RootWatch watch;
  gui::Child child = gui::spawn({std::string(ZENQUIL_BUNDLE) + "/zenquil"});
  gui::XWindow shown = watch.wait_map(30s, watch.titled("zenquil"));
  ASSERT_NE(shown, 0u) << child.read_stderr();
  EXPECT_EQ(watch.size(shown), std::make_pair(1280, 720));
  GdkPixbuf* shot =
      gui::capture_xwindow_when(shown, [](GdkPixbuf* p) { return gui::pixel(p, 640, 360) != 0xFF000000u; });
  ASSERT_NE(shot, nullptr);
  gui::save_png(shot, "shown");
  // The app's first screen, not the view's black background.
  EXPECT_NE(gui::pixel(shot, 640, 360), 0xFF000000u);
  g_object_unref(shot);
  watch.close(shown);
  EXPECT_EQ(gui::wait_exit(child, 30s), 0) << child.read_stderr();
}
#endif

}  // namespace
