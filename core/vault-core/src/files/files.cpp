#include "files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "keys/keys.h"
#include "sys/fd.h"

namespace vault_core::files {

namespace {

using sys::Fd;

std::error_code sys_error(int err) { return {err, std::generic_category()}; }
std::error_code last_error() { return sys_error(errno != 0 ? errno : EIO); }

std::atomic<int> g_fail_step{-1};
std::atomic<int> g_fail_err{0};

// The injected failure of `step`, if a test asked for one.
int injected(WriteStep step) {
  return g_fail_step.load() == static_cast<int>(step) ? g_fail_err.load() : 0;
}

std::error_code write_all(int fd, std::span<const uint8_t> bytes) {
  if (int err = injected(WriteStep::Write)) return sys_error(err);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (w == 0) return sys_error(EIO);
    done += static_cast<size_t>(w);
  }
  return {};
}

std::error_code sync_folder(const std::string& folder) {
  if (int err = injected(WriteStep::SyncFolder)) return sys_error(err);
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return last_error();
  // Some file systems cannot sync a folder; the rename is then as durable as they allow.
  if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != EROFS) return last_error();
  return {};
}

}  // namespace

void fail_writes_at(WriteStep step, int err) {
  g_fail_step = err == 0 ? -1 : static_cast<int>(step);
  g_fail_err = err;
}

std::error_code read_regular(const std::string& path, size_t max_bytes, keys::SecretBytes& out) {
  out.clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) return last_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return sys_error(EINVAL);
  // Files under /proc report size 0, so the size is a hint and the cap is checked while reading.
  size_t want = static_cast<uint64_t>(st.st_size) < max_bytes ? static_cast<size_t>(st.st_size) : max_bytes;
  keys::SecretBytes buf(want + 1 > 4096 ? want + 1 : 4096);
  size_t got = 0;
  for (;;) {
    if (got == buf.size()) {
      if (got > max_bytes) return sys_error(EFBIG);
      size_t grown = buf.size() * 2;
      if (grown > max_bytes + 1) grown = max_bytes + 1;
      buf.resize(grown);
    }
    ssize_t r = ::read(fd.get(), buf.data() + got, buf.size() - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  if (got > max_bytes) return sys_error(EFBIG);
  buf.resize(got);
  out = std::move(buf);
  return {};
}

std::error_code write_private(const std::string& path, std::span<const uint8_t> bytes) {
  const std::filesystem::path target(path);
  std::string folder = target.parent_path().string();
  if (folder.empty()) folder = ".";
  uint8_t rnd[8];
  if (!keys::fill_random(rnd, sizeof rnd)) return sys_error(EAGAIN);
  const std::string tmp = path + "." + keys::hex(rnd) + ".tmp";

  if (int err = injected(WriteStep::Create)) return sys_error(err);
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return last_error();
  auto fail = [&tmp](std::error_code ec) {
    ::unlink(tmp.c_str());
    return ec;
  };
  // The umask may have narrowed the mode; nothing may have widened it.
  if (::fchmod(fd.get(), 0600) != 0) return fail(last_error());
  if (auto ec = write_all(fd.get(), bytes)) return fail(ec);
  if (int err = injected(WriteStep::Sync)) return fail(sys_error(err));
  if (::fsync(fd.get()) != 0) return fail(last_error());
  if (fd.close() != 0) return fail(last_error());
  if (int err = injected(WriteStep::Rename)) return fail(sys_error(err));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(last_error());
  return sync_folder(folder);
}

std::error_code create_private(const std::string& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return errno == EEXIST ? std::error_code() : last_error();
  if (::fchmod(fd.get(), 0600) != 0) return last_error();
  return {};
}

std::error_code make_private_dir(const std::string& path) {
  std::filesystem::path p(path);
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) return {};
  if (p.has_parent_path() && p.parent_path() != p) {
    if (auto parent = make_private_dir(p.parent_path().string())) return parent;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  if (!std::filesystem::is_directory(p, ec)) return sys_error(ENOTDIR);
  return {};
}

}  // namespace vault_core::files
