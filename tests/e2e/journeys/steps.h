// Small steps that several journeys share, on top of the driver.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "e2e/driver.h"
#include "gui_harness/harness.h"

namespace e2e::steps {

// The node once its text is `want` (or the timeout has passed; the caller
// checks the text).
inline Node wait_text(const App& app, const std::string& id, const std::string& want, ms timeout = 20s) {
  Node node = app.find(id, timeout);
  wait_until([&] { return node.text() == want; }, timeout);
  return node;
}

// A window height that leaves the desktop's 1000 px room for the frame.
inline constexpr int kTallWindow = 940;

// Wheel clicks (button 5 down, 4 up) over the page's left margin, where no
// combo box takes them for a change of choice. Not presses to the app.
inline void wheel(const App& app, const std::string& page, unsigned button, int clicks) {
  for (int i = 0; i < clicks; ++i) {
    Box b = app.find(page).placed();
    gui::xt_move(b.x + 8, b.y + b.height / 2);
    gui::xt_button(button, true);
    gui::xt_button(button, false);
    wait_until([] { return false; }, 30ms);
  }
}

// The widget once it shows, its page scrolled with the wheel (down, then up)
// as a person brings it into view. Unless required, an empty Node when it
// never shows.
inline Node scroll_to(const App& app, const std::string& page, const std::string& id, bool required = true) {
  for (unsigned button : {5u, 4u}) {
    for (int i = 0; i < 30; ++i) {
      if (Node n = app.try_find(id)) return n;
      wheel(app, page, button, 1);
    }
  }
  return required ? app.find(id, 0ms) : app.try_find(id);
}

// Whether one of the app's popups lists as many rows as names, the first of
// them one of the names.
inline bool popup_lists(const App& app, const std::set<std::string>& names) {
  for (const Node& top : app.application().children()) {
    if (top.role() != "window" || !top.showing()) continue;
    Node list = top.find_if([](const Node& n) { return n.role() == "table" || n.role() == "tree table"; });
    if (list && list.rows() == static_cast<int>(names.size()) && names.count(list.cell(0)) == 1) return true;
  }
  return false;
}

// GTK's folder dialog opens on its recent files, where a typed folder is
// neither entered nor chosen; from a place in the sidebar it is. The location
// field completes a folder's name with "/", so the path is typed with it, and
// Enter chooses the folder. The field reads a typed folder in the background
// and an Enter before it has is lost, so Enter waits until the field lists the
// folder's subfolders (the folder needs one).
inline bool choose_folder(const App& app, const std::string& folder) {
  std::set<std::string> subfolders;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (entry.is_directory() && name[0] != '.') subfolders.insert(name + "/");
  }
  if (subfolders.empty()) {
    ADD_FAILURE() << folder << " has no subfolder, so nothing shows when the folder dialog has read it";
    return false;
  }
  Node dialog = file_dialog(app);
  if (!dialog) return false;
  Node home = dialog.find_if([](const Node& n) { return n.role() == "label" && n.text() == "Home"; });
  if (!home || !home.click()) return false;
  // The sidebar may keep the focus a moment after the click and take Ctrl+L
  // for itself; a second Ctrl+L in the field would hide it again. So Ctrl+L
  // until the location field has the focus, then the path typed there.
  auto typing = [&] {
    Node f = app.focused();
    return f && f.editable() && f.role() == "text";
  };
  for (int i = 0; i < 5 && !typing(); ++i) {
    app.key(XK_l, {XK_Control_L});
    wait_until(typing, 1s);
  }
  Node field = app.focused();
  const std::string path = folder + "/";
  app.key(XK_a, {XK_Control_L});
  app.type(path);
  if (!typing() || !wait_until([&] { return field.text() == path; }, 3s)) {
    ADD_FAILURE() << "the folder dialog's location field holds '" << field.text() << "', not '" << path << "'";
    return false;
  }
  if (!wait_until([&] { return popup_lists(app, subfolders); }, 10s)) {
    ADD_FAILURE() << "the folder dialog's location field never listed the subfolders of " << folder;
    return false;
  }
  app.key(XK_Return);
  if (wait_until([&] { return !dialog.showing(); }, 5s)) return true;
  ADD_FAILURE() << "the folder dialog stayed open";
  return false;
}

}  // namespace e2e::steps
