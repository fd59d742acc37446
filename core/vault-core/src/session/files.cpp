#include "session/files.h"

#include <filesystem>

namespace vault_core::session {

std::string join(const std::string& folder, const char* name) {
  return (std::filesystem::path(folder) / name).string();
}

}  // namespace vault_core::session
