// Nodes: accessibles of the app under test, read fresh, and the input sent to them.
#include "e2e/driver.h"

#include <atspi/atspi.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include "driver_parts.h"
#include "gui_harness/harness.h"
// X headers after GoogleTest's: their macros would break it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace e2e {

// Wraps one accessible in a counted reference, reads its properties over AT-SPI on each call and
// sends it input. An empty Node is valid: its getters answer with empty values, and its actions
// record a failure and return false. Searches go through walk(), which enters showing children
// only and stays out of tables and trees. Mouse input passes from usable() to placed(), which
// waits for a steady position that belongs to the app, and then to the harness; press() and
// focus() prefer the accessibility interfaces.
Node::Node(AtspiAccessible* accessible) : accessible_(accessible) {
  if (accessible_ != nullptr) g_object_ref(accessible_);
}

Node::~Node() {
  if (accessible_ != nullptr) g_object_unref(accessible_);
}

Node::Node(const Node& other) : Node(other.accessible_) {}

// Copies share one accessible, but each holds its own reference: the new one is taken and the old
// one given up, so every later destructor releases exactly one.
Node& Node::operator=(const Node& other) {
  if (this != &other) {
    if (other.accessible_ != nullptr) g_object_ref(other.accessible_);
    if (accessible_ != nullptr) g_object_unref(accessible_);
    accessible_ = other.accessible_;
  }
  return *this;
}

// A failed call reads as an empty string, just like an accessible without an id. Callers that poll
// simply ask again.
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
  // Accessibles without a text interface are read by their name, so a caller can compare the text
  // of either kind in the same way.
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
  // Screen coordinates, the same that placed() tests against the root window and click() sends to
  // the pointer.
  AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
  drop(error);
  if (rect != nullptr) {
    box = {rect->x, rect->y, rect->width, rect->height};
    g_free(rect);
  }
  g_object_unref(component);
  return box;
}

bool has_state(AtspiAccessible* accessible, AtspiStateType state) {
  // Null answers false, which makes showing(), sensitive() and the other state checks false on an
  // empty Node.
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
  // The count is read once, while the app may change its children during the loop; an index that
  // no longer yields a child is skipped below.
  gint count = atspi_accessible_get_child_count(node, &error);
  drop(error);
  for (gint i = 0; i < count; ++i) {
    // GLib requires the error pointer to be null before each call, so it is cleared again for
    // every child.
    error = nullptr;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &error);
    drop(error);
    if (child == nullptr) continue;
    const bool stop = visit(child);
    // The reference ends with the visit, so a visitor that wants to keep the child has to wrap it
    // in a Node.
    g_object_unref(child);
    if (stop) return true;
  }
  return false;
}

// Depth first over showing accessibles; visit answers true to stop.
bool walk(AtspiAccessible* node, const std::function<bool(AtspiAccessible*)>& visit) {
  // The starting node itself is not visited. A child that is not showing cuts off its whole
  // subtree, and a parent is visited before its children, so the first match is the outermost on
  // its branch. Containers of rows are visited, but not entered.
  return each_child(node, [&](AtspiAccessible* child) {
    if (!has_state(child, ATSPI_STATE_SHOWING)) return false;
    return visit(child) || (!holds_rows(role_of(child)) && walk(child, visit));
  });
}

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
      // An empty range is not a selection: offsets 5 to 5 leave this false, 5 to 8 make it true.
      selected = range->end_offset > range->start_offset;
      g_free(range);
    }
  }
  g_object_unref(text);
  return selected;
}

std::string describe(const Node& node) {
  std::string id = node.id();
  return "'" + (id.empty() ? node.name() : id) + "' (" + node.role() + ")";
}

namespace {

// Checks what every input needs and records the reason when it is not met; what names the action
// in the message. The order matters, as an empty node has no states to ask for.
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

namespace {

// Returns the process id a window names for itself, or 0 when it names none.
long window_pid(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    // Xlib delivers 32-bit property items as an array of long, even where long has 64 bits, so the
    // value must be read as unsigned long.
    if (count == 1) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

// Whether a press at the root point (x, y) would reach a viewable window of
// process pid: the deepest window there, as the server sees it now, is
// viewable, and the first of it and its ancestors that names a process names
// pid.
bool lands_in(pid_t pid, int x, int y) {
  Display* d = gui::xdisplay();
  GdkDisplay* display = gdk_display_get_default();
  // A window can be destroyed between two of the requests below. The trap collects the resulting X
  // error, which GDK would otherwise treat as fatal.
  gdk_x11_display_error_trap_push(display);
  const Window root = DefaultRootWindow(d);
  Window deepest = root;
  for (;;) {
    int cx = 0, cy = 0;
    Window child = 0;
    // Each round asks which child of the current window holds the point and goes down into it,
    // from the root through a frame and a toplevel to the innermost window. Child 0 means there is
    // nothing deeper.
    if (!XTranslateCoordinates(d, root, deepest, x, y, &cx, &cy, &child) || child == 0) break;
    deepest = child;
  }
  XWindowAttributes attributes{};
  // If deepest is still the root, no window lies at the point and a press would miss the app.
  bool ok = deepest != root && XGetWindowAttributes(d, deepest, &attributes) && attributes.map_state == IsViewable;
  for (Window current = deepest; ok && current != root;) {
    // GTK may put child windows without a process id inside its toplevel, so the search climbs
    // until a window names one. That first owner decides: another process's window lying on top
    // makes the answer false.
    if (long owner = window_pid(d, current)) {
      ok = owner == pid;
      break;
    }
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, current, &root_return, &parent, &children, &count)) ok = false;
    if (children != nullptr) XFree(children);
    current = parent;
  }
  // The pop comes first in the expression, so the trap is removed even when ok is already false.
  // Any error caught on the way also makes the answer false.
  return gdk_x11_display_error_trap_pop(display) == 0 && ok;
}

}  // namespace

Box Node::placed(ms timeout) const {
  // The app lays out and maps in its own time: the extents must have stood
  // still over two reads and their centre land in a viewable window of the app.
  GError* error = nullptr;
  // Stays the same for the life of the accessible, so it is read once, ahead of the polling.
  const pid_t pid = accessible_ ? static_cast<pid_t>(atspi_accessible_get_process_id(accessible_, &error)) : 0;
  drop(error);
  // No real box has a width of -1, so the first read never counts as still and at least two equal
  // reads are needed.
  Box box, last{-1, -1, -1, -1};
  const bool ok = accessible_ != nullptr && wait_until(
                                                [&] {
                                                  box = extents();
                                                  const bool still = box.x == last.x && box.y == last.y &&
                                                                     box.width == last.width &&
                                                                     box.height == last.height;
                                                  last = box;
                                                  XSync(gui::xdisplay(), False);
                                                  // Tests the centre, the very point click() uses: a
                                                  // box at 100,40 of 80x30 is tested at 140,55.
                                                  return still && box.width > 0 && box.height > 0 &&
                                                         lands_in(pid, box.x + box.width / 2, box.y + box.height / 2);
                                                },
                                                timeout, 20ms);
  if (ok) return box;
  ADD_FAILURE() << (accessible_ ? describe(*this) : std::string("nothing"))
                << " has no place in a viewable window of the app (" << box.width << "x" << box.height << " at "
                << box.x << "," << box.y << ")";
  return {};
}

bool Node::click() const {
  if (!usable(*this, "click")) return false;
  const Box box = placed();
  // placed() can wait a while, and in that time the widget may have been hidden or made
  // insensitive, so it is checked again right before the click. After a timeout the box is empty
  // and the failure already recorded.
  if (box.width <= 0 || !usable(*this, "click")) return false;
  gui::xt_click_at(box.x + box.width / 2, box.y + box.height / 2);
  return true;
}

bool Node::press() const {
  if (!usable(*this, "press")) return false;
  AtspiAction* action = atspi_accessible_get_action_iface(accessible_);
  // Without an action interface the press is made with the mouse instead.
  if (action == nullptr) return click();
  GError* error = nullptr;
  gint count = atspi_action_get_n_actions(action, &error);
  drop(error);
  gint chosen = -1;
  // The order of the names is the order of preference, not the app's own order: with the actions
  // "activate" and "click", index 1 is chosen. The test on chosen in the inner loop keeps later
  // names from replacing a match.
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
  // The mouse is used only when no listed action exists. An action that was tried and failed is
  // not followed by a click, which could press the widget twice.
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
  // The result of the call is not used; the focused state polled for below decides whether it
  // worked.
  atspi_component_grab_focus(component, &error);
  drop(error);
  g_object_unref(component);
  if (wait_until([&] { return focused(); }, timeout)) return true;
  ADD_FAILURE() << describe(*this) << " did not take the focus";
  return false;
}

// Asks the table interface for the count, so no row has to be visited. Zero means an empty table,
// no table at all or a failed call.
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

// Row and column count from 0. An empty string can mean an empty cell as well as one that does not
// exist.
std::string Node::cell(int row, int column) const {
  if (accessible_ == nullptr) return {};
  AtspiTable* table = atspi_accessible_get_table_iface(accessible_);
  if (table == nullptr) return {};
  GError* error = nullptr;
  AtspiAccessible* cell = atspi_table_get_accessible_at(table, row, column, &error);
  drop(error);
  g_object_unref(table);
  if (cell == nullptr) return {};
  // The temporary Node holds its own reference while the text is read, so the one returned by the
  // table is still released below.
  std::string out = Node(cell).text();
  g_object_unref(cell);
  return out;
}

// Selects the first item whose name matches exactly; on a miss, the names passed over are listed
// in the failure.
bool Node::select(const std::string& name) const {
  if (!usable(*this, "select")) return false;
  AtspiSelection* selection = atspi_accessible_get_selection_iface(accessible_);
  if (selection == nullptr) {
    ADD_FAILURE() << describe(*this) << " offers no selection";
    return false;
  }
  // A combo box lists its items in a menu, its one child.
  std::vector<Node> items = children();
  // The new list is complete before it replaces items, so reading from items[0] here is sound.
  if (items.size() == 1 && items[0].role() == "menu") items = items[0].children();
  bool done = false;
  std::string names;
  for (size_t i = 0; i < items.size() && !done; ++i) {
    if (items[i].name() != name) {
      names += " '" + items[i].name() + "'";
      continue;
    }
    GError* error = nullptr;
    // The item's place in the list is the index passed on, so the list must keep the order of the
    // children and must not be filtered.
    done = atspi_selection_select_child(selection, static_cast<gint>(i), &error);
    drop(error);
  }
  g_object_unref(selection);
  if (!done) ADD_FAILURE() << "no item '" << name << "' to select in " << describe(*this) << "; it has" << names;
  return done;
}

// Direct children only, whether they are showing or not, and also those of tables and trees.
// Callers check showing() themselves where it matters.
std::vector<Node> Node::children() const {
  std::vector<Node> out;
  if (accessible_ != nullptr)
    each_child(accessible_, [&](AtspiAccessible* child) {
      out.emplace_back(child);
      return false;
    });
  return out;
}

// Returns the first descendant in walk order that satisfies pred, never this node itself, and an
// empty Node when there is none. pred runs on each node passed, so a predicate that always answers
// false can be used to collect them.
Node Node::find_if(const std::function<bool(const Node&)>& pred) const {
  Node found;
  if (accessible_ == nullptr) return found;
  walk(accessible_, [&](AtspiAccessible* a) {
    Node candidate(a);
    if (!pred(candidate)) return false;
    // The Node copy holds a reference of its own, which keeps the match alive after the walk
    // releases the child.
    found = candidate;
    return true;
  });
  return found;
}

}  // namespace e2e
