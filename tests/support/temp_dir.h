// Fresh private folders for tests and benchmarks: <base>/<tag>-XXXXXX, the base
// being TMPDIR (or /tmp) unless the caller names one.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace qv_test {

// Makes the folder (mode 0700) and returns its path; throws when it cannot.
inline std::filesystem::path make_temp_dir(std::string_view tag,
                                           const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
  std::string pattern = (base / (std::string(tag) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder like " + pattern);
  return pattern;
}

// A fresh folder, removed with everything in it when the owner goes.
struct TempDir {
  explicit TempDir(std::string_view tag = "qv-test",
                   const std::filesystem::path& base = std::filesystem::temp_directory_path())
      : path(make_temp_dir(tag, base)) {}
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::filesystem::path path;
};

}  // namespace qv_test
