// Private files: a bounded reader of regular files and the one writer of files
// that hold secrets. A read never follows a final link, never waits on a FIFO
// and never takes more than its cap; a write lands whole or not at all, with
// mode 0600, and survives a power cut once it returned success. The reader,
// the writer and the private folders (regular_file.h, private_file.h) depend
// on nothing but POSIX, so other libraries share them; here the reader fills
// the core's wiping buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "files/private_file.h"
#include "files/regular_file.h"
#include "keys/secure.h"

namespace vault_core::files {

// Reads the whole regular file at `path` into `out` (O_NOFOLLOW, O_NONBLOCK,
// fstat). Errors: ENOENT and the open's other errors, EISDIR for a folder,
// EINVAL for anything else but a regular file, EFBIG for more than
// `max_bytes`, the read's errors.
std::error_code read_regular(const std::string& path, size_t max_bytes, keys::SecretBytes& out);

// write_private_file as the core's errors see it: the failed step's errno.
std::error_code write_private(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace vault_core::files
