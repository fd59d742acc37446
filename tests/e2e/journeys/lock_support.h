// A lock as a person makes one: the window minimised, then brought back at
// the unlock page. A minimised window shows nothing to AT-SPI, so the wait
// for the lock looks for the unlock page among all accessibles, shown or not;
// bringing the window back before the app has locked would race its lock.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "e2e/driver.h"

namespace e2e_lock {

using namespace std::chrono_literals;

// Whether an accessible with this id exists under `node`, showing or not
// (tables and trees are not walked: their rows carry no ids).
inline bool exists(const e2e::Node& node, const std::string& id) {
  if (node.id() == id) return true;
  const std::string role = node.role();
  if (role == "table" || role == "tree table" || role == "tree") return false;
  for (const e2e::Node& child : node.children()) {
    if (exists(child, id)) return true;
  }
  return false;
}

inline bool lock(e2e::App& app) {
  if (!app.minimise()) return false;
  if (!e2e::wait_until([&] { return exists(app.application(), "page.unlock"); }, 10s, 50ms)) {
    ADD_FAILURE() << "the app did not lock while minimised";
    return false;
  }
  return app.activate() && app.find("page.unlock", 10s);
}

}  // namespace e2e_lock
