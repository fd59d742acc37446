// Small steps that several journeys share, on top of the driver.
#pragma once

#include <string>

#include "e2e/driver.h"
#include "local_vault.h"

namespace e2e::steps {

// The node once its text is `want` (or the timeout has passed; the caller
// checks the text).
inline Node wait_text(const App& app, const std::string& id, const std::string& want, ms timeout = 20s) {
  Node node = app.find(id, timeout);
  wait_until([&] { return node.text() == want; }, timeout);
  return node;
}

// From the unlock page of a vault that local_vault made, to home.
inline bool unlock_to_home(App& app) {
  if (!app.find("page.unlock", 20s)) return false;
  if (!app.type_into("unlock.password", local_vault::kPassword)) return false;
  if (!app.press("unlock.unlock")) return false;
  return bool(app.find("page.home", 30s));
}

}  // namespace e2e::steps
