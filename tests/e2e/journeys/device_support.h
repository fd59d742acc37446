// What the remembered-device journeys share: a local vault made on disk
// before the app starts (so the app opens at unlock), the way into home, and
// the keyring's entry as another program reads it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "e2e/driver.h"
#include "gui_harness/harness.h"
#include "vault_fixture.h"

namespace e2e_device {

using namespace std::chrono_literals;

inline constexpr const char* kPassword = "lantern ferry 42";

// The vault folder the app uses by default for these data folders.
inline e2e::fs::path vault_folder(const e2e::fs::path& data_home) { return data_home / "quorvel-vault"; }

// A local vault of one item in the default folder of `data_home`.
inline bool make_local_vault(const e2e::fs::path& data_home) {
  return vault_core::bench::build_local_vault(vault_folder(data_home), 1, kPassword).has_value();
}

// Options whose data folder already holds a local vault of one item (empty
// data_home when making it failed, with a test failure).
inline e2e::AppOptions options_with_vault(e2e::Journey& journey) {
  e2e::AppOptions options;
  options.data_home = journey.fresh_dir("app.data");
  if (!make_local_vault(options.data_home)) {
    ADD_FAILURE() << "could not make the local vault";
    options.data_home.clear();
  }
  return options;
}

// The unlock page, the password confirmed with Enter, and home.
inline bool unlock_to_home(e2e::App& app) {
  if (!app.find("page.unlock", 20s)) return false;
  if (!app.type_into("unlock.password", kPassword)) return false;
  app.key(XK_Return);
  return static_cast<bool>(app.find("page.home", 20s));
}

// Turns the mouse wheel over `page` until `target` shows (GTK reports a widget
// scrolled out of its viewport as not showing); fails the test if it never does.
inline e2e::Node scroll_to(const e2e::App& app, const std::string& page, const std::string& target) {
  e2e::Node found = app.try_find(target, 500ms);
  e2e::Box box = app.find(page).extents();
  for (int turn = 0; !found && turn < 40; ++turn) {
    gui::xt_click_at(box.x + box.width / 2, box.y + box.height / 2, 5);
    found = app.try_find(target, 100ms);
  }
  if (!found) return app.find(target);
  return found;
}

// `secret-tool lookup service quorvel_vault username <folder>`, its output
// without a trailing line break; nullopt when it fails.
inline std::optional<std::string> keyring_lookup(const std::string& folder) {
  std::string command = "secret-tool lookup service quorvel_vault username '" + folder + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  int status = ::pclose(pipe);
  if (status != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace e2e_device
