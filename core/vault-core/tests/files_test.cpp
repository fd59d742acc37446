// Private files: the bounded reader refuses what is not a small regular file
// without waiting on it, the writer replaces a file whole or not at all, and a
// vault's folder and files are private whatever the umask says.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "files/files.h"
#include "keys/keys.h"
#include "session/vault.h"
#include "support/vault_fixture.h"

using namespace vault_core;
using namespace vault_core::testing;
using error::VaultError;
using files::WriteStep;
namespace fs = std::filesystem;

namespace {

constexpr char kPassword[] = "seven quiet lanterns over the bay";

// Every write_private in the scope fails at `step`.
struct WriteFault {
  // The destructor disarms the fault by passing error 0. Because it also runs when an ASSERT
  // leaves the test early, a failed check cannot carry the fault into later tests.
  WriteFault(WriteStep step, int err) { files::fail_writes_at(step, err); }
  ~WriteFault() { files::fail_writes_at(WriteStep::Create, 0); }
};

// The mask belongs to the whole process, and reading it means setting it, so the constructor swaps
// in the new mask and keeps the returned one for the destructor to put back.
struct Umask {
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

// Counts direct entries only, without going into subfolders. A link counts as one entry, wherever
// it points.
size_t entries_in(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(Files, ReaderTakesOnlySmallRegularFiles) {
  TempDir dir;
  write_bytes(dir.path() / "small", bytes_of("0123456789"));
  // Nothing ever opens the other end, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  fs::create_symlink(dir.path() / "small", dir.path() / "link");
  fs::create_directory(dir.path() / "folder");

  // The cap is inclusive: the ten bytes of small pass with a cap of 10 and give EFBIG with 9. The
  // /proc case has content although its reported size is 0, so a reader that trusted that size
  // would return nothing.
  struct Case {
    const char* name;
    std::string path;
    size_t cap;
    int err;
  } cases[] = {
      {"regular file at its cap", dir.file("small"), 10, 0},
      {"regular file over its cap", dir.file("small"), 9, EFBIG},
      {"missing file", dir.file("absent"), 10, ENOENT},
      {"FIFO, which must not be waited on", dir.file("fifo"), 10, EINVAL},
      {"link, not followed", dir.file("link"), 10, ELOOP},
      {"folder", dir.file("folder"), 10, EISDIR},
      {"file of /proc that reports size 0", "/proc/self/stat", 1 << 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with three bytes in it, so that a refused read has to empty the buffer and not merely
    // leave it alone.
    keys::SecretBytes out(3);
    auto ec = files::read_regular(c.path, c.cap, out);
    EXPECT_EQ(ec.value(), c.err) << ec.message();
    if (c.err == 0) EXPECT_GT(out.size(), 0u);
    else EXPECT_EQ(out.size(), 0u);
  }
  keys::SecretBytes out;
  ASSERT_FALSE(files::read_regular(dir.file("small"), 10, out));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), "0123456789");
}

// Following a final link is the caller's choice; what it reaches is held to the same rules.
TEST(Files, ReaderFollowsAFinalLinkOnlyWhenAsked) {
  TempDir dir;
  write_bytes(dir.path() / "small", bytes_of("0123456789"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  fs::create_symlink(dir.path() / "small", dir.path() / "link");
  fs::create_symlink(dir.path() / "fifo", dir.path() / "to-fifo");
  // Reading /dev/zero never reaches an end. The expected EINVAL, where an oversized file gives
  // EFBIG, shows the device is refused for its type and not for its length.
  fs::create_symlink("/dev/zero", dir.path() / "to-zero");
  struct Case {
    const char* name;
    std::string path;
    files::FinalLink link;
    int err;
  } cases[] = {
      {"link refused", dir.file("link"), files::FinalLink::Refuse, ELOOP},
      {"link followed", dir.file("link"), files::FinalLink::Follow, 0},
      {"link to a FIFO", dir.file("to-fifo"), files::FinalLink::Follow, EINVAL},
      {"link to a device that never ends", dir.file("to-zero"), files::FinalLink::Follow, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old text must be gone in either outcome: replaced by the ten digits, not appended to, on
    // success, and cleared on failure.
    std::string out = "stale";
    auto ec = files::read_regular_file(c.path, 10, out, c.link);
    EXPECT_EQ(ec.value(), c.err) << ec.message();
    EXPECT_EQ(out, c.err == 0 ? "0123456789" : "");
  }
}

TEST(Files, FailedWriteLeavesTheOldFileByteForByte) {
  TempDir dir;
  const fs::path target = dir.path() / "private";
  write_bytes(target, bytes_of("old content"));
  ::chmod(target.c_str(), 0644);
  // The rounds share one folder and target, so a leftover or a change from one failing step would
  // also show up in the rounds after it.
  for (WriteStep step : {WriteStep::Random, WriteStep::Create, WriteStep::Mode, WriteStep::Write, WriteStep::Sync,
                         WriteStep::Close, WriteStep::Rename}) {
    SCOPED_TRACE(static_cast<int>(step));
    WriteFault fault(step, ENOSPC);
    auto ec = files::write_private(target.string(), bytes_of("new content that never lands"));
    EXPECT_EQ(ec.value(), ENOSPC);
    EXPECT_EQ(read_text(target), "old content");
    // The old file has a mode other than the 0600 a finished write gives, so tightening the target
    // before the rename would be caught here.
    EXPECT_EQ(file_mode(target), 0644u);
    EXPECT_EQ(entries_in(dir.path()), 1u);  // no new file left beside it
  }
  ASSERT_FALSE(files::write_private(target.string(), bytes_of("new")));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(file_mode(target), 0600u);
  EXPECT_EQ(entries_in(dir.path()), 1u);

  // A link at the target is replaced, never written through.
  write_bytes(dir.path() / "elsewhere", bytes_of("untouched"));
  // The name has to be free first, since create_symlink fails on an existing path.
  fs::remove(target);
  fs::create_symlink(dir.path() / "elsewhere", target);
  ASSERT_FALSE(files::write_private(target.string(), bytes_of("mine")));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read_text(dir.path() / "elsewhere"), "untouched");
}

class PrivateVaultFiles : public ::testing::Test {
 protected:
  static session::Config config(const fs::path& dir) {
    session::Config c;
    c.data_dir = dir.string();
    return c;
  }
  // Each test gets a fixture object of its own, and with it a separate folder.
  TempDir dir_;
};

TEST_F(PrivateVaultFiles, EveryFileIsPrivateUnderAWideUmask) {
  // With 022, files asked for as 0666 come out as 0644 and folders asked for as 0777 as 0755. The
  // modes checked below therefore cannot come from the mask.
  Umask wide(022);
  // Neither level is made here, so creating the vault has to create the parent as well.
  const fs::path folder = dir_.path() / "new" / "vault";
  auto created = session::Vault::create_local(config(folder), keys::SecretText(kPassword));
  ASSERT_TRUE(created) << created.error();
  session::Vault& v = created->vault;
  session::ItemDraft d;
  d.item_type = model::item_type::kPassword;
  d.overview["name"] = "mail";
  d.secrets.emplace("password", keys::SecretText("hunter2"));
  ASSERT_TRUE(v.put_item(d));
  // Syncing writes to audit.log, one of the files whose mode is checked below.
  ASSERT_TRUE(v.sync());
  const fs::path exported = dir_.path() / "export.json";
  ASSERT_TRUE(v.export_to(exported.string()));

  EXPECT_EQ(file_mode(folder), 0700u);
  for (const char* name : {"vault.db", "device-secret", "audit.log"})
    EXPECT_EQ(file_mode(folder / name), 0600u) << name;
  EXPECT_EQ(file_mode(exported), 0600u);

  // The journal exists while a write is open.
  auto tx = v.engine().store().begin();
  ASSERT_TRUE(tx);
  // The put makes the transaction a writing one; the journal's mode has to be read between this
  // and the rollback.
  ASSERT_TRUE(v.engine().store().put_wrapped("probe", bytes_of("x")));
  EXPECT_EQ(file_mode(folder / "vault.db-journal"), 0600u);
  // Drops the probe entry, and comes last because ending the transaction ends the journal's use.
  tx->rollback();
}

TEST_F(PrivateVaultFiles, ExportAndAuditLogSurviveAFailingWrite) {
  auto created = session::Vault::create_local(config(dir_.path() / "v"), keys::SecretText(kPassword));
  ASSERT_TRUE(created) << created.error();
  session::Vault& v = created->vault;
  // Gives the audit log some content first; comparing an empty log with itself would prove little.
  ASSERT_TRUE(v.sync());
  const fs::path audit = dir_.path() / "v" / "audit.log";
  const std::string audit_before = read_text(audit);
  ASSERT_FALSE(audit_before.empty());

  // An export over a file of another mode becomes private.
  const fs::path exported = dir_.path() / "export.json";
  write_bytes(exported, bytes_of("someone else's notes"));
  ::chmod(exported.c_str(), 0644);
  {
    // Sync comes after the new content is written but before the rename, so the old export must
    // survive even though a full replacement already exists.
    WriteFault fault(WriteStep::Sync, EIO);
    auto r = v.export_to(exported.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), VaultError::Temporary);
    EXPECT_EQ(read_text(exported), "someone else's notes");
    EXPECT_EQ(file_mode(exported), 0644u);
    // The fault also hits the audit log's write, and sync reports that as its own failure instead
    // of dropping the entry silently.
    auto s = v.sync();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), VaultError::Temporary);
    EXPECT_EQ(read_text(audit), audit_before);
  }
  ASSERT_TRUE(v.export_to(exported.string()));
  EXPECT_EQ(file_mode(exported), 0600u);
  EXPECT_NE(read_text(exported).find("\"items\""), std::string::npos);
  ASSERT_TRUE(v.sync());
  // Once the fault is gone the log grows past its earlier size.
  EXPECT_GT(read_text(audit).size(), audit_before.size());
}

}  // namespace
