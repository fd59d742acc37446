// The private writer and private folders, on POSIX alone, so that the UI can
// take them (the vault_files library) without the rest of the core. A write
// lands whole or not at all, with mode 0600, and survives a power cut once it
// returned success.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <system_error>

namespace vault_core::files {

// The steps of write_private_file, in order.
enum class WriteStep : uint8_t { Random, Create, Mode, Write, Sync, Close, Rename, SyncFolder };

// What a write came to: err is 0 once the file landed, else the errno of the step that failed.
struct WriteResult {
  int err = 0;
  WriteStep step = WriteStep::Create;
  // True on failure, as a std::error_code is.
  explicit operator bool() const noexcept { return err != 0; }
};

// Whether a file system that keeps no modes (a FAT stick refuses the chmod) still takes the file.
enum class ModeFailure : uint8_t { Fails, Ignored };

// Writes `bytes` as the file at `path`: a new file beside it (O_CREAT|O_EXCL|
// O_NOFOLLOW, mode 0600), every byte, fsync, rename over `path`, fsync of the
// folder. On any failure the old file stays as it was and the new one is gone.
WriteResult write_private_file(const std::string& path, std::span<const uint8_t> bytes,
                               ModeFailure mode_failure = ModeFailure::Fails);

// Creates `path` empty with mode 0600 unless something is there already, so a
// database opened on it next takes that mode (and so do its journal files).
std::error_code create_private(const std::string& path);

// Creates the folder and its missing parents with mode 0700; an existing folder keeps its mode.
std::error_code make_private_dir(const std::string& path);

// Every later write_private_file fails at `step` with `err` (0: no failure), as if the system had;
// for tests that make one of the steps fail.
void fail_writes_at(WriteStep step, int err);

}  // namespace vault_core::files
