#include "import/fs.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace mordrel::import::fs {

using vault_core::error::Result;
using vault_core::error::VaultError;
using vault_core::keys::SecretBytes;

namespace {

constexpr int kAlways = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
constexpr size_t kScratch = 256 * 1024;

// Cleared once the kernel reports that it has no openat2.
std::atomic<bool> g_have_openat2{true};

int openat2_call(int dir, const std::string& path, int flags, uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = resolve;
  for (int attempt = 0;; ++attempt) {
    long r = syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
    // EAGAIN: the kernel could not rule out a racing rename; it asks for a retry.
    if (r < 0 && (errno == EAGAIN || errno == EINTR) && attempt < 8) continue;
    return static_cast<int>(r);
  }
}

bool valid_component(std::string_view c) { return !c.empty() && c != "." && c != ".."; }

Fd open_components(int dir, std::string_view rel, int flags) {
  if (rel == ".") return Fd(::openat(dir, ".", flags | O_NOFOLLOW));
  Fd cur;
  int base = dir;
  size_t start = 0;
  while (true) {
    size_t slash = rel.find('/', start);
    std::string comp(rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (!valid_component(comp)) {
      errno = EINVAL;
      return Fd();
    }
    if (slash == std::string_view::npos) return Fd(::openat(base, comp.c_str(), flags | O_NOFOLLOW));
    Fd next(::openat(base, comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return Fd();
    struct stat st;
    if (::fstat(next.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return Fd();
    }
    cur = std::move(next);
    base = cur.get();
    start = slash + 1;
  }
}

// Reads until n bytes or end of file; the count read, or -1.
int64_t read_upto(int fd, uint8_t* p, uint64_t n) {
  uint64_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<uint64_t>(r);
  }
  return static_cast<int64_t>(got);
}

}  // namespace

Fd open_beneath(int dir, std::string_view rel, int flags, Resolver how) {
  flags |= kAlways;
  if (how != Resolver::Components && (how == Resolver::Openat2 || g_have_openat2.load())) {
    int fd = openat2_call(dir, std::string(rel), flags, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
    if (fd >= 0 || how == Resolver::Openat2) return Fd(fd);
    // ENOSYS: an old kernel; EPERM: a sandbox that filters the call. Either way the
    // per-component walk gives the same guarantee.
    if (errno == ENOSYS) g_have_openat2.store(false);
    if (errno != ENOSYS && errno != EPERM) return Fd();
  }
  return open_components(dir, rel, flags);
}

Presence probe_beneath(int dir, std::string_view rel) {
  if (g_have_openat2.load()) {
    int fd = openat2_call(dir, std::string(rel), O_PATH | O_CLOEXEC, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
    if (fd >= 0) {
      ::close(fd);
      return Presence::Present;
    }
    // EXDEV: the path leads out of the root (or through an absolute link); it is
    // not looked up there.
    if (errno == EXDEV) return Presence::Outside;
    if (errno != ENOSYS && errno != EPERM) return Presence::Absent;
    if (errno == ENOSYS) g_have_openat2.store(false);
  }
  struct stat st;
  return ::fstatat(dir, std::string(rel).c_str(), &st, 0) == 0 ? Presence::Present : Presence::Absent;
}

Result<Loaded> load_file(int root, std::string_view rel, uint64_t keep_limit, bool hash, SecretBytes& scratch,
                         Resolver how) {
  Fd fd = open_beneath(root, rel, O_RDONLY, how);
  if (!fd) return VaultError::Temporary;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return VaultError::Temporary;
  const auto size = static_cast<uint64_t>(st.st_size);

  Loaded out;
  if (size <= keep_limit) {
    // One spare byte shows a file that grew after fstat.
    out.bytes.resize(static_cast<size_t>(size) + 1);
    int64_t got = read_upto(fd.get(), out.bytes.data(), size + 1);
    if (got < 0 || static_cast<uint64_t>(got) != size) {
      out.bytes.clear();
      return VaultError::Temporary;
    }
    out.bytes.resize(static_cast<size_t>(size));
    if (hash) crypto_hash_sha256(out.digest.data(), out.bytes.data(), out.bytes.size());
    return out;
  }

  out.oversize = true;
  if (!hash) return out;
  if (scratch.size() < kScratch) scratch.resize(kScratch);
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  uint64_t total = 0;
  bool failed = false;
  while (total <= size) {
    // Never more than one byte past the size fstat gave, so a growing file ends the read.
    uint64_t want = std::min<uint64_t>(scratch.size(), size + 1 - total);
    int64_t got = read_upto(fd.get(), scratch.data(), want);
    if (got < 0) {
      failed = true;
      break;
    }
    if (got == 0) break;
    crypto_hash_sha256_update(&state, scratch.data(), static_cast<unsigned long long>(got));
    total += static_cast<uint64_t>(got);
  }
  vault_core::keys::wipe(scratch.data(), scratch.size());
  crypto_hash_sha256_final(&state, out.digest.data());
  vault_core::keys::wipe(&state, sizeof state);
  if (failed || total != size) return VaultError::Temporary;
  return out;
}

}  // namespace mordrel::import::fs
