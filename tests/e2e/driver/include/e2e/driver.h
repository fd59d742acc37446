// The end-to-end driver: runs the real zenquil bundle as a child process and
// drives it from outside, as a person would, through AT-SPI (widgets found by
// accessible id, texts and states read, actions done) and XTest (keys,
// typing, clicks), with root-window screenshots at every named step.
//
// Every journey program runs under tests/e2e/run-e2e, which gives it a display
// with a window manager, a session bus, the keyring and fresh folders. The
// driver process is not itself accessible (NO_AT_BRIDGE=1); the apps it starts
// are. Failures are reported through GoogleTest (ADD_FAILURE); functions that
// can fail answer false or an empty Node, so a journey can ASSERT on them.
//
//   e2e::Journey j;                        // artefacts in build/e2e-artefacts/<journey>/
//   e2e::App app(j);                       // starts build/bundle/zenquil, waits for its window
//   ASSERT_TRUE(app.ready()) << app.read_stderr();
//   app.find("page.onboarding");           // waits until it exists and shows
//   app.type_into("onboarding.password", "12345678");
//   EXPECT_FALSE(app.find("onboarding.createLocal").sensitive());
//   j.shot("onboarding");                  // 01-onboarding.png
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
// Keysyms for App::key (only XK_* macros; nothing that clashes with GoogleTest).
#include <X11/keysym.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _AtspiAccessible AtspiAccessible;
typedef struct _GdkPixbuf GdkPixbuf;

namespace e2e {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;
namespace fs = std::filesystem;

// Polls pred (dispatching the driver's own events between tries) until it
// holds or the timeout passes; answers pred's last value.
bool wait_until(const std::function<bool()>& pred, ms timeout = 10s, ms every = 20ms);

// Whether 127.0.0.1:port can be bound; the failure message says what to do.
testing::AssertionResult require_port_free(int port);

// Paths of the build this driver belongs to.
fs::path bundle_dir();       // build/bundle
fs::path fake_cores_dir();   // build/tests/fake-cores (one folder per fake core)
fs::path bare_window_exe();  // the bare GTK window (the first-frame floor)

// ---- pictures ---------------------------------------------------------------

// A captured image (shared, cheap to copy).
class Picture {
 public:
  Picture() = default;
  explicit Picture(GdkPixbuf* adopted);
  explicit operator bool() const { return pixbuf_ != nullptr; }
  int width() const;
  int height() const;
  // 0xRRGGBB at (x, y) in the picture's coordinates.
  uint32_t at(int x, int y) const;
  bool save(const fs::path& png) const;
  GdkPixbuf* pixbuf() const { return pixbuf_.get(); }

 private:
  std::shared_ptr<GdkPixbuf> pixbuf_;
};

// The whole screen as the X server shows it.
Picture grab_screen();

// ---- a journey (one per TEST) -----------------------------------------------

class Journey {
 public:
  // name defaults to the current test's "<suite>.<test>" ('/' made '_').
  explicit Journey(std::string name = {});
  ~Journey();
  Journey(const Journey&) = delete;
  Journey& operator=(const Journey&) = delete;

  const std::string& name() const { return name_; }
  // build/e2e-artefacts/<name>/, emptied when the journey starts.
  const fs::path& artefacts() const { return artefacts_; }
  int steps() const { return step_; }

  // The next step's root-window grab: <nn>-<step>.png; answers its path.
  fs::path shot(const std::string& step);
  // The same with the picture kept, for pixel checks.
  Picture shot_picture(const std::string& step);
  // A new empty scratch folder; all of them go when the journey ends without
  // a failure and stay (their path printed) when it failed.
  fs::path fresh_dir(const std::string& name);

 private:
  friend class FailureShot;
  std::string name_;
  fs::path artefacts_;
  fs::path scratch_;
  int step_ = 0;
  bool failure_shot_ = false;
};

// ---- an accessible object of the app ----------------------------------------

struct Box {
  int x = 0, y = 0, width = 0, height = 0;  // screen coordinates
};

class Node {
 public:
  Node() = default;
  explicit Node(AtspiAccessible* accessible);  // takes a reference of its own
  ~Node();
  Node(const Node& other);
  Node& operator=(const Node& other);

  explicit operator bool() const { return accessible_ != nullptr; }
  AtspiAccessible* raw() const { return accessible_; }

  std::string id() const;    // the accessible id (setWidgetId)
  std::string name() const;  // the accessible name
  std::string role() const;  // AT-SPI's role name: "push button", "dialog", "label", "text", …
  // The text interface's whole text (labels, entries, text views), else the name.
  std::string text() const;
  Box extents() const;

  bool showing() const;
  bool sensitive() const;
  bool focused() const;
  bool checked() const;
  bool selected() const;
  bool editable() const;
  bool focusable() const;
  bool selectable_text() const;     // AT-SPI's selectable-text state (GTK 3's labels never set it)
  bool has_text_selection() const;  // some of its text is selected

  // The "click"/"activate"/"toggle"/"press" action, or an XTest click on the
  // centre when it has none. Fails the test (and does nothing) when the widget
  // is not showing or insensitive.
  bool press() const;
  // An XTest click on the centre (same checks), once placed() holds.
  bool click() const;
  // Waits until the extents stand still and their centre lands in a viewable
  // window of the app, the point where pointer input reaches it; answers them
  // (an empty Box, and a failed test, on timeout).
  Box placed(ms timeout = 5s) const;
  // Gives it the keyboard focus and waits until it has it.
  bool focus(ms timeout = 5s) const;

  // For tables and tree views (AT-SPI's table interface): the row count and
  // one cell's text, read without walking the rows.
  int rows() const;
  std::string cell(int row, int column = 0) const;

  // For combo boxes and other selections: selects the child item named name.
  bool select(const std::string& name) const;

  std::vector<Node> children() const;
  // The first showing descendant matching pred, without descending into the
  // children of tables, trees and lists of rows (so big views are not walked).
  Node find_if(const std::function<bool(const Node&)>& pred) const;

 private:
  AtspiAccessible* accessible_ = nullptr;
};

// ---- the app ----------------------------------------------------------------

struct AppOptions {
  fs::path exe;                   // default: bundle_dir() / "zenquil"
  std::vector<std::string> args;  // after argv[0]
  std::string name = "zenquil";   // for the stderr file: <artefacts>/<name>.stderr
  std::string title = "zenquil";  // the toplevel window's title to wait for
  // Empty: fresh folders of the journey (kept in options() for a restart).
  fs::path home, data_home, runtime_dir;
  std::vector<std::string> env;    // extra "NAME=value" entries (they win)
  std::vector<std::string> unset;  // names removed from the environment
  bool dark = false;               // GTK_THEME=Adwaita:dark
  bool accessible = true;          // also wait for its AT-SPI application
  ms timeout = 30s;                // for the window and the AT-SPI application
};

class App {
 public:
  // Starts the program and waits for its toplevel to map and (unless
  // options.accessible is false) for its AT-SPI application.
  explicit App(Journey& journey, AppOptions options = {});
  ~App();  // kills the child if it still runs
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The window mapped and the accessible application found.
  bool ready() const { return ready_; }
  const AppOptions& options() const { return options_; }  // with the folders filled in
  pid_t pid() const { return pid_; }
  unsigned long window() const { return window_; }  // the client's X window
  // From the spawn to the MapNotify of its toplevel's frame on the root window.
  double first_map_ms() const { return first_map_ms_; }
  fs::path stderr_path() const { return stderr_path_; }
  std::string read_stderr() const;
  Node application() const { return application_; }

  // Waits until an accessible with this id exists and shows; fails the test
  // (with the ids that do show) on timeout. One scrolled out of its scroll
  // pane (GTK then reports it not showing) is scrolled into view first.
  Node find(const std::string& id, ms timeout = 10s) const;
  // The same, answering an empty Node without failing.
  Node try_find(const std::string& id, ms timeout = 0ms) const;
  // Waits until no showing accessible has this id.
  bool wait_gone(const std::string& id, ms timeout = 10s) const;
  // For GTK's own dialogs: role as AT-SPI names it ("dialog", "file chooser",
  // "alert", "push button", …); an empty name matches any.
  Node find_role(const std::string& role, const std::string& name = {}, ms timeout = 10s) const;
  // The same, answering an empty Node without failing.
  Node try_find_role(const std::string& role, const std::string& name = {}, ms timeout = 0ms) const;
  // The showing accessible that has the keyboard focus, if any.
  Node focused() const;
  // Every showing accessible id (for messages).
  std::vector<std::string> showing_ids() const;

  std::string text(const std::string& id) const { return find(id).text(); }
  bool press(const std::string& id) const;
  // Focuses the widget, selects all it holds (Ctrl+A), then types text with
  // XTest character by character, so the text replaces the old one; then
  // waits (up to 3 s) until the field holds that many characters.
  bool type_into(const std::string& id, const std::string& text) const;
  // Types into whatever has the focus.
  void type(const std::string& text) const;
  // A key with modifier keysyms held: key(XK_l, {XK_Control_L}).
  // key, type and type_into first give the app the X focus when another
  // program's window has it (two apps on one screen).
  void key(unsigned long keysym, const std::vector<unsigned long>& modifiers = {}) const;

  // Presses Tab (with Shift when backwards) until the accessible with this id
  // has the focus; fails the test after max presses.
  bool tab_to(const std::string& id, int max = 40, bool backwards = false) const;

  bool minimise();  // iconified through the window manager
  bool activate();  // raised and focused (after a minimise)
  bool minimised() const;
  bool close();  // the window manager's close (_NET_CLOSE_WINDOW)
  bool resize(int width, int height);
  std::pair<int, int> size() const;
  Picture capture() const;  // the window's frame area of the screen

  // The exit status; none when it is still running at the timeout or died
  // of a signal.
  std::optional<int> wait_exit(ms timeout = 30s);
  bool running() const { return pid_ > 0; }
  void kill9();

 private:
  struct X;
  Journey& journey_;
  AppOptions options_;
  std::unique_ptr<X> x_;
  pid_t pid_ = -1;
  unsigned long window_ = 0;
  double first_map_ms_ = 0;
  fs::path stderr_path_;
  Node application_;
  bool ready_ = false;
};

// ---- outside the app --------------------------------------------------------

// The selection's text as another X client sees it ("CLIPBOARD" or
// "PRIMARY"); empty when nobody owns it.
std::string clipboard_text(const std::string& selection = "CLIPBOARD", ms timeout = 3s);

// A telemetry API key of the test environment with a valid checksum.
std::string telemetry_test_key();

// Makes the driver own the selection with this text, as another program
// that copied it would; served while the driver waits (wait_until).
void set_clipboard_text(const std::string& text, const std::string& selection = "CLIPBOARD");

// GTK's own file dialog (GTK_USE_PORTAL=0): the showing file chooser, waited for.
Node file_dialog(const App& app, ms timeout = 10s);
// Drives it: Ctrl+L, the path typed into the location (or name) field, Enter.
bool choose_file(const App& app, const std::string& path, ms timeout = 10s);
// The "Replace" button of the overwrite question, waited for (empty if none).
Node replace_button(const App& app, ms timeout = 10s);

}  // namespace e2e
