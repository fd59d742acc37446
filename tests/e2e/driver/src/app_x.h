// The app's X side: its windows as the window manager lists them, watched
// through the harness's root watch.
#pragma once

#include "e2e/driver.h"
#include "gui_harness/harness.h"
// X headers after GoogleTest's: their macros would break it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace e2e {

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
    if (!wait_until([&] { return has_input_focus(pid); }, 3s))
      ADD_FAILURE() << "the app's window did not get the focus";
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

}  // namespace e2e
