/*
 * Builds the default vault path from environment variables and tests the disk for the database
 * under that same path.
 */
#include "vault_folder/vault_folder.h"

#include <sys/stat.h>

#include <cstdlib>

namespace zenquil {

std::string defaultVaultDirectory() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && *data != '\0') return std::string(data) + "/quorvel-vault";
  return std::string(home != nullptr ? home : ".") + "/.local/share/quorvel-vault";
}

bool vaultExistsOnDisk() {
  struct stat st {};
  // Links are followed and the file is not opened; a failed stat reads as "no vault".
  return ::stat((defaultVaultDirectory() + "/vault.db").c_str(), &st) == 0;
}

}  // namespace zenquil
