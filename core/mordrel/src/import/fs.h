// File access of the folder import. Every open is relative to the root's
// descriptor and refuses symbolic links on the whole path, so an entry swapped
// for a link after the walk looked at it is never followed; opens never block
// (a FIFO put in place of a file is refused, not waited on).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "error/error.h"
#include "keys/secure.h"
#include "sys/fd.h"

namespace mordrel::import::fs {

using vault_core::sys::Fd;

// How a path beneath the root is resolved: openat2 with the kernel's own
// checks, or one openat per component with O_NOFOLLOW (for kernels without
// openat2). Auto tries the first and falls back to the second.
enum class Resolver : uint8_t { Auto, Openat2, Components };

// Opens rel ("/"-separated, no empty, "." or ".." components; "." alone is dir
// itself) beneath dir, with O_CLOEXEC|O_NOCTTY|O_NONBLOCK added to flags and no
// symbolic link followed anywhere on the path. An invalid fd with errno set on failure.
Fd open_beneath(int dir, std::string_view rel, int flags, Resolver how = Resolver::Auto);

// Whether rel names something beneath dir, following links that stay beneath it.
enum class Presence : uint8_t { Present, Absent, Outside };
Presence probe_beneath(int dir, std::string_view rel);

using Digest = std::array<uint8_t, 32>;

struct Loaded {
  bool oversize = false;                // larger than the keep limit: its bytes were not kept
  vault_core::keys::SecretBytes bytes;  // all of the file's bytes, unless oversize
  Digest digest{};                      // SHA-256 of the file, when asked for
};

// Reads the regular file rel beneath root: whole when its size is at most
// keep_limit, otherwise not at all, or streamed through SHA-256 when hash is set.
// Not a regular file, an open or read failure, or a size that changes while it
// is read: Temporary. scratch is the streaming buffer, reused between calls.
vault_core::error::Result<Loaded> load_file(int root, std::string_view rel, uint64_t keep_limit, bool hash,
                                            vault_core::keys::SecretBytes& scratch, Resolver how = Resolver::Auto);

}  // namespace mordrel::import::fs
