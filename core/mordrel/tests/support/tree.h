// Fixture trees for the folder-import tests: a fresh folder under /var/tmp (on
// disk), filled with files, directories, links and FIFOs, removed afterwards.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "keys/keys.h"
#include "support/temp_dir.h"

namespace mordrel_test {

inline std::string temp_base() {
  const char* env = std::getenv("QV_TEST_TMP");
  return env != nullptr && *env != '\0' ? env : "/var/tmp";
}

// Removes a tree through descriptors, so trees deeper than a path can name go too.
inline void remove_tree_at(int parent, const char* name) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    ::fchmod(fd, 0700);
    if (DIR* d = ::fdopendir(fd)) {
      while (dirent* e = ::readdir(d)) {
        std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
        if (::unlinkat(::dirfd(d), e->d_name, 0) != 0) remove_tree_at(::dirfd(d), e->d_name);
      }
      ::closedir(d);
    } else {
      ::close(fd);
    }
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

class TempDir {
 public:
  explicit TempDir(std::string_view tag = "mordrel") { path_ = qv_test::make_temp_dir(tag, temp_base()); }
  ~TempDir() { remove_tree_at(AT_FDCWD, path_.c_str()); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

  // Writes rel (parents created) with the given bytes.
  void file(std::string_view rel, std::string_view bytes) const {
    auto p = std::filesystem::path(path_) / std::string(rel);
    std::filesystem::create_directories(p.parent_path());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("open " + p.string());
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t r = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (r <= 0) throw std::runtime_error("write");
      done += static_cast<size_t>(r);
    }
    ::close(fd);
  }
  // A sparse file of the given size.
  void sparse(std::string_view rel, off_t size) const {
    file(rel, "");
    int fd = ::open((*this / rel).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, size) != 0) throw std::runtime_error("ftruncate");
    ::close(fd);
  }
  // levels nested directories named d, made through descriptors (no path length
  // limit); returns a descriptor of the innermost one.
  int deep(int levels) const {
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && fd >= 0; ++i) {
      if (::mkdirat(fd, "d", 0700) != 0) throw std::runtime_error("mkdirat");
      int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    if (fd < 0) throw std::runtime_error("deep");
    return fd;
  }
  void dir(std::string_view rel) const {
    std::filesystem::create_directories(std::filesystem::path(path_) / std::string(rel));
  }
  void link(std::string_view rel, std::string_view target) const {
    auto p = std::filesystem::path(path_) / std::string(rel);
    std::filesystem::create_directories(p.parent_path());
    if (::symlink(std::string(target).c_str(), p.c_str()) != 0) throw std::runtime_error("symlink");
  }
  void fifo(std::string_view rel) const {
    auto p = std::filesystem::path(path_) / std::string(rel);
    std::filesystem::create_directories(p.parent_path());
    if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  }

 private:
  std::string path_;
};

inline std::string sha256_hex(std::string_view bytes) {
  std::array<uint8_t, 32> d;
  crypto_hash_sha256(d.data(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return vault_core::keys::hex(d);
}

}  // namespace mordrel_test
