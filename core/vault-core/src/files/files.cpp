#include "files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/fd.h"

namespace vault_core::files {

namespace {

using sys::Fd;

std::error_code sys_error(int err) { return {err, std::generic_category()}; }
std::error_code last_error() { return sys_error(errno != 0 ? errno : EIO); }

}  // namespace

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
  const WriteResult written = write_private_file(path, bytes);
  return written ? sys_error(written.err) : std::error_code();
}

}  // namespace vault_core::files
