// A private folder for one harness process: <memory-backed tmp>/qv-fuzz-<tag>-<pid>,
// removed at exit. A crash skips exit handlers, so folders of this tag whose
// process is gone (and that belong to this user) are removed first.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/bytes.h"

namespace qv_fuzz {

inline std::string private_folder(const std::string& tag) {
  namespace fs = std::filesystem;
  const fs::path base = access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
  const std::string prefix = "qv-fuzz-" + tag + "-";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string pid = name.substr(prefix.size());
    struct stat st {};
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || fs::exists("/proc/" + pid) ||
        lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
      continue;
    fs::remove_all(entry.path(), ec);
  }
  static std::string folder;
  folder = (base / (prefix + std::to_string(getpid()))).string();
  if (mkdir(folder.c_str(), 0700) != 0) fault("cannot make the harness's folder");
  std::atexit([] {
    std::error_code e;
    std::filesystem::remove_all(folder, e);
  });
  return folder;
}

}  // namespace qv_fuzz
