// The bounded reader of regular files, on POSIX alone (the vault_files
// library), so that the UI reads its own files the way the core does. A read
// never waits on a FIFO, never takes more than its cap and fills the caller's
// buffer type, so a wiping buffer keeps no stray copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace vault_core::files {

// Whether a link as the path's last component is followed (links before it always are).
enum class FinalLink : uint8_t { Refuse, Follow };

// An open regular file (O_NONBLOCK, checked by fstat), for read_regular_file.
class RegularFile {
 public:
  // Errors: ENOENT and the open's other errors (ELOOP for a refused link),
  // EISDIR for a folder, EINVAL for anything else that is not a regular file.
  std::error_code open(const std::string& path, FinalLink link);
  ~RegularFile();
  RegularFile() = default;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  // What fstat reported; a file under /proc reports 0, so this is only a hint.
  size_t size_hint() const { return size_; }
  // Reads up to n bytes (0 at the end), retrying on EINTR.
  std::error_code read_some(void* into, size_t n, size_t& got);

 private:
  int fd_ = -1;
  size_t size_ = 0;
};

// Reads the whole regular file at `path` into `out` (any buffer with clear,
// resize, data and size that can be moved into), refusing more than
// `max_bytes` with EFBIG; the open's errors as RegularFile::open says. `out`
// is empty after a failure.
template <class Buffer>
std::error_code read_regular_file(const std::string& path, size_t max_bytes, Buffer& out,
                                  FinalLink link = FinalLink::Refuse) {
  out.clear();
  RegularFile file;
  if (std::error_code ec = file.open(path, link)) return ec;
  if (file.size_hint() > max_bytes) return std::make_error_code(std::errc::file_too_large);
  // The cap is checked while reading too: the file may grow, and a size of 0 may be a lie (/proc).
  size_t want = file.size_hint();
  Buffer buf;
  buf.resize(want + 1 > 4096 ? want + 1 : 4096);
  size_t got = 0;
  for (;;) {
    if (got == buf.size()) {
      if (got > max_bytes) return std::make_error_code(std::errc::file_too_large);
      size_t grown = buf.size() * 2;
      buf.resize(grown > max_bytes + 1 ? max_bytes + 1 : grown);
    }
    size_t n = 0;
    if (std::error_code ec = file.read_some(buf.data() + got, buf.size() - got, n)) return ec;
    if (n == 0) break;
    got += n;
  }
  if (got > max_bytes) return std::make_error_code(std::errc::file_too_large);
  buf.resize(got);
  out = std::move(buf);
  return {};
}

// The reason a person reads after "cannot read <path>: ": "it is a folder",
// "not a regular file", "larger than " + limit, or the system's text.
std::string read_failure_text(std::error_code ec, std::string_view limit);

}  // namespace vault_core::files
