#include "gui_harness/harness.h"

#include <gtest/gtest.h>
// X headers after GoogleTest's: their macros would break it.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace gui {

// ---- the main loop --------------------------------------------------------

void pump() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump();
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Wake for X events or sources without spinning.
    bool fired = false;
    guint tick = g_timeout_add(
        2,
        [](gpointer data) {
          *static_cast<bool*>(data) = true;
          return G_SOURCE_REMOVE;
        },
        &fired);
    g_main_context_iteration(nullptr, TRUE);
    if (!fired) g_source_remove(tick);
  }
}

void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

std::chrono::nanoseconds cpu_time() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// ---- finding widgets ------------------------------------------------------

std::vector<GtkWidget*> toplevels() {
  std::vector<GtkWidget*> out;
  GList* list = gtk_window_list_toplevels();
  for (GList* l = list; l != nullptr; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  return out;
}

namespace {

GtkWidget* search(GtkWidget* widget, const std::function<bool(GtkWidget*)>& match) {
  if (match(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  struct Walk {
    const std::function<bool(GtkWidget*)>* match;
    GtkWidget* found;
  } walk{&match, nullptr};
  // forall also reaches internal children and a window's popovers.
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        auto* w = static_cast<Walk*>(data);
        if (w->found == nullptr) w->found = search(child, *w->match);
      },
      &walk);
  return walk.found;
}

}  // namespace

GtkWidget* find_widget_in(GtkWidget* root, const std::string& name) {
  return search(root, [&](GtkWidget* w) { return name == gtk_widget_get_name(w); });
}

GtkWidget* find_widget_if(const std::function<bool(GtkWidget*)>& match) {
  for (GtkWidget* top : toplevels())
    if (GtkWidget* found = search(top, match)) return found;
  return nullptr;
}

bool gtk_setting_flag(const char* name) {
  GtkSettings* settings = gtk_settings_get_default();
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(settings), name) == nullptr) {
    ADD_FAILURE() << "GtkSettings has no property " << name;
    return false;
  }
  gboolean on = FALSE;
  g_object_get(settings, name, &on, nullptr);
  return on;
}

GtkWidget* shown_file_chooser() {
  return find_widget_if([](GtkWidget* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_mapped(w); });
}

GtkWidget* wait_file_chooser() {
  GtkWidget* dialog = nullptr;
  pump_until([&] { return (dialog = shown_file_chooser()) != nullptr; });
  pump_for(std::chrono::milliseconds(300));
  return dialog;
}

GtkWidget* find_widget(const std::string& name) {
  return find_widget_if([&](GtkWidget* w) { return name == gtk_widget_get_name(w); });
}

// ---- input ----------------------------------------------------------------

Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

std::pair<int, int> root_position(GtkWidget* widget, int x, int y) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int tx = x, ty = y;
  if (top != widget) gtk_widget_translate_coordinates(widget, top, x, y, &tx, &ty);
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  return {ox + tx, oy + ty};
}

namespace {

// Lets the server act on the requests and GTK read what they caused.
void settle() {
  XSync(xdisplay(), False);
  pump();
}

}  // namespace

void xt_move(int root_x, int root_y) {
  XTestFakeMotionEvent(xdisplay(), -1, root_x, root_y, CurrentTime);
  settle();
}

void xt_button(unsigned button, bool press) {
  XTestFakeButtonEvent(xdisplay(), button, press ? True : False, CurrentTime);
  settle();
}

void xt_click_at(int root_x, int root_y, unsigned button) {
  xt_move(root_x, root_y);
  xt_button(button, true);
  xt_button(button, false);
}

namespace {

void key_event(KeyCode code, bool press) { XTestFakeKeyEvent(xdisplay(), code, press ? True : False, CurrentTime); }

// A keycode that the keymap leaves empty; typing remaps it per character.
KeyCode spare_keycode() {
  static KeyCode spare = [] {
    Display* d = xdisplay();
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    KeyCode found = 0;
    for (int code = max; code >= min && found == 0; --code) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && map[(code - min) * per + i] == NoSymbol;
      if (empty) found = static_cast<KeyCode>(code);
    }
    XFree(map);
    return found;
  }();
  return spare;
}

}  // namespace

void xt_key(unsigned long keysym, const std::vector<unsigned long>& modifiers) {
  Display* d = xdisplay();
  std::vector<KeyCode> held;
  for (unsigned long m : modifiers) held.push_back(XKeysymToKeycode(d, m));
  KeyCode code = XKeysymToKeycode(d, keysym);
  EXPECT_NE(code, 0) << "no keycode for keysym " << keysym;
  for (KeyCode m : held) key_event(m, true);
  key_event(code, true);
  key_event(code, false);
  for (auto it = held.rbegin(); it != held.rend(); ++it) key_event(*it, false);
  settle();
}

void type_text(const std::string& utf8) {
  Display* d = xdisplay();
  glong count = 0;
  gunichar* chars = g_utf8_to_ucs4_fast(utf8.c_str(), -1, &count);
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  for (glong i = 0; i < count; ++i) {
    KeySym sym = chars[i] == '\n' ? XK_Return : chars[i] == '\t' ? XK_Tab : gdk_unicode_to_keyval(chars[i]);
    KeyCode code = XKeysymToKeycode(d, sym);
    bool shifted = false;
    if (code != 0 && XkbKeycodeToKeysym(d, code, 0, 0) == sym) {
    } else if (code != 0 && XkbKeycodeToKeysym(d, code, 0, 1) == sym) {
      shifted = true;
    } else {
      code = spare_keycode();
      ASSERT_NE(code, 0) << "the keymap has no spare keycode";
      KeySym both[2] = {sym, sym};
      XChangeKeyboardMapping(d, code, 2, both, 1);
      // GDK must read the new mapping before the key arrives.
      settle();
    }
    if (shifted) key_event(shift, true);
    key_event(code, true);
    key_event(code, false);
    if (shifted) key_event(shift, false);
    settle();
  }
  g_free(chars);
}

namespace {

// Whether the widget's toplevel X window, and so every ancestor of it, is
// mapped on the server (GTK's own mapped flag is set before the server acts).
bool viewable_on_server(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window == nullptr || !gdk_window_is_viewable(window)) return false;
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attributes{};
  const Status ok =
      XGetWindowAttributes(xdisplay(), gdk_x11_window_get_xid(gdk_window_get_toplevel(window)), &attributes);
  const bool failed = gdk_x11_display_error_trap_pop(display) != 0;
  return ok != 0 && !failed && attributes.map_state == IsViewable;
}

// Runs the main loop until the toplevel's frame clock has laid out and painted
// once more: a resize queued before (a page just shown, a label that grew)
// has then moved every widget to where the screen shows it.
bool next_frame(GtkWidget* widget) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(gtk_widget_get_toplevel(widget));
  if (clock == nullptr) return false;
  bool painted = false;
  const gulong id =
      g_signal_connect(clock, "after-paint",
                       G_CALLBACK(+[](GdkFrameClock*, gpointer data) { *static_cast<bool*>(data) = true; }), &painted);
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_LAYOUT);
  const bool done = pump_until([&] { return painted; }, 5s);
  g_signal_handler_disconnect(clock, id);
  return done;
}

}  // namespace

bool ready_for_input(GtkWidget* widget) {
  const char* name = gtk_widget_get_name(widget);
  if (!gtk_widget_is_visible(widget)) {
    ADD_FAILURE() << "input to a hidden widget: " << name;
    return false;
  }
  auto placed = [&] {
    return gtk_widget_get_mapped(widget) && gtk_widget_get_allocated_width(widget) > 1 &&
           gtk_widget_get_allocated_height(widget) > 1 && viewable_on_server(widget);
  };
  if (!pump_until(placed, 5s)) {
    ADD_FAILURE() << "input to a widget that never got its place on the screen: " << name
                  << (gtk_widget_get_mapped(widget) ? "" : " (hidden: not mapped)");
    return false;
  }
  if (!next_frame(widget)) {
    ADD_FAILURE() << "no frame was drawn for " << name;
    return false;
  }
  settle();
  if (!placed()) {
    ADD_FAILURE() << "input to a widget that lost its place on the screen: " << name;
    return false;
  }
  return true;
}

bool click(GtkWidget* widget) {
  if (!gtk_widget_is_sensitive(widget) && gtk_widget_is_visible(widget)) {
    ADD_FAILURE() << "click on an insensitive widget: " << gtk_widget_get_name(widget);
    return false;
  }
  if (!ready_for_input(widget)) return false;
  if (!gtk_widget_is_sensitive(widget)) {
    ADD_FAILURE() << "click on an insensitive widget: " << gtk_widget_get_name(widget);
    return false;
  }
  auto [x, y] =
      root_position(widget, gtk_widget_get_allocated_width(widget) / 2, gtk_widget_get_allocated_height(widget) / 2);
  xt_click_at(x, y);
  return true;
}

bool click_at(GtkWidget* widget, int x, int y, unsigned button) {
  if (!ready_for_input(widget)) return false;
  auto [rx, ry] = root_position(widget, x, y);
  xt_click_at(rx, ry, button);
  return true;
}

bool move_to(GtkWidget* widget, int x, int y) {
  if (!ready_for_input(widget)) return false;
  auto [rx, ry] = root_position(widget, x, y);
  xt_move(rx, ry);
  return true;
}

bool focus_window(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  EXPECT_TRUE(gtk_widget_get_mapped(top)) << "focus_window on an unmapped window";
  // The server refuses the focus for a window it has not yet mapped.
  EXPECT_TRUE(pump_until([&] { return viewable_on_server(top); }, 5s)) << "the window never became viewable";
  XSetInputFocus(xdisplay(), gdk_x11_window_get_xid(gtk_widget_get_window(top)), RevertToParent, CurrentTime);
  settle();
  return pump_until([&] { return gtk_window_is_active(GTK_WINDOW(top)) != FALSE; }, 2s);
}

// ---- pictures -------------------------------------------------------------

namespace {

GdkPixbuf* capture_gdk_window(GdkWindow* window) {
  // Let pending redraws reach the server first.
  pump_for(50ms);
  XSync(xdisplay(), False);
  return gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
}

std::string clean(std::string s) {
  for (char& c : s)
    if (c == '/' || c == ' ') c = '_';
  return s;
}

}  // namespace

GdkPixbuf* capture(GtkWidget* widget) {
  return capture_gdk_window(gtk_widget_get_window(gtk_widget_get_toplevel(widget)));
}

GdkPixbuf* capture_xwindow(unsigned long xid) {
  GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), xid);
  if (foreign == nullptr) return nullptr;
  GdkPixbuf* pixbuf = capture_gdk_window(foreign);
  g_object_unref(foreign);
  return pixbuf;
}

GdkPixbuf* capture_xwindow_when(unsigned long xid, const std::function<bool(GdkPixbuf*)>& drawn,
                                std::chrono::milliseconds timeout) {
  GdkPixbuf* shot = nullptr;
  for (auto deadline = std::chrono::steady_clock::now() + timeout;;) {
    if (shot != nullptr) g_object_unref(shot);
    shot = capture_xwindow(xid);
    if (shot == nullptr || drawn(shot) || std::chrono::steady_clock::now() >= deadline) return shot;
  }
}

std::string save_png(GdkPixbuf* pixbuf, const std::string& step) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir = std::filesystem::path(QV_ARTEFACTS_DIR) / clean(info->test_suite_name());
  std::filesystem::create_directories(dir);
  std::string path = (dir / (clean(info->name()) + "-" + step + ".png")).string();
  EXPECT_NE(pixbuf, nullptr) << "nothing captured for " << path;
  if (pixbuf != nullptr) {
    GError* error = nullptr;
    if (!gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr)) {
      ADD_FAILURE() << "saving " << path << ": " << error->message;
      g_error_free(error);
    }
  }
  return path;
}

std::string screenshot(GtkWidget* widget, const std::string& step) {
  GdkPixbuf* pixbuf = capture(widget);
  std::string path = save_png(pixbuf, step);
  if (pixbuf != nullptr) g_object_unref(pixbuf);
  return path;
}

std::string screenshot_xwindow(unsigned long xid, const std::string& step) {
  GdkPixbuf* pixbuf = capture_xwindow(xid);
  std::string path = save_png(pixbuf, step);
  if (pixbuf != nullptr) g_object_unref(pixbuf);
  return path;
}

uint32_t pixel(GdkPixbuf* pixbuf, int x, int y) {
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* p = gdk_pixbuf_read_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) + x * channels;
  const uint32_t alpha = channels == 4 ? p[3] : 0xFF;
  return alpha << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

uint32_t probe(GtkWidget* widget, int x, int y) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int tx = x, ty = y;
  if (top != widget) gtk_widget_translate_coordinates(widget, top, x, y, &tx, &ty);
  GdkPixbuf* pixbuf = capture(widget);
  uint32_t value = pixel(pixbuf, tx, ty);
  g_object_unref(pixbuf);
  return value;
}

// ---- other processes' windows ---------------------------------------------

namespace {

// Windows of other programs can go at any moment; errors on the watch's own
// connection are expected and ignored, GDK's go to GDK's handler.
std::vector<Display*> watch_displays;
XErrorHandler gdk_error_handler = nullptr;

int ignore_watch_errors(Display* display, XErrorEvent* error) {
  for (Display* d : watch_displays)
    if (d == display) return 0;
  return gdk_error_handler != nullptr ? gdk_error_handler(display, error) : 0;
}

}  // namespace

RootWatch::RootWatch() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) throw std::runtime_error("cannot open the X display");
  watch_displays.push_back(display_);
  XErrorHandler previous = XSetErrorHandler(ignore_watch_errors);
  if (previous != ignore_watch_errors) gdk_error_handler = previous;
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  XSync(display_, False);
}

RootWatch::~RootWatch() {
  std::erase(watch_displays, display_);
  XCloseDisplay(display_);
}

Window RootWatch::wait_map(std::chrono::milliseconds timeout, const std::function<bool(Window)>& match) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(display_) &&
          (!match || match(event.xmap.window)))
        return event.xmap.window;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
  }
}

std::string RootWatch::title(Window window) {
  Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024, False, utf8, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return out;
  }
  char* name = nullptr;
  if (XFetchName(display_, window, &name) && name != nullptr) {
    out = name;
    XFree(name);
  }
  return out;
}

std::vector<Window> RootWatch::windows_titled(const std::string& wanted) {
  Window root, parent;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> out;
  if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i)
      if (title(children[i]) == wanted) out.push_back(children[i]);
    XFree(children);
  }
  return out;
}

std::optional<pid_t> RootWatch::pid(Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) != Success ||
      data == nullptr)
    return std::nullopt;
  std::optional<pid_t> out;
  if (count == 1) out = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  XFree(data);
  return out;
}

bool RootWatch::mapped(Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state != IsUnmapped;
}

std::pair<int, int> RootWatch::size(Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, window, &attributes);
  return {attributes.width, attributes.height};
}

std::function<bool(XWindow)> RootWatch::titled(const std::string& title) {
  return [this, title](XWindow w) { return this->title(w) == title; };
}

void RootWatch::close(Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

// ---- child processes ------------------------------------------------------

Child::~Child() {
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
}

Child::Child(Child&& other) noexcept : pid(other.pid), stderr_fd_(other.stderr_fd_) {
  other.pid = -1;
  other.stderr_fd_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (stderr_fd_ >= 0) ::close(stderr_fd_);
    pid = std::exchange(other.pid, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
  }
  return *this;
}

std::string Child::read_stderr() const {
  std::string text;
  if (stderr_fd_ < 0) return text;
  // pread: the offset is shared with the program's descriptor, which must keep appending.
  char buffer[16384];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(stderr_fd_, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  Child child;
  child.stderr_fd_ = memfd_create("qv-child-stderr", MFD_CLOEXEC);
  if (child.stderr_fd_ < 0) throw std::runtime_error(std::string("memfd_create: ") + strerror(errno));
  const int err = child.stderr_fd_;

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (const std::string& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  int rc = posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("posix_spawn " + argv[0] + ": " + strerror(rc));
  return child;
}

std::optional<int> wait_exit(Child& child, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(child.pid, &status, WNOHANG);
    if (done == child.pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child.pid, SIGKILL);
      waitpid(child.pid, &status, 0);
      child.pid = -1;
      return std::nullopt;
    }
    std::this_thread::sleep_for(5ms);
  }
  child.pid = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

}  // namespace gui
