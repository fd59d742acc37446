// Private files: a bounded reader of regular files and the one writer of files
// that hold secrets. A read never follows a final link, never waits on a FIFO
// and never takes more than its cap; a write lands whole or not at all, with
// mode 0600, and survives a power cut once it returned success. Depends on
// nothing but POSIX and the wiping buffer, so other libraries can share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "keys/secure.h"

namespace vault_core::files {

// Reads the whole regular file at `path` into `out` (O_NOFOLLOW, O_NONBLOCK,
// fstat). Errors: ENOENT and the open's other errors, EINVAL for anything but
// a regular file, EFBIG for more than `max_bytes`, the read's errors.
std::error_code read_regular(const std::string& path, size_t max_bytes, keys::SecretBytes& out);

// Writes `bytes` as the file at `path`: a new file beside it (O_CREAT|O_EXCL|
// O_NOFOLLOW, mode 0600), every byte, fsync, rename over `path`, fsync of the
// folder. On any failure the old file stays as it was and the new one is gone.
std::error_code write_private(const std::string& path, std::span<const uint8_t> bytes);

// Creates `path` empty with mode 0600 unless something is there already, so a
// database opened on it next takes that mode (and so do its journal files).
std::error_code create_private(const std::string& path);

// Creates the folder and its missing parents with mode 0700; an existing folder keeps its mode.
std::error_code make_private_dir(const std::string& path);

// The steps of write_private, for tests that make one of them fail.
enum class WriteStep : uint8_t { Create, Write, Sync, Rename, SyncFolder };
// Every later write_private fails at `step` with `err` (0: no failure), as if the system had.
void fail_writes_at(WriteStep step, int err);

}  // namespace vault_core::files
