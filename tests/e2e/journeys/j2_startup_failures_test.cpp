// J2, start-up that fails: each case shows the start-up error screen with its
// text selectable (and copyable by a person), neither focused nor selected,
// and no telemetry request reaches the ingest service, even with a key and
// the opt-in on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <string>

#include "e2e/driver.h"
#include "fake_ingest.h"
#include "gui_harness/harness.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

struct StartupFailure : testing::Test {
  e2e::Journey j;
  fake_ingest::FakeIngest ingest;
  fs::path data = j.fresh_dir("data");

  fs::path opt_in() const { return data / "quorvel-vault" / "telemetry-opt-in"; }

  // A key set: start-up reads the opt-in, whatever the test made of it.
  e2e::AppOptions keyed() {
    e2e::AppOptions options;
    options.data_home = data;
    options.env = {"QUORVEL_API_KEY=" + e2e::telemetry_test_key(), "QUORVEL_URL=" + ingest.url()};
    return options;
  }

  // The opt-in on and a key set: telemetry would start if start-up got that far.
  e2e::AppOptions opted_in(std::vector<std::string> env = {}) {
    fs::create_directories(opt_in().parent_path());
    std::ofstream(opt_in()) << "on\n";
    e2e::AppOptions options = keyed();
    options.env.insert(options.env.end(), env.begin(), env.end());
    return options;
  }

  // The error screen as a person finds it; answers its text.
  std::string expect_error_screen(e2e::App& app, const std::string& step) {
    EXPECT_TRUE(app.find("page.startupError", 20s)) << app.read_stderr();
    e2e::Node error = app.find("startup.error");
    if (!error) return {};
    EXPECT_TRUE(app.find("startup.heading"));
    // Settled: the screen drops GTK's focus and select-all once it maps.
    e2e::wait_until([&] { return !error.focused() && !error.has_text_selection(); }, 3s);
    EXPECT_FALSE(error.focused());
    EXPECT_FALSE(error.has_text_selection());
    const std::string text = error.text();
    j.shot(step);

    // Selectable as a person finds it (GTK 3's labels do not report the
    // state): a drag over the text selects it, and the label's menu copies it.
    const e2e::Box b = error.placed();
    gui::xt_move(b.x + 1, b.y + 4);
    gui::xt_button(1, true);
    gui::xt_move(b.x + b.width / 2, b.y + b.height / 2);
    gui::xt_move(b.x + b.width - 1, b.y + b.height - 2);
    gui::xt_button(1, false);
    EXPECT_TRUE(e2e::wait_until([&] { return error.has_text_selection(); }, 3s)) << "dragging selected nothing";
    gui::xt_click_at(b.x + b.width / 2, b.y + b.height / 2, 3);
    e2e::Node copy = app.find_role("menu item", "Copy", 5s);
    if (copy) {
      j.shot(step + "-menu");
      EXPECT_TRUE(copy.press());
      std::string copied;
      EXPECT_TRUE(e2e::wait_until(
          [&] {
            copied = e2e::clipboard_text();
            return !copied.empty();
          },
          5s));
      EXPECT_TRUE(contains(text, copied) && copied.size() > text.size() / 2)
          << "copied '" << copied << "' of '" << text << "'";
    }
    // Nothing was sent: start-up ended before telemetry started.
    e2e::wait_until([] { return false; }, 500ms);
    EXPECT_EQ(ingest.count(), 0u) << "a telemetry request reached the ingest service";
    return text;
  }
};

TEST_F(StartupFailure, CoreLibraryThatCannotLoad) {
  const fs::path garbage = e2e::fake_cores_dir() / "garbage";
  e2e::App app(j, opted_in({"COBALT_BRIDGE_DIR=" + garbage.string()}));
  ASSERT_TRUE(app.ready()) << app.read_stderr();
  std::string text = expect_error_screen(app, "loader-error");
  // The loader's own message, with the library's path.
  EXPECT_TRUE(contains(text, "Failed to load the core library " + (garbage / "libcobalt_bridge.so").string())) << text;
  EXPECT_TRUE(contains(text, "invalid ELF header") || contains(text, "file too short")) << text;
}

TEST_F(StartupFailure, CoreLibraryWithAnotherContentHash) {
  e2e::App app(j, opted_in({"COBALT_BRIDGE_DIR=" + (e2e::fake_cores_dir() / "other-hash").string()}));
  ASSERT_TRUE(app.ready()) << app.read_stderr();
  std::string text = expect_error_screen(app, "hash-mismatch");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("the UI has (-?[0-9]+) and the core library has (-?[0-9]+)")))
      << text;
  // The stub reports the real hash with a few bits flipped.
  EXPECT_EQ(std::stol(m[2]), std::stol(m[1]) ^ 0x2a) << text;
}

TEST_F(StartupFailure, BundleWithoutAFont) {
  const fs::path bundle = j.fresh_dir("bundle");
  fs::copy(e2e::bundle_dir(), bundle, fs::copy_options::recursive);
  const fs::path font = bundle / "data" / "fonts" / "Inter-SemiBold.otf";
  ASSERT_TRUE(fs::remove(font));
  e2e::AppOptions options = opted_in();
  options.exe = bundle / "zenquil";
  e2e::App app(j, options);
  ASSERT_TRUE(app.ready()) << app.read_stderr();
  std::string text = expect_error_screen(app, "font-missing");
  EXPECT_TRUE(contains(text, "font asset missing or unreadable: " + font.string())) << text;
}

// A FIFO at the opt-in path once held the start in its open() for good, with
// no window ever shown; now it is refused like any file that is not regular.
TEST_F(StartupFailure, OptInThatIsAFifo) {
  fs::create_directories(opt_in().parent_path());
  ASSERT_EQ(::mkfifo(opt_in().c_str(), 0600), 0);
  e2e::App app(j, keyed());
  ASSERT_TRUE(app.ready()) << app.read_stderr();
  std::string text = expect_error_screen(app, "opt-in-fifo");
  EXPECT_TRUE(contains(text, "cannot read the telemetry opt-in " + opt_in().string() + ": not a regular file")) << text;
}

TEST_F(StartupFailure, OptInThatIsADirectory) {
  fs::create_directories(opt_in());
  e2e::AppOptions options = keyed();
  {
    e2e::App app(j, options);
    ASSERT_TRUE(app.ready()) << app.read_stderr();
    std::string text = expect_error_screen(app, "opt-in-directory");
    EXPECT_TRUE(contains(text, "cannot read the telemetry opt-in " + opt_in().string() + ": it is a folder")) << text;
  }
  // With no key the opt-in is never read, and the app starts.
  options.env = {"QUORVEL_URL=" + ingest.url()};
  options.unset = {"QUORVEL_API_KEY"};
  e2e::App app(j, options);
  ASSERT_TRUE(app.ready()) << app.read_stderr();
  EXPECT_TRUE(app.find("page.onboarding", 20s)) << app.read_stderr();
  j.shot("no-key-starts");
  e2e::wait_until([] { return false; }, 500ms);
  EXPECT_EQ(ingest.count(), 0u);
}

}  // namespace
