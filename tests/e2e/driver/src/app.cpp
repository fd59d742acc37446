// The app: the real bundle started in a journey's folders and driven from outside.
#include "e2e/driver.h"

#include <atspi/atspi.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app_x.h"
#include "driver_parts.h"
#include "gui_harness/harness.h"
#include "identity/identity.h"

// Starts the application as a child process, finds its X window and its accessible tree, then
// drives it with keys, window manager messages and accessibility calls. The constructor does the
// whole start in order: environment, stderr file, spawn, window, tree. Element searches walk
// application_, while the window methods work on window_ through x_. wait_exit() and kill9() reap
// the process and clear pid_ and application_, after which searches come back empty. Problems are
// recorded as non-fatal test failures, so a caller has to look at what a method returns.
extern char** environ;

namespace e2e {

namespace {

// Compares only the part before '=': the entry "HOME=/root" matches the name "HOME". An entry with
// no '=' is compared whole.
bool has_name(const std::vector<std::string>& names, const std::string& entry) {
  std::string name = entry.substr(0, entry.find('='));
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Each early return below has recorded a failure and leaves ready_ unset; only the two successful
// ends set it. The steps build on each other: the window search needs pid_, and the accessible
// search needs the same pid_ to tell this app from others on the desktop.
App::App(Journey& journey, AppOptions options) : journey_(journey), options_(std::move(options)) {
  if (options_.exe.empty()) options_.exe = bundle_dir() / "zenquil";
  if (options_.home.empty()) options_.home = journey_.fresh_dir(options_.name + ".home");
  if (options_.data_home.empty()) options_.data_home = journey_.fresh_dir(options_.name + ".data");
  if (options_.runtime_dir.empty()) {
    options_.runtime_dir = journey_.fresh_dir(options_.name + ".runtime");
    // XDG_RUNTIME_DIR has to be accessible to its owner alone, whatever the umask gave the new
    // folder. A folder passed in through the options keeps its mode.
    chmod(options_.runtime_dir.c_str(), 0700);
  }

  // The environment: the wrapper's, without the driver's own switches and
  // what the options set or remove.
  std::vector<std::string> set{"HOME=" + options_.home.string(), "XDG_DATA_HOME=" + options_.data_home.string(),
                               "XDG_RUNTIME_DIR=" + options_.runtime_dir.string()};
  if (options_.dark) set.push_back("GTK_THEME=Adwaita:dark");
  // Added after the defaults, so an option can replace HOME, the XDG folders or GTK_THEME.
  for (const std::string& e : options_.env) set.push_back(e);
  std::vector<std::string> removed = options_.unset;
  // GTK leaves its accessibility bridge off when this variable is set, and the app would then
  // never appear in the tree searched below.
  removed.push_back("NO_AT_BRIDGE");
  // A name that is about to be set is also dropped from the inherited environment, so the child
  // never sees it twice. Names in options_.unset affect only inherited entries: one that is also
  // in the set list still reaches the app.
  for (const std::string& e : set) removed.push_back(e.substr(0, e.find('=')));
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (!has_name(removed, *e)) env.emplace_back(*e);
  // Later entries of the same name win.
  for (const std::string& e : set) {
    std::erase_if(env, [&](const std::string& old) { return has_name({e.substr(0, e.find('='))}, old); });
    env.push_back(e);
  }

  stderr_path_ = journey_.artefacts() / (options_.name + ".stderr");
  // A second app of the same name in one journey gets its own file: "app.stderr", then
  // "app.2.stderr", then "app.3.stderr".
  for (int n = 2; fs::exists(stderr_path_); ++n)
    stderr_path_ = journey_.artefacts() / (options_.name + "." + std::to_string(n) + ".stderr");
  // Close-on-exec keeps this descriptor itself out of the app; the copy that adddup2 makes as the
  // app's stderr does not carry the flag and stays open.
  int err = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (err < 0) {
    ADD_FAILURE() << "cannot write " << stderr_path_;
    return;
  }

  x_ = std::make_unique<X>();
  std::vector<std::string> argv{options_.exe.string()};
  argv.insert(argv.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> args, envp;
  // args and envp hold pointers into the strings of argv and env, so neither vector may change
  // between here and the spawn. Both pointer arrays must end in a null pointer.
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Taken before the spawn, so first_map_ms_ includes the loading of the process, and the window
  // search below shares this starting point for its deadline.
  const auto start = std::chrono::steady_clock::now();
  int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(err);
  // posix_spawn returns the error number instead of setting errno, hence strerror(rc). Resetting
  // pid_ keeps the destructor from killing or waiting for a process that was never started.
  if (rc != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << options_.exe << ": " << strerror(rc);
    return;
  }

  // The toplevel's frame maps on the root window, and the window manager's
  // client list names the window; the figure is the time of that map.
  std::map<gui::XWindow, std::chrono::steady_clock::time_point> maps;
  const auto deadline = start + options_.timeout;
  while (window_ == 0 && std::chrono::steady_clock::now() < deadline) {
    // A frame can map before the client list names its window, so the time of each map is kept
    // until the right window is known. emplace leaves an earlier time in place if the same window
    // maps again.
    if (gui::XWindow m = x_->watch.wait_map(20ms)) maps.emplace(m, std::chrono::steady_clock::now());
    window_ = x_->client_of(pid_, options_.title);
  }
  if (window_ == 0) {
    ADD_FAILURE() << "no \"" << options_.title << "\" window from " << options_.exe << " in "
                  << options_.timeout.count() << " ms; its stderr:\n"
                  << read_stderr();
    return;
  }
  // The map seen on the root is that of the frame, not of the client window, so the time is looked
  // up by frame. If that map was not recorded, the present moment stands in, which can only be
  // later than the real one.
  auto mapped = maps.find(x_->frame_of(window_));
  auto at = mapped != maps.end() ? mapped->second : std::chrono::steady_clock::now();
  first_map_ms_ = std::chrono::duration<double, std::milli>(at - start).count();
  // Without accessibility the app is ready as soon as its window is up; application_ stays empty,
  // and the searches by id or role then find nothing.
  if (!options_.accessible) {
    ready_ = true;
    return;
  }

  AtspiAccessible* desktop = atspi_get_desktop(0);
  bool found = wait_until(
      [&] {
        GError* error = nullptr;
        gint count = atspi_accessible_get_child_count(desktop, &error);
        drop(error);
        // Once application_ is set, later polls skip this loop and only repeat the check for a
        // window below.
        for (gint i = 0; i < count && !application_; ++i) {
          error = nullptr;
          AtspiAccessible* child = atspi_accessible_get_child_at_index(desktop, i, &error);
          drop(error);
          if (child == nullptr) continue;
          error = nullptr;
          if (atspi_accessible_get_process_id(child, &error) == static_cast<guint>(pid_)) {
            // States and texts must be read fresh each time, not from a cache.
            atspi_accessible_set_cache_mask(child, ATSPI_CACHE_STATES);
            atspi_accessible_clear_cache(child);
            // The Node takes its own reference, so the one from get_child_at_index can be released
            // right after.
            application_ = Node(child);
          }
          drop(error);
          g_object_unref(child);
        }
        // The application registers before its window is in its tree.
        return application_ && Node(application_).find_if([](const Node& n) {
          std::string role = n.role();
          return role == "frame" || role == "window" || role == "dialog";
        });
      },
      options_.timeout, 50ms);
  g_object_unref(desktop);
  if (!found) {
    ADD_FAILURE() << "the app's accessible application did not appear on the desktop; its stderr:\n" << read_stderr();
    return;
  }
  ready_ = true;
}

App::~App() {
  // pid_ is positive only while the child has not been reaped, so an app that wait_exit() saw end
  // is not signalled again.
  if (pid_ > 0) kill9();
}

std::string App::read_stderr() const {
  std::ifstream in(stderr_path_, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

// A widget scrolled out of its scroll pane: GTK reports it visible but not
// showing. Finds the first with this id under a showing scroll pane, and that
// pane.
bool find_scrolled_out(AtspiAccessible* node, const std::string& id, AtspiAccessible* pane, Node& found,
                       Node& foundPane) {
  // Children that are not showing are entered only below a showing scroll pane, and only if they
  // are at least visible. The pane handed down is the innermost showing one, so with nested panes
  // the nearest is the one scrolled. The id is compared before the role check, so a table can
  // itself be found although its rows are never searched.
  return each_child(node, [&](AtspiAccessible* child) {
    const bool showing = has_state(child, ATSPI_STATE_SHOWING);
    if (!showing && (pane == nullptr || !has_state(child, ATSPI_STATE_VISIBLE))) return false;
    if (!showing && Node(child).id() == id) {
      found = Node(child);
      foundPane = Node(pane);
      return true;
    }
    const AtspiRole role = role_of(child);
    return !holds_rows(role) &&
           find_scrolled_out(child, id, showing && role == ATSPI_ROLE_SCROLL_PANE ? child : pane, found, foundPane);
  });
}

// Moves the pane's vertical scroll bar by half a page at a time, down and
// then up, until the node shows (GTK gives no position for what lies outside
// the pane's view).
bool scroll_into_view(const Node& node, const Node& pane) {
  // Half the pane's height, but at least 40: a pane 600 high gives 300, one 50 high gives 40.
  // Steps smaller than the view keep a widget from being jumped over.
  const double step = std::max(40, pane.extents().height / 2);
  for (const Node& bar : pane.children()) {
    // A bar counts as vertical when it is taller than it is wide; horizontal and hidden bars are
    // passed over.
    if (bar.role() != "scroll bar" || !bar.showing() || bar.extents().height <= bar.extents().width) continue;
    AtspiValue* value = atspi_accessible_get_value_iface(bar.raw());
    if (value == nullptr) continue;
    GError* error = nullptr;
    const double start = atspi_value_get_current_value(value, &error);
    drop(error);
    error = nullptr;
    const double top = atspi_value_get_maximum_value(value, &error);
    drop(error);
    // Moves the bar, then allows the app up to 150 ms to redraw and report the node as showing.
    auto go = [&](double to) {
      GError* e = nullptr;
      atspi_value_set_current_value(value, to, &e);
      drop(e);
      return wait_until([&] { return node.showing(); }, 150ms, 15ms);
    };
    bool shown = false;
    // The extra step in the bound lets the last move land exactly on the end. From 0 with a top of
    // 700 and a step of 300 it tries 300, 600 and 700.
    for (double at = start + step; !shown && at < top + step; at += step) shown = go(std::min(at, top));
    // The way up begins above the original position, as everything below it has been tried. From
    // 500 with a step of 300 it tries 200 and then 0.
    for (double at = start - step; !shown && at > -step; at -= step) shown = go(std::max(at, 0.0));
    g_object_unref(value);
    return shown;
  }
  return false;
}

}  // namespace

// Polls until an accessible with this id shows, and returns an empty Node on timeout without
// recording a failure. Use find() where the absence is an error.
Node App::try_find(const std::string& id, ms timeout) const {
  Node found;
  if (!application_) return found;
  wait_until(
      [&] {
        // find_if sees showing accessibles only, so this plain search comes first and the app is
        // scrolled only when it fails.
        found = application_.find_if([&](const Node& n) { return n.id() == id; });
        if (found) return true;
        // A person scrolls to what lies below the fold.
        Node hidden, pane;
        // Both nodes are filled only when the search succeeds, and hidden is accepted only once
        // scrolling has made it show. Otherwise the next poll starts over with a fresh tree.
        if (find_scrolled_out(application_.raw(), id, nullptr, hidden, pane) && scroll_into_view(hidden, pane))
          found = hidden;
        return bool(found);
      },
      timeout, 25ms);
  return found;
}

std::vector<std::string> App::showing_ids() const {
  std::vector<std::string> ids;
  if (application_)
    application_.find_if([&](const Node& n) {
      // The predicate always answers false, so find_if never stops early and its walk serves as a
      // plain visit. Ids inside tables and trees are missing, because the walk does not enter
      // them.
      std::string id = n.id();
      if (!id.empty()) ids.push_back(id);
      return false;
    });
  return ids;
}

// Like try_find(), but a timeout is recorded as a failure listing the ids that did show. The test
// goes on, so the returned Node can be empty and must be checked.
Node App::find(const std::string& id, ms timeout) const {
  Node found = try_find(id, timeout);
  if (!found) {
    std::string ids;
    for (const std::string& s : showing_ids()) ids += " " + s;
    ADD_FAILURE() << "no showing '" << id << "' after " << timeout.count() << " ms; showing:" << ids;
  }
  return found;
}

// Gone means not showing: a widget scrolled out of view counts as gone, since nothing is scrolled
// here. With no application the answer is true at once.
bool App::wait_gone(const std::string& id, ms timeout) const {
  return wait_until([&] { return !application_ || !application_.find_if([&](const Node& n) { return n.id() == id; }); },
                    timeout, 25ms);
}

// An empty name matches any name, so the first showing accessible with the role is returned.
Node App::try_find_role(const std::string& role, const std::string& name, ms timeout) const {
  Node found;
  if (!application_) return found;
  wait_until(
      [&] {
        found =
            application_.find_if([&](const Node& n) { return n.role() == role && (name.empty() || n.name() == name); });
        return bool(found);
      },
      timeout, 25ms);
  return found;
}

Node App::find_role(const std::string& role, const std::string& name, ms timeout) const {
  Node found = try_find_role(role, name, timeout);
  if (!found)
    ADD_FAILURE() << "no showing " << role << (name.empty() ? "" : " '" + name + "'") << " after " << timeout.count()
                  << " ms";
  return found;
}

Node App::focused() const {
  if (!application_) return {};
  return application_.find_if([](const Node& n) { return n.focused(); });
}

bool App::press(const std::string& id) const {
  Node node = find(id);
  return node && node.press();
}

void App::type(const std::string& text) const {
  if (x_) x_->ensure_input_focus(pid_, window_);
  // One character at a time: a character the keymap lacks remaps a keycode,
  // and the app must read one mapping before the next replaces it.
  const char* p = text.c_str();
  while (*p != '\0') {
    const char* next = g_utf8_next_char(p);
    gui::type_text(std::string(p, next));
    // A lead byte of 0x80 or more means a character outside ASCII. The predicate that is never
    // true makes this a 40 ms pause in which events are still pumped.
    if (static_cast<unsigned char>(*p) >= 0x80) wait_until([] { return false; }, 40ms, 20ms);
    p = next;
  }
  XSync(gui::xdisplay(), False);
}

bool App::type_into(const std::string& id, const std::string& text) const {
  Node node = find(id);
  if (x_) x_->ensure_input_focus(pid_, window_);
  if (!node || !node.focus()) return false;
  // Selects what the field already holds, so the typed text replaces it instead of being added.
  key(XK_a, {XK_Control_L});
  type(text);
  // The app reads the keys in its own time: wait until the field holds as many
  // characters as were typed (a masked field shows as many dots), so the next
  // step sees the whole text. A field that changes what it is given is left be.
  const glong typed = g_utf8_strlen(text.c_str(), -1);
  wait_until([&] { return g_utf8_strlen(node.text().c_str(), -1) == typed; }, 3s);
  return true;
}

void App::key(unsigned long keysym, const std::vector<unsigned long>& modifiers) const {
  if (x_) x_->ensure_input_focus(pid_, window_);
  gui::xt_key(keysym, modifiers);
}

bool App::tab_to(const std::string& id, int max, bool backwards) const {
  std::string seen;
  Node now;
  // Right after a window opens nothing may have the focus yet, so the first element to hold it is
  // awaited before any key is sent.
  wait_until(
      [&] {
        now = focused();
        return bool(now);
      },
      1s);
  for (int i = 0; i < max; ++i) {
    if (now && now.id() == id) return true;
    seen += " " + (now ? describe(now) : std::string("nothing"));
    if (backwards) key(XK_Tab, {XK_Shift_L});
    else key(XK_Tab);
    // The app moves the focus in its own time: wait for the move.
    Node before = now;
    wait_until(
        [&] {
          now = focused();
          return now && now.raw() != before.raw();
        },
        1s);
  }
  ADD_FAILURE() << "Tab did not reach '" << id << "' in " << max << " presses; it went:" << seen;
  return false;
}

// Either sign is enough: the window manager's hidden state, or a window that is no longer
// viewable.
bool App::minimised() const {
  if (window_ == 0) return false;
  std::vector<Atom> state = x_->net_state(window_);
  return std::find(state.begin(), state.end(), x_->atom("_NET_WM_STATE_HIDDEN")) != state.end() ||
         !x_->viewable(window_);
}

bool App::minimise() {
  if (window_ == 0) return false;
  // This only sends a request to the window manager, so the outcome has to be polled for.
  XIconifyWindow(x_->d(), window_, DefaultScreen(x_->d()));
  XFlush(x_->d());
  if (!wait_until([&] { return minimised(); }, 5s)) {
    ADD_FAILURE() << "the window manager did not minimise the window";
    return false;
  }
  // Until the app itself has seen the change, a quick activate() could undo
  // it unseen: wait for its window to report the iconified state.
  if (application_) {
    wait_until(
        [&] {
          for (const Node& top : application_.children())
            if (has_state(top.raw(), ATSPI_STATE_ICONIFIED)) return true;
          return false;
        },
        5s);
  }
  return true;
}

bool App::activate() {
  if (window_ == 0) return false;
  // Source 2: a pager, which window managers obey without focus-stealing checks.
  x_->root_message(window_, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
  // Waits until the window is mapped and the hidden state is gone, as the two can change at
  // different moments.
  if (wait_until([&] { return x_->viewable(window_) && !minimised(); }, 5s)) return true;
  ADD_FAILURE() << "the window did not come back";
  return false;
}

// True says only that the request was sent. The app decides what to do with it; wait_exit() tells
// whether the process ended.
bool App::close() {
  if (window_ == 0) return false;
  x_->root_message(window_, "_NET_CLOSE_WINDOW", {CurrentTime, 2});
  return true;
}

std::pair<int, int> App::size() const {
  if (window_ == 0) return {0, 0};
  return x_->watch.size(window_);
}

bool App::resize(int width, int height) {
  if (window_ == 0) return false;
  XResizeWindow(x_->d(), window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(x_->d());
  // The window manager may adjust or refuse a size, so only an exact match counts; on a mismatch
  // the size is read again for the message.
  if (wait_until([&] { return size() == std::make_pair(width, height); }, 5s)) return true;
  auto [w, h] = size();
  ADD_FAILURE() << "the window is " << w << "x" << h << ", not " << width << "x" << height;
  return false;
}

// Cuts the window with its frame out of a grab of the whole screen, so anything lying over the
// window is in the picture too.
Picture App::capture() const {
  if (window_ == 0) return {};
  Window frame = x_->frame_of(window_);
  XWindowAttributes attributes{};
  XGetWindowAttributes(x_->d(), frame, &attributes);
  Picture screen = grab_screen();
  int x = std::max(0, attributes.x), y = std::max(0, attributes.y);
  // Keeps the cut within the screen, which new_subpixbuf requires: a frame at x 1000 and 400 wide
  // on a 1280 wide screen gives 280 columns.
  int w = std::min(attributes.width, screen.width() - x), h = std::min(attributes.height, screen.height() - y);
  if (!screen || w <= 0 || h <= 0) return {};
  return Picture(gdk_pixbuf_new_subpixbuf(screen.pixbuf(), x, y, w, h));
}

// Gives the exit code of a normal exit. An empty result covers three cases: no process to wait
// for, still running at the timeout, and death by a signal, which is also printed. After a timeout
// pid_ is kept, so the call can be repeated.
std::optional<int> App::wait_exit(ms timeout) {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  bool done = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout, 10ms);
  if (!done) return std::nullopt;
  // Once reaped, the process id may be given to another process, so it is forgotten at once and
  // kill9() can no longer hit it.
  pid_ = -1;
  application_ = Node();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    std::cerr << "the app died of signal " << WTERMSIG(status) << (WCOREDUMP(status) ? " (core dumped)" : "") << "\n";
  return std::nullopt;
}

void App::kill9() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // SIGKILL cannot be caught or ignored, so this blocking wait ends; it also reaps the child so
  // that no zombie stays behind.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  application_ = Node();
}

}  // namespace e2e
