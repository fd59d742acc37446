// Steps of the import folder page that the telemetry and interruption
// journeys share: the folder chosen in GTK's own dialog, and the page
// scrolled so that its Import button is on screen.
#pragma once

#include <atspi/atspi.h>

#include <filesystem>
#include <string>

#include "e2e/driver.h"
#include "steps.h"

namespace e2e::import_steps {

using steps::choose_folder;

// The end (or the top) of a scrolling page in view, as dragging its scroll
// bar does.
inline bool scroll_page(const App& app, const std::string& page, bool toEnd) {
  Node root = app.find(page);
  bool moved = false;
  for (const Node& child : root.children()) {
    if (child.role() != "scroll bar" || !child.showing()) continue;
    AtspiValue* value = atspi_accessible_get_value_iface(child.raw());
    if (value == nullptr) continue;
    GError* error = nullptr;
    double to = toEnd ? atspi_value_get_maximum_value(value, &error) : atspi_value_get_minimum_value(value, &error);
    if (error == nullptr) moved = atspi_value_set_current_value(value, to, &error);
    if (error != nullptr) g_error_free(error);
    g_object_unref(value);
  }
  return moved;
}

// From home: the import page, the folder chosen, its preview shown and the
// Import button in view and enabled (options set in between by the caller
// are up to it).
inline bool open_import(const App& app, const std::filesystem::path& folder) {
  if (!app.press("home.import") || !app.find("page.import") || !app.press("import.choose")) return false;
  if (!choose_folder(app, folder.string())) return false;
  if (!wait_until([&] { return app.text("import.folder") == folder.string(); }, 20s)) {
    ADD_FAILURE() << "the import page shows '" << app.text("import.folder") << "'";
    return false;
  }
  return bool(app.find("import.summary", 60s));
}

// The Import button, scrolled into view once it is enabled.
inline Node import_button(const App& app, ms timeout = 60s) {
  Node run;
  wait_until(
      [&] {
        scroll_page(app, "page.import", true);
        run = app.try_find("import.run");
        return run && run.sensitive();
      },
      timeout, 50ms);
  if (!run) ADD_FAILURE() << "no enabled Import button";
  return run;
}

// After Import: the result's title ("Imported. Created …"), scrolled into view.
inline Node import_result(const App& app, ms timeout = 60s) {
  Node title;
  wait_until(
      [&] {
        scroll_page(app, "page.import", true);
        return bool(title = app.try_find("import.resultTitle"));
      },
      timeout, 100ms);
  if (!title) ADD_FAILURE() << "no import result after " << timeout.count() << " ms";
  return title;
}

}  // namespace e2e::import_steps
