#include "files/files.h"

namespace vault_core::files {

namespace {

std::error_code sys_error(int err) { return {err, std::generic_category()}; }

}  // namespace

std::error_code read_regular(const std::string& path, size_t max_bytes, keys::SecretBytes& out) {
  return read_regular_file(path, max_bytes, out);
}

std::error_code write_private(const std::string& path, std::span<const uint8_t> bytes) {
  const WriteResult written = write_private_file(path, bytes);
  return written ? sys_error(written.err) : std::error_code();
}

}  // namespace vault_core::files
