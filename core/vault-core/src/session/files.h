// Paths of the vault folder.
#pragma once

#include <string>

namespace vault_core::session {

std::string join(const std::string& folder, const char* name);

}  // namespace vault_core::session
