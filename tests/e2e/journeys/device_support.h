// What the remembered-device journeys share: a local vault made on disk
// before the app starts (so the app opens at unlock), scrolling to a line at
// the foot of a page, and the keyring's entry as another program reads it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "e2e/driver.h"
#include "gui_harness/harness.h"
#include "local_vault.h"
#include "steps.h"

namespace e2e_device {

using namespace std::chrono_literals;

// The vault folder the app uses by default for these data folders.
inline e2e::fs::path vault_folder(const e2e::fs::path& data_home) { return e2e::local_vault::folder_for(data_home); }

// Options whose data folder already holds a local vault (empty data_home,
// with a test failure, when making it failed).
inline e2e::AppOptions options_with_vault(e2e::Journey& journey) {
  e2e::AppOptions options;
  options.data_home = journey.fresh_dir("app.data");
  std::string failed = e2e::local_vault::create(vault_folder(options.data_home), {});
  if (!failed.empty()) {
    ADD_FAILURE() << "could not make the local vault: " << failed;
    options.data_home.clear();
  }
  return options;
}

using e2e::local_vault::unlock_to_home;

using e2e::steps::scroll_to;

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
