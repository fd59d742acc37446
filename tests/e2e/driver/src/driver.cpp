#include "e2e/driver.h"

#include <atspi/atspi.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>
// X headers after GoogleTest's: their macros would break it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "gui_harness/harness.h"
#include "identity/identity.h"
#include "support/temp_dir.h"

extern char** environ;

namespace e2e {

// ---- small things -----------------------------------------------------------

bool wait_until(const std::function<bool()>& pred, ms timeout, ms every) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    gui::pump();
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

testing::AssertionResult require_port_free(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  int error = errno;
  close(fd);
  if (free) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "127.0.0.1:" << port << " is taken (" << strerror(error)
                                     << "): the journeys that need the test vault server on it cannot run; stop "
                                        "whatever listens there (ss -ltnp 'sport = :"
                                     << port << "') and run them again";
}

fs::path bundle_dir() { return QV_E2E_BUNDLE_DIR; }
fs::path fake_cores_dir() { return QV_E2E_FAKE_CORES_DIR; }
fs::path bare_window_exe() { return QV_E2E_BARE_WINDOW; }

namespace {

std::string take(gchar* s) {
  std::string out = s != nullptr ? s : "";
  g_free(s);
  return out;
}

void drop(GError* error) {
  if (error != nullptr) g_error_free(error);
}

std::string clean(std::string s) {
  for (char& c : s)
    if (c == '/' || c == ' ') c = '_';
  return s;
}

void ensure_atspi() {
  static bool started = [] {
    atspi_init();
    // An app busy with a page build answers late; blocking a little beats
    // reading a missing answer as "not there".
    atspi_set_timeout(5000, 20000);
    // Everything is read fresh: nothing is cached but each object's state
    // set, and that is dropped before each read (has_state). With no state
    // set at all, libatspi's handler of an app's first GetItems reply asks the
    // bus for states while it dispatches, and deadlocks. The cache's change
    // signals are not subscribed: nothing here would use them.
    DBusConnection* bus = atspi_get_a11y_bus();
    for (const char* rule : {"type='signal',interface='org.a11y.atspi.Cache',member='AddAccessible'",
                             "type='signal',interface='org.a11y.atspi.Cache',member='RemoveAccessible'",
                             "type='signal',interface='org.a11y.atspi.Event.Object',member='ChildrenChanged'",
                             "type='signal',interface='org.a11y.atspi.Event.Object',member='PropertyChange'",
                             "type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged'"})
      dbus_bus_remove_match(bus, rule, nullptr);
    dbus_connection_flush(bus);
    AtspiAccessible* desktop = atspi_get_desktop(0);
    atspi_accessible_set_cache_mask(desktop, ATSPI_CACHE_STATES);
    atspi_accessible_clear_cache(desktop);
    g_object_unref(desktop);
    return true;
  }();
  (void)started;
}

}  // namespace

// ---- pictures -----------------------------------------------------------------

Picture::Picture(GdkPixbuf* adopted) {
  if (adopted != nullptr) pixbuf_.reset(adopted, [](GdkPixbuf* p) { g_object_unref(p); });
}

int Picture::width() const { return pixbuf_ ? gdk_pixbuf_get_width(pixbuf_.get()) : 0; }
int Picture::height() const { return pixbuf_ ? gdk_pixbuf_get_height(pixbuf_.get()) : 0; }

uint32_t Picture::at(int x, int y) const {
  if (!pixbuf_ || x < 0 || y < 0 || x >= width() || y >= height()) {
    ADD_FAILURE() << "pixel (" << x << ", " << y << ") outside a " << width() << "x" << height() << " picture";
    return 0;
  }
  return gui::pixel(pixbuf_.get(), x, y) & 0xFFFFFFu;
}

bool Picture::save(const fs::path& png) const {
  if (!pixbuf_) return false;
  GError* error = nullptr;
  if (!gdk_pixbuf_save(pixbuf_.get(), png.c_str(), "png", &error, nullptr)) {
    ADD_FAILURE() << "saving " << png << ": " << error->message;
    g_error_free(error);
    return false;
  }
  return true;
}

Picture grab_screen() {
  XSync(gui::xdisplay(), False);
  GdkWindow* root = gdk_get_default_root_window();
  return Picture(gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root)));
}

// ---- journeys -----------------------------------------------------------------

namespace {
Journey* current_journey = nullptr;
}  // namespace

// The screen at the first failure, while the apps are still up: by the time
// the journey ends they have been closed.
class FailureShot : public testing::EmptyTestEventListener {
 public:
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (!result.failed() || current_journey == nullptr || current_journey->failure_shot_) return;
    current_journey->failure_shot_ = true;
    current_journey->shot("failure");
  }
};

static void listen_for_failures() {
  static bool added = false;
  if (added) return;
  added = true;
  testing::UnitTest::GetInstance()->listeners().Append(new FailureShot);
}

Journey::Journey(std::string name) : name_(std::move(name)) {
  if (name_.empty()) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    name_ = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "journey";
  }
  name_ = clean(name_);
  artefacts_ = fs::path(QV_E2E_ARTEFACTS_DIR) / name_;
  std::error_code ignored;
  fs::remove_all(artefacts_, ignored);
  fs::create_directories(artefacts_);
  scratch_ = qv_test::make_temp_dir("qv-e2e-" + name_);
  ensure_atspi();
  listen_for_failures();
  current_journey = this;
}

Journey::~Journey() {
  if (current_journey == this) current_journey = nullptr;
  if (testing::Test::HasFailure()) {
    if (!failure_shot_) shot("failure");
    std::cerr << "journey " << name_ << " failed; screenshots in " << artefacts_.string() << ", its folders kept in "
              << scratch_.string() << "\n";
  } else {
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }
}

Picture Journey::shot_picture(const std::string& step) {
  char prefix[16];
  snprintf(prefix, sizeof prefix, "%02d-", ++step_);
  // Let the apps' last redraws reach the server.
  wait_until([] { return false; }, 60ms, 20ms);
  Picture picture = grab_screen();
  EXPECT_TRUE(picture) << "no screenshot for " << step;
  picture.save(artefacts_ / (prefix + clean(step) + ".png"));
  return picture;
}

fs::path Journey::shot(const std::string& step) {
  shot_picture(step);
  char prefix[16];
  snprintf(prefix, sizeof prefix, "%02d-", step_);
  return artefacts_ / (prefix + clean(step) + ".png");
}

fs::path Journey::fresh_dir(const std::string& name) {
  fs::path dir = scratch_ / clean(name);
  for (int n = 2; fs::exists(dir); ++n) dir = scratch_ / (clean(name) + "." + std::to_string(n));
  fs::create_directories(dir);
  return dir;
}

// ---- nodes --------------------------------------------------------------------

Node::Node(AtspiAccessible* accessible) : accessible_(accessible) {
  if (accessible_ != nullptr) g_object_ref(accessible_);
}

Node::~Node() {
  if (accessible_ != nullptr) g_object_unref(accessible_);
}

Node::Node(const Node& other) : Node(other.accessible_) {}

Node& Node::operator=(const Node& other) {
  if (this != &other) {
    if (other.accessible_ != nullptr) g_object_ref(other.accessible_);
    if (accessible_ != nullptr) g_object_unref(accessible_);
    accessible_ = other.accessible_;
  }
  return *this;
}

std::string Node::id() const {
  if (accessible_ == nullptr) return {};
  GError* error = nullptr;
  std::string out = take(atspi_accessible_get_accessible_id(accessible_, &error));
  drop(error);
  return out;
}

std::string Node::name() const {
  if (accessible_ == nullptr) return {};
  GError* error = nullptr;
  std::string out = take(atspi_accessible_get_name(accessible_, &error));
  drop(error);
  return out;
}

std::string Node::role() const {
  if (accessible_ == nullptr) return {};
  GError* error = nullptr;
  std::string out = take(atspi_accessible_get_role_name(accessible_, &error));
  drop(error);
  return out;
}

std::string Node::text() const {
  if (accessible_ == nullptr) return {};
  AtspiText* text = atspi_accessible_get_text_iface(accessible_);
  if (text == nullptr) return name();
  GError* error = nullptr;
  gint count = atspi_text_get_character_count(text, &error);
  drop(error);
  error = nullptr;
  std::string out = take(atspi_text_get_text(text, 0, count, &error));
  drop(error);
  g_object_unref(text);
  return out;
}

Box Node::extents() const {
  Box box;
  if (accessible_ == nullptr) return box;
  AtspiComponent* component = atspi_accessible_get_component_iface(accessible_);
  if (component == nullptr) return box;
  GError* error = nullptr;
  AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
  drop(error);
  if (rect != nullptr) {
    box = {rect->x, rect->y, rect->width, rect->height};
    g_free(rect);
  }
  g_object_unref(component);
  return box;
}

namespace {

bool has_state(AtspiAccessible* accessible, AtspiStateType state) {
  if (accessible == nullptr) return false;
  // Only the states are cached (see ensure_atspi); this read is fresh.
  atspi_accessible_clear_cache(accessible);
  AtspiStateSet* set = atspi_accessible_get_state_set(accessible);
  if (set == nullptr) return false;
  bool out = atspi_state_set_contains(set, state);
  g_object_unref(set);
  return out;
}

AtspiRole role_of(AtspiAccessible* accessible) {
  GError* error = nullptr;
  AtspiRole role = atspi_accessible_get_role(accessible, &error);
  drop(error);
  return role;
}

// Rows of these are not walked: a list of 10,000 items would take minutes.
bool holds_rows(AtspiRole role) {
  return role == ATSPI_ROLE_TABLE || role == ATSPI_ROLE_TREE_TABLE || role == ATSPI_ROLE_TREE ||
         role == ATSPI_ROLE_TREE_ITEM || role == ATSPI_ROLE_TABLE_CELL;
}

// Each child of node in order, until visit answers true.
bool each_child(AtspiAccessible* node, const std::function<bool(AtspiAccessible*)>& visit) {
  GError* error = nullptr;
  gint count = atspi_accessible_get_child_count(node, &error);
  drop(error);
  for (gint i = 0; i < count; ++i) {
    error = nullptr;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &error);
    drop(error);
    if (child == nullptr) continue;
    const bool stop = visit(child);
    g_object_unref(child);
    if (stop) return true;
  }
  return false;
}

// Depth first over showing accessibles; visit answers true to stop.
bool walk(AtspiAccessible* node, const std::function<bool(AtspiAccessible*)>& visit) {
  return each_child(node, [&](AtspiAccessible* child) {
    if (!has_state(child, ATSPI_STATE_SHOWING)) return false;
    return visit(child) || (!holds_rows(role_of(child)) && walk(child, visit));
  });
}

}  // namespace

bool Node::showing() const { return has_state(accessible_, ATSPI_STATE_SHOWING); }
bool Node::sensitive() const { return has_state(accessible_, ATSPI_STATE_SENSITIVE); }
bool Node::focused() const { return has_state(accessible_, ATSPI_STATE_FOCUSED); }
bool Node::checked() const { return has_state(accessible_, ATSPI_STATE_CHECKED); }
bool Node::selected() const { return has_state(accessible_, ATSPI_STATE_SELECTED); }
bool Node::editable() const { return has_state(accessible_, ATSPI_STATE_EDITABLE); }
bool Node::focusable() const { return has_state(accessible_, ATSPI_STATE_FOCUSABLE); }
bool Node::selectable_text() const { return has_state(accessible_, ATSPI_STATE_SELECTABLE_TEXT); }

bool Node::has_text_selection() const {
  if (accessible_ == nullptr) return false;
  AtspiText* text = atspi_accessible_get_text_iface(accessible_);
  if (text == nullptr) return false;
  GError* error = nullptr;
  gint n = atspi_text_get_n_selections(text, &error);
  drop(error);
  bool selected = false;
  for (gint i = 0; i < n && !selected; ++i) {
    error = nullptr;
    AtspiRange* range = atspi_text_get_selection(text, i, &error);
    drop(error);
    if (range != nullptr) {
      selected = range->end_offset > range->start_offset;
      g_free(range);
    }
  }
  g_object_unref(text);
  return selected;
}

namespace {

std::string describe(const Node& node) {
  std::string id = node.id();
  return "'" + (id.empty() ? node.name() : id) + "' (" + node.role() + ")";
}

bool usable(const Node& node, const char* what) {
  if (!node) {
    ADD_FAILURE() << what << " on nothing";
    return false;
  }
  if (!node.showing()) {
    ADD_FAILURE() << what << " on " << describe(node) << ", which is not showing";
    return false;
  }
  if (!node.sensitive()) {
    ADD_FAILURE() << what << " on " << describe(node) << ", which is insensitive";
    return false;
  }
  return true;
}

}  // namespace

bool Node::click() const {
  if (!usable(*this, "click")) return false;
  Box box = extents();
  if (box.width <= 0 || box.height <= 0) {
    ADD_FAILURE() << "click on " << describe(*this) << ", which has no extents";
    return false;
  }
  gui::xt_click_at(box.x + box.width / 2, box.y + box.height / 2);
  return true;
}

bool Node::press() const {
  if (!usable(*this, "press")) return false;
  AtspiAction* action = atspi_accessible_get_action_iface(accessible_);
  if (action == nullptr) return click();
  GError* error = nullptr;
  gint count = atspi_action_get_n_actions(action, &error);
  drop(error);
  gint chosen = -1;
  for (const char* wanted : {"click", "activate", "toggle", "press"}) {
    for (gint i = 0; i < count && chosen < 0; ++i) {
      error = nullptr;
      if (take(atspi_action_get_action_name(action, i, &error)) == wanted) chosen = i;
      drop(error);
    }
  }
  bool done = false;
  if (chosen >= 0) {
    error = nullptr;
    done = atspi_action_do_action(action, chosen, &error);
    if (error != nullptr) ADD_FAILURE() << "press on " << describe(*this) << ": " << error->message;
    drop(error);
  }
  g_object_unref(action);
  return chosen >= 0 ? done : click();
}

bool Node::focus(ms timeout) const {
  if (!usable(*this, "focus")) return false;
  if (focused()) return true;
  AtspiComponent* component = atspi_accessible_get_component_iface(accessible_);
  if (component == nullptr) {
    ADD_FAILURE() << describe(*this) << " cannot take the focus";
    return false;
  }
  GError* error = nullptr;
  atspi_component_grab_focus(component, &error);
  drop(error);
  g_object_unref(component);
  if (wait_until([&] { return focused(); }, timeout)) return true;
  ADD_FAILURE() << describe(*this) << " did not take the focus";
  return false;
}

int Node::rows() const {
  if (accessible_ == nullptr) return 0;
  AtspiTable* table = atspi_accessible_get_table_iface(accessible_);
  if (table == nullptr) return 0;
  GError* error = nullptr;
  gint rows = atspi_table_get_n_rows(table, &error);
  drop(error);
  g_object_unref(table);
  return rows;
}

std::string Node::cell(int row, int column) const {
  if (accessible_ == nullptr) return {};
  AtspiTable* table = atspi_accessible_get_table_iface(accessible_);
  if (table == nullptr) return {};
  GError* error = nullptr;
  AtspiAccessible* cell = atspi_table_get_accessible_at(table, row, column, &error);
  drop(error);
  g_object_unref(table);
  if (cell == nullptr) return {};
  std::string out = Node(cell).text();
  g_object_unref(cell);
  return out;
}

bool Node::select(const std::string& name) const {
  if (!usable(*this, "select")) return false;
  AtspiSelection* selection = atspi_accessible_get_selection_iface(accessible_);
  if (selection == nullptr) {
    ADD_FAILURE() << describe(*this) << " offers no selection";
    return false;
  }
  // A combo box lists its items in a menu, its one child.
  std::vector<Node> items = children();
  if (items.size() == 1 && items[0].role() == "menu") items = items[0].children();
  bool done = false;
  std::string names;
  for (size_t i = 0; i < items.size() && !done; ++i) {
    if (items[i].name() != name) {
      names += " '" + items[i].name() + "'";
      continue;
    }
    GError* error = nullptr;
    done = atspi_selection_select_child(selection, static_cast<gint>(i), &error);
    drop(error);
  }
  g_object_unref(selection);
  if (!done) ADD_FAILURE() << "no item '" << name << "' to select in " << describe(*this) << "; it has" << names;
  return done;
}

std::vector<Node> Node::children() const {
  std::vector<Node> out;
  if (accessible_ != nullptr) each_child(accessible_, [&](AtspiAccessible* child) {
    out.emplace_back(child);
    return false;
  });
  return out;
}

Node Node::find_if(const std::function<bool(const Node&)>& pred) const {
  Node found;
  if (accessible_ == nullptr) return found;
  walk(accessible_, [&](AtspiAccessible* a) {
    Node candidate(a);
    if (!pred(candidate)) return false;
    found = candidate;
    return true;
  });
  return found;
}

// ---- the app's X side -----------------------------------------------------------

struct App::X {
  gui::RootWatch watch;

  Display* d() const { return watch.display(); }
  Window root() const { return DefaultRootWindow(d()); }
  Atom atom(const char* name) const { return XInternAtom(d(), name, False); }

  std::vector<Window> clients() const {
    std::vector<Window> out;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d(), root(), atom("_NET_CLIENT_LIST"), 0, 4096, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
      auto* windows = reinterpret_cast<unsigned long*>(data);
      out.assign(windows, windows + count);
      XFree(data);
    }
    return out;
  }

  Window client_of(pid_t pid, const std::string& title) {
    for (Window w : clients())
      if (watch.pid(w) == pid && watch.title(w) == title && viewable(w)) return w;
    return 0;
  }

  bool viewable(Window w) const {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(d(), w, &attributes) && attributes.map_state == IsViewable;
  }

  std::vector<Atom> net_state(Window w) const {
    std::vector<Atom> out;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d(), w, atom("_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
      auto* atoms = reinterpret_cast<unsigned long*>(data);
      out.assign(atoms, atoms + count);
      XFree(data);
    }
    return out;
  }

  void root_message(Window w, const char* type, std::vector<long> data) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = atom(type);
    event.xclient.format = 32;
    for (size_t i = 0; i < data.size() && i < 5; ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(d(), root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(d());
  }

  // Whether the X input focus is in a window of process pid (GTK focuses a
  // child of its toplevel; the toplevel carries the process id).
  bool has_input_focus(pid_t pid) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d(), &focus, &revert);
    for (Window current = focus; current != 0 && current != PointerRoot;) {
      if (watch.pid(current) == pid) return true;
      Window root_return, parent;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(d(), current, &root_return, &parent, &children, &count)) return false;
      if (children != nullptr) XFree(children);
      if (current == root_return) return false;
      current = parent;
    }
    return false;
  }

  // Keys go to the X focus: with two apps on the screen, ours must have it
  // (its main window or one of its dialogs). Asked as a pager would, which
  // window managers grant without the checks an application's request meets.
  void ensure_input_focus(pid_t pid, Window w) {
    if (w == 0 || pid <= 0 || has_input_focus(pid)) return;
    root_message(w, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
    if (!wait_until([&] { return has_input_focus(pid); }, 3s)) ADD_FAILURE() << "the app's window did not get the focus";
  }

  // The frame the window manager put around w (w itself when unmanaged).
  Window frame_of(Window w) const {
    Window current = w;
    for (;;) {
      Window root_return, parent;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(d(), current, &root_return, &parent, &children, &count)) return w;
      if (children != nullptr) XFree(children);
      if (parent == root_return || parent == 0) return current;
      current = parent;
    }
  }
};

// ---- the app --------------------------------------------------------------------

namespace {

bool has_name(const std::vector<std::string>& names, const std::string& entry) {
  std::string name = entry.substr(0, entry.find('='));
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

App::App(Journey& journey, AppOptions options) : journey_(journey), options_(std::move(options)) {
  if (options_.exe.empty()) options_.exe = bundle_dir() / "zenquil";
  if (options_.home.empty()) options_.home = journey_.fresh_dir(options_.name + ".home");
  if (options_.data_home.empty()) options_.data_home = journey_.fresh_dir(options_.name + ".data");
  if (options_.runtime_dir.empty()) {
    options_.runtime_dir = journey_.fresh_dir(options_.name + ".runtime");
    chmod(options_.runtime_dir.c_str(), 0700);
  }

  // The environment: the wrapper's, without the driver's own switches and
  // what the options set or remove.
  std::vector<std::string> set{"HOME=" + options_.home.string(), "XDG_DATA_HOME=" + options_.data_home.string(),
                               "XDG_RUNTIME_DIR=" + options_.runtime_dir.string()};
  if (options_.dark) set.push_back("GTK_THEME=Adwaita:dark");
  for (const std::string& e : options_.env) set.push_back(e);
  std::vector<std::string> removed = options_.unset;
  removed.push_back("NO_AT_BRIDGE");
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
  for (int n = 2; fs::exists(stderr_path_); ++n)
    stderr_path_ = journey_.artefacts() / (options_.name + "." + std::to_string(n) + ".stderr");
  int err = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (err < 0) {
    ADD_FAILURE() << "cannot write " << stderr_path_;
    return;
  }

  x_ = std::make_unique<X>();
  std::vector<std::string> argv{options_.exe.string()};
  argv.insert(argv.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> args, envp;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(err);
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
    if (gui::XWindow m = x_->watch.wait_map(20ms)) maps.emplace(m, std::chrono::steady_clock::now());
    window_ = x_->client_of(pid_, options_.title);
  }
  if (window_ == 0) {
    ADD_FAILURE() << "no \"" << options_.title << "\" window from " << options_.exe << " in "
                  << options_.timeout.count() << " ms; its stderr:\n"
                  << read_stderr();
    return;
  }
  auto mapped = maps.find(x_->frame_of(window_));
  auto at = mapped != maps.end() ? mapped->second : std::chrono::steady_clock::now();
  first_map_ms_ = std::chrono::duration<double, std::milli>(at - start).count();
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
    ADD_FAILURE() << "the app's accessible application did not appear on the desktop; its stderr:\n"
                  << read_stderr();
    return;
  }
  ready_ = true;
}

App::~App() {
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
  const double step = std::max(40, pane.extents().height / 2);
  for (const Node& bar : pane.children()) {
    if (bar.role() != "scroll bar" || !bar.showing() || bar.extents().height <= bar.extents().width) continue;
    AtspiValue* value = atspi_accessible_get_value_iface(bar.raw());
    if (value == nullptr) continue;
    GError* error = nullptr;
    const double start = atspi_value_get_current_value(value, &error);
    drop(error);
    error = nullptr;
    const double top = atspi_value_get_maximum_value(value, &error);
    drop(error);
    auto go = [&](double to) {
      GError* e = nullptr;
      atspi_value_set_current_value(value, to, &e);
      drop(e);
      return wait_until([&] { return node.showing(); }, 150ms, 15ms);
    };
    bool shown = false;
    for (double at = start + step; !shown && at < top + step; at += step) shown = go(std::min(at, top));
    for (double at = start - step; !shown && at > -step; at -= step) shown = go(std::max(at, 0.0));
    g_object_unref(value);
    return shown;
  }
  return false;
}

}  // namespace

Node App::try_find(const std::string& id, ms timeout) const {
  Node found;
  if (!application_) return found;
  wait_until(
      [&] {
        found = application_.find_if([&](const Node& n) { return n.id() == id; });
        if (found) return true;
        // A person scrolls to what lies below the fold.
        Node hidden, pane;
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
      std::string id = n.id();
      if (!id.empty()) ids.push_back(id);
      return false;
    });
  return ids;
}

Node App::find(const std::string& id, ms timeout) const {
  Node found = try_find(id, timeout);
  if (!found) {
    std::string ids;
    for (const std::string& s : showing_ids()) ids += " " + s;
    ADD_FAILURE() << "no showing '" << id << "' after " << timeout.count() << " ms; showing:" << ids;
  }
  return found;
}

bool App::wait_gone(const std::string& id, ms timeout) const {
  return wait_until(
      [&] { return !application_ || !application_.find_if([&](const Node& n) { return n.id() == id; }); }, timeout,
      25ms);
}

Node App::try_find_role(const std::string& role, const std::string& name, ms timeout) const {
  Node found;
  if (!application_) return found;
  wait_until(
      [&] {
        found = application_.find_if([&](const Node& n) { return n.role() == role && (name.empty() || n.name() == name); });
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
    if (static_cast<unsigned char>(*p) >= 0x80) wait_until([] { return false; }, 40ms, 20ms);
    p = next;
  }
  XSync(gui::xdisplay(), False);
}

bool App::type_into(const std::string& id, const std::string& text) const {
  Node node = find(id);
  if (x_) x_->ensure_input_focus(pid_, window_);
  if (!node || !node.focus()) return false;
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
  wait_until([&] {
    now = focused();
    return bool(now);
  }, 1s);
  for (int i = 0; i < max; ++i) {
    if (now && now.id() == id) return true;
    seen += " " + (now ? describe(now) : std::string("nothing"));
    if (backwards) key(XK_Tab, {XK_Shift_L});
    else key(XK_Tab);
    // The app moves the focus in its own time: wait for the move.
    Node before = now;
    wait_until([&] {
      now = focused();
      return now && now.raw() != before.raw();
    }, 1s);
  }
  ADD_FAILURE() << "Tab did not reach '" << id << "' in " << max << " presses; it went:" << seen;
  return false;
}

bool App::minimised() const {
  if (window_ == 0) return false;
  std::vector<Atom> state = x_->net_state(window_);
  return std::find(state.begin(), state.end(), x_->atom("_NET_WM_STATE_HIDDEN")) != state.end() ||
         !x_->viewable(window_);
}

bool App::minimise() {
  if (window_ == 0) return false;
  XIconifyWindow(x_->d(), window_, DefaultScreen(x_->d()));
  XFlush(x_->d());
  if (!wait_until([&] { return minimised(); }, 5s)) {
    ADD_FAILURE() << "the window manager did not minimise the window";
    return false;
  }
  // Until the app itself has seen the change, a quick activate() could undo
  // it unseen: wait for its window to report the iconified state.
  if (application_) {
    wait_until([&] {
      for (const Node& top : application_.children())
        if (has_state(top.raw(), ATSPI_STATE_ICONIFIED)) return true;
      return false;
    }, 5s);
  }
  return true;
}

bool App::activate() {
  if (window_ == 0) return false;
  // Source 2: a pager, which window managers obey without focus-stealing checks.
  x_->root_message(window_, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
  if (wait_until([&] { return x_->viewable(window_) && !minimised(); }, 5s)) return true;
  ADD_FAILURE() << "the window did not come back";
  return false;
}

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
  if (wait_until([&] { return size() == std::make_pair(width, height); }, 5s)) return true;
  auto [w, h] = size();
  ADD_FAILURE() << "the window is " << w << "x" << h << ", not " << width << "x" << height;
  return false;
}

Picture App::capture() const {
  if (window_ == 0) return {};
  Window frame = x_->frame_of(window_);
  XWindowAttributes attributes{};
  XGetWindowAttributes(x_->d(), frame, &attributes);
  Picture screen = grab_screen();
  int x = std::max(0, attributes.x), y = std::max(0, attributes.y);
  int w = std::min(attributes.width, screen.width() - x), h = std::min(attributes.height, screen.height() - y);
  if (!screen || w <= 0 || h <= 0) return {};
  return Picture(gdk_pixbuf_new_subpixbuf(screen.pixbuf(), x, y, w, h));
}

std::optional<int> App::wait_exit(ms timeout) {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  bool done = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout, 10ms);
  if (!done) return std::nullopt;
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
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  application_ = Node();
}

// ---- outside the app --------------------------------------------------------------

std::string clipboard_text(const std::string& selection, ms timeout) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    ADD_FAILURE() << "cannot open the display for the clipboard";
    return {};
  }
  Atom which = XInternAtom(d, selection.c_str(), False);
  std::string out;
  if (XGetSelectionOwner(d, which) != None) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom property = XInternAtom(d, "QV_E2E_SELECTION", False);
    XConvertSelection(d, which, utf8, property, w, CurrentTime);
    XFlush(d);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      XEvent event;
      if (XCheckTypedWindowEvent(d, w, SelectionNotify, &event)) {
        if (event.xselection.property != None) {
          Atom type;
          int format;
          unsigned long count, after;
          unsigned char* data = nullptr;
          if (XGetWindowProperty(d, w, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count, &after,
                                 &data) == Success &&
              data != nullptr) {
            if (type == utf8 || type == XA_STRING) out.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
          }
        }
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "the " << selection << " owner did not answer";
        break;
      }
      // The owner may be the driver itself (set_clipboard_text): serve it.
      gui::pump();
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      poll(&fd, 1, 5);
    }
    XDestroyWindow(d, w);
  }
  XCloseDisplay(d);
  return out;
}

std::string telemetry_test_key() {
  std::string body = "qvl_pk_test_self_" + std::string(43, 'C');
  return body + quorvel::QuorvelCredential::crc32Base62(body);
}

void set_clipboard_text(const std::string& text, const std::string& selection) {
  GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern(selection.c_str(), FALSE));
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  gui::pump();
}

Node file_dialog(const App& app, ms timeout) { return app.find_role("file chooser", {}, timeout); }

bool choose_file(const App& app, const std::string& path, ms timeout) {
  Node dialog = file_dialog(app, timeout);
  if (!dialog) return false;
  // The dialog takes the focus when it maps; the location field follows Ctrl+L.
  auto editable_focus = [&] {
    Node f = app.focused();
    return f && f.editable() && (f.role() == "text" || f.role() == "entry");
  };
  wait_until([&] { return dialog.find_if([](const Node& n) { return n.focused(); }) || editable_focus(); }, timeout);
  app.key(XK_l, {XK_Control_L});
  if (!wait_until(editable_focus, timeout)) {
    ADD_FAILURE() << "the file dialog's location field did not take the focus";
    return false;
  }
  app.key(XK_a, {XK_Control_L});
  app.type(path);
  // The field completes as it is typed; the exact text must stand before Enter.
  Node field = app.focused();
  if (!wait_until([&] { return field.text() == path; }, 3s)) {
    ADD_FAILURE() << "the location field holds '" << field.text() << "', not '" << path << "'";
    return false;
  }
  app.key(XK_Return);
  return true;
}

Node replace_button(const App& app, ms timeout) {
  Node found;
  wait_until(
      [&] {
        found = app.application().find_if(
            [](const Node& n) { return n.role() == "push button" && (n.name() == "Replace" || n.name() == "_Replace"); });
        return bool(found);
      },
      timeout, 25ms);
  return found;
}

}  // namespace e2e
