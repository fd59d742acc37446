// The local vaults the journeys start from. make_e2e_vaults (a ctest fixture
// that runs before them) builds each once per run into build/e2e-fixtures/;
// a journey copies one into the app's default vault folder before it starts
// the app, which then opens at unlock with the folder prefilled.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

namespace e2e::vaults {

namespace fs = std::filesystem;

// Both vaults unlock with this password alone (local vaults need no code).
inline constexpr const char* kPassword = "fixture password 10k";

// The core benchmarks' fixture: item i is the login "Service account <i>",
// listed in creation order.
inline constexpr const char* kLarge = "vault-10000";
inline constexpr size_t kLargeItems = 10000;
// Three of the same logins, for journeys that need a few earlier items.
inline constexpr const char* kSmall = "vault-3";
inline constexpr size_t kSmallItems = 3;

inline fs::path fixtures_dir() { return QV_E2E_FIXTURES_DIR; }

// The folder the app opens by default under this XDG_DATA_HOME.
inline fs::path app_vault_dir(const fs::path& data_home) { return data_home / "quorvel-vault"; }

// Copies the named fixture to the app's default folder under data_home.
inline bool install(const std::string& name, const fs::path& data_home) {
  std::error_code ec;
  const fs::path from = fixtures_dir() / name;
  if (!fs::exists(from / "vault.db", ec)) return false;
  const fs::path to = app_vault_dir(data_home);
  fs::remove_all(to, ec);
  fs::create_directories(to.parent_path(), ec);
  fs::copy(from, to, fs::copy_options::recursive, ec);
  return !ec;
}

}  // namespace e2e::vaults
