// Outside the app: the clipboard as another client, the file chooser and the replace question.
#include "e2e/driver.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <poll.h>
// X headers after GoogleTest's: their macros would break it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "gui_harness/harness.h"
#include "identity/identity.h"

namespace e2e {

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
        found = app.application().find_if([](const Node& n) {
          return n.role() == "push button" && (n.name() == "Replace" || n.name() == "_Replace");
        });
        return bool(found);
      },
      timeout, 25ms);
  return found;
}

}  // namespace e2e
