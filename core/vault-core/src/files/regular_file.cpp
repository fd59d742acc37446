#include "files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vault_core::files {

namespace {
std::error_code sys_error(int err) { return {err, std::generic_category()}; }
std::error_code last_error() { return sys_error(errno != 0 ? errno : EIO); }
}  // namespace

std::error_code RegularFile::open(const std::string& path, FinalLink link) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (link == FinalLink::Refuse ? O_NOFOLLOW : 0);
  fd_ = ::open(path.c_str(), flags);
  if (fd_ < 0) return last_error();
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return sys_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return sys_error(EINVAL);
  size_ = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  return {};
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code RegularFile::read_some(void* into, size_t n, size_t& got) {
  for (;;) {
    ssize_t r = ::read(fd_, into, n);
    if (r >= 0) {
      got = static_cast<size_t>(r);
      return {};
    }
    if (errno != EINTR) return last_error();
  }
}

std::string read_failure_text(std::error_code ec, std::string_view limit) {
  if (ec == std::errc::is_a_directory) return "it is a folder";
  if (ec == std::errc::invalid_argument) return "not a regular file";
  if (ec == std::errc::file_too_large) return "larger than " + std::string(limit);
  return ec.message();
}

}  // namespace vault_core::files
