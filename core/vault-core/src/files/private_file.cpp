#include "files/private_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "sys/fd.h"

namespace vault_core::files {

namespace {

using sys::Fd;

int last_errno() { return errno != 0 ? errno : EIO; }
std::error_code sys_error(int err) { return {err, std::generic_category()}; }

std::atomic<int> g_fail_step{-1};
std::atomic<int> g_fail_err{0};

// The injected failure of `step`, if a test asked for one.
int injected(WriteStep step) { return g_fail_step.load() == static_cast<int>(step) ? g_fail_err.load() : 0; }

// Runs one step unless a test injected its failure: 0, or the errno it failed with.
template <class Op>
int run_step(WriteStep step, Op op) {
  if (int err = injected(step)) return err;
  return op() ? 0 : last_errno();
}

// 16 lower-case hex digits from the system's random source: the new file's name beside the target.
int random_suffix(std::string& out) {
  uint8_t rnd[8];
  size_t got = 0;
  while (got < sizeof rnd) {
    ssize_t r = ::getrandom(rnd + got, sizeof rnd - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r < 0 ? last_errno() : EIO;
    got += static_cast<size_t>(r);
  }
  static constexpr char digits[] = "0123456789abcdef";
  for (uint8_t b : rnd) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return 0;
}

int write_all(int fd, std::span<const uint8_t> bytes) {
  if (int err = injected(WriteStep::Write)) return err;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return last_errno();
    }
    if (w == 0) return EIO;
    done += static_cast<size_t>(w);
  }
  return 0;
}

int sync_folder(const std::string& folder) {
  if (int err = injected(WriteStep::SyncFolder)) return err;
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return last_errno();
  // Some file systems cannot sync a folder; the rename is then as durable as they allow.
  if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != EROFS) return last_errno();
  return 0;
}

}  // namespace

void fail_writes_at(WriteStep step, int err) {
  g_fail_step = err == 0 ? -1 : static_cast<int>(step);
  g_fail_err = err;
}

WriteResult write_private_file(const std::string& path, std::span<const uint8_t> bytes, ModeFailure mode_failure) {
  const std::filesystem::path target(path);
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
  std::string tmp = path + ".";
  int rnd = injected(WriteStep::Random);
  if (rnd == 0) rnd = random_suffix(tmp);
  if (rnd != 0) return {rnd, WriteStep::Random};
  tmp += ".tmp";

  if (int err = injected(WriteStep::Create)) return {err, WriteStep::Create};
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return {last_errno(), WriteStep::Create};
  auto fail = [&tmp](WriteStep step, int err) {
    ::unlink(tmp.c_str());
    return WriteResult{err, step};
  };
  // The umask may have narrowed the mode; nothing may have widened it.
  const int fdn = fd.get();
  if (int err = run_step(WriteStep::Mode, [fdn] { return ::fchmod(fdn, 0600) == 0; });
      err != 0 && mode_failure == ModeFailure::Fails)
    return fail(WriteStep::Mode, err);
  if (int err = write_all(fdn, bytes)) return fail(WriteStep::Write, err);
  if (int err = run_step(WriteStep::Sync, [fdn] { return ::fsync(fdn) == 0; })) return fail(WriteStep::Sync, err);
  if (int err = run_step(WriteStep::Close, [&fd] { return fd.close() == 0; })) return fail(WriteStep::Close, err);
  if (int err = run_step(WriteStep::Rename, [&] { return ::rename(tmp.c_str(), path.c_str()) == 0; }))
    return fail(WriteStep::Rename, err);
  if (int err = sync_folder(folder)) return {err, WriteStep::SyncFolder};
  return {};
}

std::error_code create_private(const std::string& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return errno == EEXIST ? std::error_code() : sys_error(last_errno());
  if (::fchmod(fd.get(), 0600) != 0) return sys_error(last_errno());
  return {};
}

std::error_code make_private_dir(const std::string& path) {
  std::filesystem::path p(path);
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) return {};
  if (p.has_parent_path() && p.parent_path() != p) {
    if (auto parent = make_private_dir(p.parent_path().string())) return parent;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return sys_error(last_errno());
  if (!std::filesystem::is_directory(p, ec)) return sys_error(ENOTDIR);
  return {};
}

}  // namespace vault_core::files
