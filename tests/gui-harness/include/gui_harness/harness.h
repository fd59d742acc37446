// Helpers for GUI tests under Xvfb (each test process on its own display, see
// run-gui-test). Input goes through XTest, because gdk_test_simulate_* sends
// nothing that a widget receives. Without a window manager a window is only
// active after focus_window(), so assert is_focus() rather than has_focus(),
// and a window cannot be iconified (hide it instead).
#pragma once

#include <gtk/gtk.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Xlib's own header defines macros (None, Bool) that break GoogleTest.
typedef struct _XDisplay Display;

namespace gui {

using namespace std::chrono_literals;
using XWindow = unsigned long;

// ---- the main loop --------------------------------------------------------

// Dispatches what is pending, without blocking.
void pump();
// Runs the main loop until pred() holds or the timeout passes; answers pred().
bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5s);
void pump_for(std::chrono::milliseconds duration);
// The CPU time this process has used: what a step costs it, however busy the
// machine's other processes keep the cores (a wall-clock bound is not).
std::chrono::nanoseconds cpu_time();

// ---- finding widgets ------------------------------------------------------

// Every toplevel: windows, dialogs, popups.
std::vector<GtkWidget*> toplevels();
// The first widget named name (gtk_widget_set_name) under root, internal
// children, overlay layers and popovers included.
GtkWidget* find_widget_in(GtkWidget* root, const std::string& name);
// The same over every toplevel, so dialogs and other windows are searched too.
GtkWidget* find_widget(const std::string& name);
// The first widget under any toplevel that matches.
GtkWidget* find_widget_if(const std::function<bool(GtkWidget*)>& match);
// A boolean property of the default GtkSettings ("gtk-entry-select-on-focus" ...).
bool gtk_setting_flag(const char* name);
// GTK's own file chooser dialog while it is mapped, or null.
GtkWidget* shown_file_chooser();
// Waits for a file chooser dialog to map, then lets its folder view settle;
// null when none maps.
GtkWidget* wait_file_chooser();

// ---- input ----------------------------------------------------------------

// GDK's own X connection, so XTest input is ordered with what GTK reads.
Display* xdisplay();
// A widget-relative point in root coordinates.
std::pair<int, int> root_position(GtkWidget* widget, int x, int y);

void xt_move(int root_x, int root_y);
void xt_button(unsigned button, bool press);
void xt_click_at(int root_x, int root_y, unsigned button = 1);
// Presses and releases keysym with the given modifier keysyms held.
void xt_key(unsigned long keysym, const std::vector<unsigned long>& modifiers = {});

// Waits until the widget can take pointer input where the screen shows it:
// mapped and allocated, its toplevel viewable on the X server, a frame laid
// out and painted since, and the events that caused drained. A hidden widget,
// or one that gets no place within 5 s, fails the test; answers whether it is
// ready.
bool ready_for_input(GtkWidget* widget);
// Clicks the widget's centre once it is ready for input. A hidden or
// insensitive widget fails the test (and is not clicked); answers whether the
// click was sent.
bool click(GtkWidget* widget);
// The same at a widget-relative point, with any button; move_to only moves
// the pointer there.
bool click_at(GtkWidget* widget, int x, int y, unsigned button = 1);
bool move_to(GtkWidget* widget, int x, int y);
// Types text character by character into whatever has the X input focus.
// Characters the keymap lacks go through a spare keycode remapped for them,
// so any Unicode text can be typed.
void type_text(const std::string& utf8);
// Gives the widget's toplevel the X input focus (there is no window manager
// to do it) and waits until GTK sees the window as active.
bool focus_window(GtkWidget* widget);

// ---- pictures -------------------------------------------------------------

// What the X server shows of the widget's toplevel (or of any X window).
GdkPixbuf* capture(GtkWidget* widget);
GdkPixbuf* capture_xwindow(unsigned long xid);
// Another process draws its window in its own time: captures it until drawn
// accepts the picture or the timeout passes, and answers the last capture.
GdkPixbuf* capture_xwindow_when(unsigned long xid, const std::function<bool(GdkPixbuf*)>& drawn,
                                std::chrono::milliseconds timeout = 20s);
// Saves a PNG at <artefacts>/<suite>/<test>-<step>.png and answers its path.
std::string save_png(GdkPixbuf* pixbuf, const std::string& step);
std::string screenshot(GtkWidget* widget, const std::string& step);
std::string screenshot_xwindow(unsigned long xid, const std::string& step);
// The pixel at (x, y) as 0xAARRGGBB.
uint32_t pixel(GdkPixbuf* pixbuf, int x, int y);
// The pixel at a widget-relative point as the screen shows it.
uint32_t probe(GtkWidget* widget, int x, int y);

// ---- other processes' windows ---------------------------------------------

// An X connection of its own that watches the root window's children, for
// windows of programs the test starts.
class RootWatch {
 public:
  RootWatch();
  ~RootWatch();
  RootWatch(const RootWatch&) = delete;
  RootWatch& operator=(const RootWatch&) = delete;

  Display* display() const { return display_; }
  // The next MapNotify of a root child that match accepts, or 0 on timeout.
  // Events that do not match are dropped.
  XWindow wait_map(std::chrono::milliseconds timeout, const std::function<bool(XWindow)>& match = {});
  // Root children whose title is title.
  std::vector<XWindow> windows_titled(const std::string& title);
  std::string title(XWindow window);
  std::optional<pid_t> pid(XWindow window);
  bool mapped(XWindow window);
  std::pair<int, int> size(XWindow window);
  // Asks the window to close the way a window manager does (WM_DELETE_WINDOW).
  void close(XWindow window);
  // A match for wait_map: the window's title is title.
  std::function<bool(XWindow)> titled(const std::string& title);

 private:
  Display* display_;
};

// ---- child processes ------------------------------------------------------

// A started program. Its standard error goes to an anonymous file that only
// this handle and the program hold, so nothing is left on disk once both are
// gone; the text stays readable here after the program is reaped.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid = -1;
  std::string read_stderr() const;

 private:
  friend Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env);
  int stderr_fd_ = -1;
};

// Starts argv[0] with argv (any bytes) and the extra environment entries
// ("NAME=value").
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});
// The exit status, or none when the child is still running at the timeout
// (it is then killed) or died of a signal.
std::optional<int> wait_exit(Child& child, std::chrono::milliseconds timeout);

}  // namespace gui
