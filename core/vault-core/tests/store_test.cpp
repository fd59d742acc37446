/*
 * Exercises LocalStore against real SQLite files in temporary folders and checks both what its
 * calls return and what lands on disk. A test usually takes a path from TempDir, opens a store on
 * it with open_ok, feeds it input built by entry and op, and opens a Raw connection on the same
 * file to read the rows or damage them behind the store's back. The input builders derive their
 * bytes from small numbers, so expected rows can be worked out by hand. Error codes are part of
 * what is checked: the damage tests separate a value of the wrong storage class from one of the
 * right class with impossible content. TempDir is declared before the stores and connections that
 * use it, so it is destroyed after them.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "error/error.h"
#include "model/uuid.h"
#include "store/db.h"
#include "store/store.h"
#include "sync/log.h"

using namespace vault_core;
using error::VaultError;
using model::Uuid;
using store::AccountProfile;
using store::Epoch;
using store::LocalStore;
using store::StoredBody;
using sync::Hash32;
using sync::Head;
using sync::LogEntry;
using sync::PushOp;
namespace fs = std::filesystem;

namespace {

// First value that does not fit SQLite's signed 64-bit integer. The boundary tests use it as the
// smallest refused number and kTwo63 - 1 as the largest storable one.
constexpr uint64_t kTwo63 = uint64_t{1} << 63;

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
 public:
  // Process id, a counter shared by the whole process and a random number together keep folders
  // apart when one test makes two of them or when several test processes run at once.
  TempDir() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    path_ = fs::temp_directory_path() /
            ("store_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing, which a destructor
    // must not do. A folder that cannot be removed is left behind without failing the test.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Gives a name and creates no file. Tests rely on that to put their own bytes or an older schema
  // there before the store opens it.
  std::string db() const { return (path_ / "vault.db").string(); }

 private:
  fs::path path_;
};

// A second, independent connection for inspecting and damaging the file.
class Raw {
 public:
  // The CREATE flag lets a test build a file by hand before the store has seen it. A constructor
  // cannot use the fatal ASSERT macros, so a failed open is recorded with ADD_FAILURE.
  explicit Raw(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      ADD_FAILURE() << "raw open failed";
    // Waits up to five seconds for a lock held by the store's connection instead of failing at
    // once with a busy error.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Raw() { sqlite3_close(db_); }

  // Runs one or more statements separated by semicolons. A failure is recorded against the test
  // but does not stop it, so later checks still run.
  void exec(const std::string& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) ADD_FAILURE() << sql << ": " << msg;
    // Freeing the null pointer left by a successful call is a no-op, so no branch is needed.
    sqlite3_free(msg);
  }
  // For statements whose failure is itself the result being tested, such as a second meta row or
  // an exclusive lock. No failure is recorded here; the caller judges the returned value.
  bool try_exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  // Every row of a query as text; values are tagged by storage class and blobs are hex.
  std::vector<std::string> rows(const std::string& sql) {
    // A statement that does not prepare records a failure and yields an empty list, so a
    // comparison against expected rows fails as well.
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        if (i) row += "|";
        switch (sqlite3_column_type(s, i)) {
          case SQLITE_NULL: row += "NULL"; break;
          // Integers and text carry no tag: the integer 1 and the text '1' both print as 1. Tests
          // that depend on the storage class therefore select typeof() next to the value.
          case SQLITE_INTEGER: row += std::to_string(sqlite3_column_int64(s, i)); break;
          case SQLITE_FLOAT: row += "f:" + std::to_string(sqlite3_column_double(s, i)); break;
          case SQLITE_TEXT: row += reinterpret_cast<const char*>(sqlite3_column_text(s, i)); break;
          case SQLITE_BLOB: {
            // For a zero-length blob SQLite returns a null pointer here. The byte count is then 0,
            // so the loop does not touch it and the value prints as a bare "x:".
            const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s, i));
            row += "x:";
            static const char d[] = "0123456789abcdef";
            for (int k = 0; k < sqlite3_column_bytes(s, i); ++k) {
              // High half first, so the byte 0x5A becomes "5a", the same form hexs and rep
              // produce.
              row += d[p[k] >> 4];
              row += d[p[k] & 15];
            }
            break;
          }
        }
      }
      out.push_back(row);
    }
    sqlite3_finalize(s);
    return out;
  }
  std::string one(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() ? "<none>" : r.front();
  }

  // Snapshot of every change-log table, for "nothing changed" checks.
  std::vector<std::string> log_tables() {
    // The meta, wrapped and trusted_device tables are left out, so writes to them do not show up
    // in these comparisons.
    std::vector<std::string> all;
    for (const char* t : {"container", "record", "outbox", "conflict", "receipt"}) {
      // A marker line before the rows of each table keeps a row that moved to another table from
      // comparing equal. Sorting by rowid makes two snapshots of unchanged tables identical.
      all.push_back(std::string("#") + t);
      for (auto& r : rows(std::string("SELECT * FROM ") + t + " ORDER BY rowid")) all.push_back(r);
    }
    return all;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Pads n to the twelve decimal digits of the last group, so U(100) ends in 000000000100. Text
// order then equals numeric order, which the sorting tests depend on. Pass no negative n: the
// minus sign would make the text unparsable and the result is dereferenced unchecked.
Uuid U(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-7000-8000-%012d", n);
  return *Uuid::parse(buf);
}

// Fills all 32 bytes with one value, so H(2) reads as "02" repeated 32 times. H(0) equals the
// default Hash32{}, the hash an empty container reports.
Hash32 H(uint8_t b) {
  Hash32 h;
  h.fill(b);
  return h;
}

// Takes the characters without a terminating NUL, so an empty string gives an empty vector.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Matches the digits Raw::rows prints after "x:", so expected blobs can be compared with rows as
// text.
std::string hexs(std::span<const uint8_t> b) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// `n` copies of the two hex digits `pair`.
std::string rep(const char* pair, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += pair;
  return out;
}

// Builds compact JSON, for example {"base_version":1,"item_id":"...","sizes":3,"type_id":1}. The
// item id is pasted in unescaped, so it must not contain quotes or backslashes.
std::string header_text(uint64_t base, const std::string& item_id, uint16_t type_id, size_t sizes = 3) {
  return "{\"base_version\":" + std::to_string(base) + ",\"item_id\":\"" + item_id +
         "\",\"sizes\":" + std::to_string(sizes) + ",\"type_id\":" + std::to_string(type_id) + "}";
}

// Everything but the item, base and type follows from seq: seq 3 gives record id U(1003), body
// "ct3", prev_hash H(2) and entry_hash H(3), so consecutive entries chain. The item id is placed
// in the header alone; the store has to read it from there.
LogEntry entry(uint64_t seq, const Uuid& item, uint64_t base, uint16_t type_id = 1) {
  LogEntry e;
  e.kind = "item_version";
  e.header = bytes(header_text(base, item.to_string(), type_id));
  e.ciphertext = bytes("ct" + std::to_string(seq));
  e.seq = seq;
  // The cast keeps the low 32 bits, which matters for the boundary tests: seq 2^63 - 1 becomes -1
  // and gives U(999), still a valid id.
  e.record_id = U(1000 + static_cast<int>(seq));
  // Hashes keep the low byte of seq, so they repeat after 256 entries. For seq 1 this is H(0), the
  // all-zero hash that comes before the first entry.
  e.prev_hash = H(static_cast<uint8_t>(seq - 1));
  e.entry_hash = H(static_cast<uint8_t>(seq));
  e.author_device = U(900);
  e.base_version = base;
  // Seq 2 gives 0xA2 in each byte, which is the "a2" pattern expected when the stored row is
  // compared.
  e.sig.fill(static_cast<uint8_t>(0xA0 + seq));
  return e;
}

// Unlike entry, an op carries its item and type as fields and has no header. The body contains the
// op id, so swapped rows show up as wrong ciphertext even though the signatures are all equal.
PushOp op(const Uuid& op_id, const Uuid& item, uint64_t base, uint16_t type_id = 1) {
  PushOp o;
  o.op_id = op_id;
  o.kind = "item_version";
  o.item_id = item;
  o.type_id = type_id;
  o.base_version = base;
  o.ciphertext = bytes("body-" + op_id.to_string());
  o.sig.fill(0x5A);
  return o;
}

// Fills the whole epoch with one byte, so a receipt written with epoch_of(7) reads as "07" sixteen
// times.
Epoch epoch_of(uint8_t b) {
  Epoch e;
  e.fill(b);
  return e;
}

// Uses EXPECT because ASSERT cannot return from a function with a result. The streamed error is
// evaluated when the check fails, so error() is not called on a successful open.
LocalStore open_ok(const std::string& path) {
  auto s = LocalStore::open(path);
  EXPECT_TRUE(s.has_value()) << "open failed: " << static_cast<int>(s.error());
  return std::move(s).value();
}

// The container most tests write to. U(2) and U(3) stand in as other containers where a test
// checks that rows do not leak between them.
const Uuid kVault = U(1);

}  // namespace

// ---------------------------------------------------------------- database file

TEST(StoreSchema, NewFileHasExactlyTheDeclaredTables) {
  TempDir dir;
  { auto s = open_ok(dir.db()); }
  // The store has been closed by now, so this connection reads what was really written to the
  // file.
  Raw raw(dir.db());

  // One expected column. The pk number is the 1-based place in the primary key and 0 outside it,
  // so record has container_id with 1 and seq with 2.
  struct Col {
    const char* table;
    const char* name;
    const char* type;
    int notnull;
    int pk;
  };
  // Order matters, since the result is compared as a sequence: tables in creation order and
  // columns by position. The mode column is last in meta, which is also where adding a column to
  // an older file puts it.
  const Col cols[] = {
      {"meta", "id", "INTEGER", 0, 1},
      {"meta", "epoch", "BLOB", 1, 0},
      {"meta", "account_id", "TEXT", 0, 0},
      {"meta", "device_id", "TEXT", 0, 0},
      {"meta", "server", "TEXT", 0, 0},
      {"meta", "email", "TEXT", 0, 0},
      {"meta", "kdf_m", "INTEGER", 0, 0},
      {"meta", "kdf_t", "INTEGER", 0, 0},
      {"meta", "kdf_p", "INTEGER", 0, 0},
      {"meta", "auth_salt", "BLOB", 0, 0},
      {"meta", "mode", "TEXT", 1, 0},
      {"wrapped", "name", "TEXT", 0, 1},
      {"wrapped", "blob", "BLOB", 1, 0},
      {"trusted_device", "id", "TEXT", 0, 1},
      {"trusted_device", "public", "BLOB", 1, 0},
      {"container", "id", "TEXT", 0, 1},
      {"container", "seq", "INTEGER", 1, 0},
      {"container", "head_hash", "BLOB", 1, 0},
      {"record", "container_id", "TEXT", 1, 1},
      {"record", "seq", "INTEGER", 1, 2},
      {"record", "record_id", "TEXT", 1, 0},
      {"record", "item_id", "TEXT", 1, 0},
      {"record", "kind", "TEXT", 1, 0},
      {"record", "prev_hash", "BLOB", 1, 0},
      {"record", "entry_hash", "BLOB", 1, 0},
      {"record", "author_device", "TEXT", 1, 0},
      {"record", "base_version", "INTEGER", 1, 0},
      {"record", "header", "BLOB", 1, 0},
      {"record", "ciphertext", "BLOB", 1, 0},
      {"record", "sig", "BLOB", 1, 0},
      {"outbox", "op_id", "TEXT", 0, 1},
      {"outbox", "container_id", "TEXT", 1, 0},
      {"outbox", "position", "INTEGER", 1, 0},
      {"outbox", "kind", "TEXT", 1, 0},
      {"outbox", "item_id", "TEXT", 1, 0},
      {"outbox", "type_id", "INTEGER", 1, 0},
      {"outbox", "base_version", "INTEGER", 1, 0},
      {"outbox", "ciphertext", "BLOB", 1, 0},
      {"outbox", "sig", "BLOB", 1, 0},
      {"conflict", "op_id", "TEXT", 0, 1},
      {"conflict", "container_id", "TEXT", 1, 0},
      {"receipt", "container_id", "TEXT", 0, 1},
      {"receipt", "epoch", "BLOB", 1, 0},
      {"receipt", "seq", "INTEGER", 1, 0},
      {"receipt", "head_hash", "BLOB", 1, 0},
  };
  std::vector<std::string> expected, actual;
  // Each column becomes one line such as "record.seq INTEGER 1 2", so a mismatch names the column.
  for (const Col& c : cols)
    expected.push_back(std::string(c.table) + "." + c.name + " " + c.type + " " + std::to_string(c.notnull) + " " +
                       std::to_string(c.pk));
  const char* tables[] = {"meta", "wrapped", "trusted_device", "container", "record", "outbox", "conflict", "receipt"};
  // The query builds the same text inside SQL. The column name notnull has to be quoted because
  // NOTNULL is an SQLite keyword.
  for (const char* t : tables)
    for (auto& r : raw.rows(std::string("SELECT '") + t +
                            ".' || name || ' ' || type || ' ' || \"notnull\" || ' ' || pk "
                            "FROM pragma_table_info('" +
                            t + "') ORDER BY cid"))
      actual.push_back(r);
  EXPECT_EQ(actual, expected);

  // Tables in creation order, only the primary keys' own indexes, nothing else.
  EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"),
            std::vector<std::string>(std::begin(tables), std::end(tables)));
  // Eight tables but seven indexes: the INTEGER PRIMARY KEY of meta is an alias for the rowid and
  // needs no index, while each other primary key gets one automatic index, the two-column key of
  // record included.
  EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE type = 'index'"), "7");
  EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex_%'"),
            "0");
  EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE type NOT IN ('table', 'index')"), "0");
  // SQLite reports a default as its SQL text, so the quotes belong to the expected value.
  EXPECT_EQ(raw.one("SELECT dflt_value FROM pragma_table_info('meta') WHERE name = 'mode'"), "'server'");

  // The one meta row: id 1, a 16-byte epoch, mode "server", the rest NULL.
  EXPECT_EQ(raw.one("SELECT id, length(epoch), typeof(epoch), account_id, device_id, server, email, kdf_m, kdf_t, "
                    "kdf_p, auth_salt, mode FROM meta"),
            "1|16|blob|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|server");
  EXPECT_EQ(raw.one("SELECT count(*) FROM meta"), "1");
  // The epoch is supplied and mode has a default, so the id is what gets this row refused. It
  // keeps meta to a single row.
  EXPECT_FALSE(raw.try_exec("INSERT INTO meta (id, epoch) VALUES (2, x'00')"));
}

TEST(StoreSchema, ReopeningKeepsEpochAndChangesNothing) {
  TempDir dir;
  Epoch first;
  {
    auto s = open_ok(dir.db());
    // Copied out before the store closes, to be compared with what later opens report.
    first = *s.epoch();
  }
  Raw raw(dir.db());
  // The sql column is part of the snapshot, so a table rebuilt or altered during a reopen is
  // noticed even if its name stays the same.
  auto master = raw.rows("SELECT type, name, sql FROM sqlite_master ORDER BY rowid");
  auto meta = raw.rows("SELECT * FROM meta");
  // Setup runs against an already complete file on each of these opens and must leave schema and
  // data alone every time.
  for (int i = 0; i < 3; ++i) {
    auto s = open_ok(dir.db());
    auto e = s.epoch();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(*e, first);
  }
  EXPECT_EQ(raw.rows("SELECT type, name, sql FROM sqlite_master ORDER BY rowid"), master);
  EXPECT_EQ(raw.rows("SELECT * FROM meta"), meta);
  // Guards the earlier comparisons: they would also hold if the store kept handing back a default,
  // all-zero epoch.
  EXPECT_NE(first, Epoch{});
}

TEST(StoreSchema, EpochsDifferBetweenFiles) {
  TempDir a, b;
  auto sa = open_ok(a.db());
  auto sb = open_ok(b.db());
  // The epoch identifies one particular database file, so two new files must not share it.
  EXPECT_NE(*sa.epoch(), *sb.epoch());
}

TEST(StoreSchema, MigrationAddsModeToAnOlderFile) {
  TempDir dir;
  {
    Raw raw(dir.db());
    // This meta table lacks the mode column. Its epoch is a recognisable 1 to 16 sequence, so the
    // test can prove that the existing row is kept and not replaced by a new one.
    raw.exec(
        "CREATE TABLE meta (id INTEGER PRIMARY KEY CHECK (id = 1), epoch BLOB NOT NULL, account_id TEXT, "
        "device_id TEXT, server TEXT, email TEXT, kdf_m INTEGER, kdf_t INTEGER, kdf_p INTEGER, auth_salt BLOB);"
        "INSERT INTO meta (id, epoch) VALUES (1, x'0102030405060708090a0b0c0d0e0f10');");
  }
  auto s = open_ok(dir.db());
  // The old row held no mode, so it takes the default of the added column.
  EXPECT_EQ(*s.mode(), "server");
  Epoch expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(*s.epoch(), expected);
  // A second open finds the column already there. SQLite refuses to add a duplicate column, so the
  // migration has to check first.
  auto again = open_ok(dir.db());
  Raw raw(dir.db());
  EXPECT_EQ(raw.one("SELECT count(*) FROM pragma_table_info('meta') WHERE name = 'mode'"), "1");
}

TEST(StoreSchema, UriLikeRelativeFolderOpensAPlainFile) {
  TempDir dir;
  // The working folder belongs to the whole process, so it is saved here and put back before the
  // checks that follow.
  const fs::path old = fs::current_path();
  // The names must be relative for this test: with a folder in front they would no longer begin
  // with "file:" or equal ":memory:", and SQLite would not give them a special meaning.
  fs::current_path(dir.path());
  fs::create_directory("file:x?nolock=1");
  {
    // Read as a URI this would mean a file called x with a nolock parameter. Taken literally it is
    // vault.db inside the oddly named folder.
    auto s = LocalStore::open("file:x?nolock=1/vault.db");
    ASSERT_TRUE(s.has_value());
    // Writes a value that differs from the default, so the final query can tell that the file on
    // disk is the one the store used.
    ASSERT_TRUE(s->set_mode("local"));
  }
  {
    // The relative name must not be taken as a database in memory either.
    auto s = LocalStore::open(":memory:");
    ASSERT_TRUE(s.has_value());
    ASSERT_TRUE(s->set_mode("local"));
  }
  fs::current_path(old);
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "file:x?nolock=1" / "vault.db"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / ":memory:"));
  // This is the file that would have appeared had the name been parsed as a URI.
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
  Raw raw((dir.path() / "file:x?nolock=1" / "vault.db").string());
  EXPECT_EQ(raw.one("SELECT mode FROM meta"), "local");
}

TEST(StoreSchema, UnopenablePathsAreTemporary) {
  TempDir dir;
  // The explicit length of 9 keeps the NUL inside the string; passed on as a C string it would end
  // after "vault" and open a different file. The empty path matters because SQLite itself accepts
  // it and opens a private temporary database.
  const std::string cases[] = {
      std::string("vault\0.db", 9),                    // interior NUL
      (dir.path() / "missing" / "vault.db").string(),  // parent folder missing
      dir.path().string(),                             // a folder
      "",
  };
  for (const std::string& path : cases) {
    auto s = LocalStore::open(path);
    ASSERT_FALSE(s.has_value()) << path;
    EXPECT_EQ(s.error(), VaultError::Temporary) << path;
  }
}

// Damaged files: open either fails with Temporary, or every later call returns a
// value or an error; nothing crashes or reads out of bounds.
TEST(StoreSchema, DamagedFilesGiveErrorsNotCrashes) {
  TempDir src;
  {
    auto s = open_ok(src.db());
    AccountProfile p{U(2), U(3), "https://vault.example", "a@example.org", 65536, 3, 4};
    ASSERT_TRUE(s.set_profile(p, bytes("salt")));
    std::vector<LogEntry> es;
    // Forty entries spread over seven items, since i % 7 maps them to U(100) through U(106).
    // U(101), which is read back from the damaged files, is one of them.
    for (uint64_t i = 1; i <= 40; ++i) {
      es.push_back(entry(i, U(static_cast<int>(100 + i % 7)), i));
      // 300 bytes for each of 40 entries is 12000 bytes of bodies alone, enough to make the file
      // several 4096-byte pages long.
      es.back().ciphertext.assign(300, static_cast<uint8_t>(i));
    }
    ASSERT_TRUE(s.apply(epoch_of(1), es, Head{H(40), kVault, 40}));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(s.enqueue(kVault, i + 1, op(U(500 + i), U(100), 40)));
  }
  std::vector<char> good;
  {
    // The store's scope has ended, so its connection is closed and the copy is taken from a file
    // at rest.
    std::ifstream in(src.db(), std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The damage below needs this size: the cut at 4097 must lie inside the file, and the overwrite
  // of page index 2, which starts at byte 8192, must hit at least one byte.
  ASSERT_GT(good.size(), 8192u);

  // A fixed seed gives the same damage on every run, so a failure can be repeated. All cases draw
  // from this one generator, so inserting a case changes the bytes of those after it.
  std::mt19937 rng(12345);
  auto random_bytes = [&](size_t n) {
    std::vector<char> v(n);
    for (auto& c : v) c = static_cast<char>(rng());
    return v;
  };
  // With must_fail_open set, a successful open is an error. With it clear both outcomes are
  // allowed, because SQLite may notice the damage at open or not until a later read.
  struct Case {
    std::string name;
    std::vector<char> content;
    bool must_fail_open;
  };
  std::vector<Case> cases;
  cases.push_back({"random 4096", random_bytes(4096), true});
  cases.push_back({"random 100", random_bytes(100), true});
  cases.push_back({"text", std::vector<char>({'h', 'e', 'l', 'l', 'o', '\n'}), true});
  {
    std::vector<char> v(good.begin(), good.begin() + 16);  // the magic, then noise
    auto tail = random_bytes(8192);
    v.insert(v.end(), tail.begin(), tail.end());
    cases.push_back({"magic then random", v, false});
  }
  // The cuts fall inside the 100-byte file header, right after it, inside the first page, exactly
  // at its end, one byte into the second page, halfway, and one byte short of complete.
  for (size_t cut :
       {size_t{50}, size_t{100}, size_t{1000}, size_t{4096}, size_t{4097}, good.size() / 2, good.size() - 1})
    cases.push_back({"truncated " + std::to_string(cut), std::vector<char>(good.begin(), good.begin() + cut), false});
  // The index counts from zero, so the first page with the file header and schema root stays whole
  // and the damage lies further in.
  for (size_t page : {size_t{1}, size_t{2}, size_t{3}}) {
    std::vector<char> v = good;
    auto noise = random_bytes(4096);
    // The second condition keeps the write inside a file that ends within or before this page.
    for (size_t i = 0; i < 4096 && page * 4096 + i < v.size(); ++i) v[page * 4096 + i] = noise[i];
    cases.push_back({"page " + std::to_string(page) + " overwritten", v, false});
  }
  for (int k = 0; k < 20; ++k) {
    std::vector<char> v = good;
    // Offsets start at 100 to spare the file header, so these files still look like SQLite
    // databases. The mask is 1 to 255 and not 0, so each step really changes a byte.
    for (int flips = 0; flips < 30; ++flips) v[100 + rng() % (v.size() - 100)] ^= static_cast<char>(1 + rng() % 255);
    cases.push_back({"bit flips " + std::to_string(k), v, false});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    {
      // The inner scope closes the stream, which flushes the bytes before the store opens the
      // file.
      std::ofstream out(dir.db(), std::ios::binary);
      out.write(c.content.data(), static_cast<std::streamsize>(c.content.size()));
    }
    auto s = LocalStore::open(dir.db());
    if (!s.has_value()) {
      // Even a refused open has to use the documented code; the remaining calls need a store, so
      // the case ends here.
      EXPECT_EQ(s.error(), VaultError::Temporary);
      continue;
    }
    // Reaching this line means that the open succeeded, which is wrong for content that is no
    // database at all.
    EXPECT_FALSE(c.must_fail_open);
    // Results vary with the damage; each call comes back with a value or with a
    // database, integrity or (profile only) locked failure.
    auto fine = [](const auto& r, bool locked_ok = false) {
      if (r) return true;
      VaultError e = r.error();
      return e == VaultError::Temporary || e == VaultError::Integrity || (locked_ok && e == VaultError::Locked);
    };
    // Locked is allowed here and nowhere else, because a profile field that is missing or of the
    // wrong class is reported as locked.
    EXPECT_TRUE(fine(s->profile(), true));
    EXPECT_TRUE(fine(s->mode()));
    EXPECT_TRUE(fine(s->epoch()));
    EXPECT_TRUE(fine(s->wrapped("ask")));
    EXPECT_TRUE(fine(s->trusted(U(3))));
    EXPECT_TRUE(fine(s->head(kVault)));
    EXPECT_TRUE(fine(s->seen_hash(kVault, 5)));
    EXPECT_TRUE(fine(s->outbox(kVault)));
    EXPECT_TRUE(fine(s->containers_with_outbox()));
    EXPECT_TRUE(fine(s->conflicts()));
    EXPECT_TRUE(fine(s->item_bodies(kVault, U(101))));
    EXPECT_TRUE(fine(s->latest_bodies(kVault)));
    EXPECT_TRUE(fine(s->item_version(kVault, U(101))));
    EXPECT_TRUE(fine(s->next_position(kVault)));
    // The two writes come last so that the reads before them see the original damage. Seq 41
    // continues the 40 entries that were stored.
    EXPECT_TRUE(fine(s->apply(epoch_of(2), std::vector<LogEntry>{entry(41, U(100), 41)}, Head{H(41), kVault, 41})));
    EXPECT_TRUE(fine(s->enqueue(kVault, 99, op(U(599), U(100), 0))));
  }
}

TEST(StoreSchema, NotADatabaseIsTemporary) {
  TempDir dir;
  {
    std::ofstream out(dir.db(), std::ios::binary);
    // Longer than the 100-byte file header, so it is the wrong content and not the short length
    // that is being tested.
    out << std::string(2048, 'Z');
  }
  auto s = LocalStore::open(dir.db());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), VaultError::Temporary);
}

TEST(StoreSchema, MovedStoreKeepsWorking) {
  TempDir dir;
  auto a = open_ok(dir.db());
  // The open connection has to go along with the move, so that b can both write and read
  // afterwards.
  LocalStore b = std::move(a);
  EXPECT_TRUE(b.set_mode("local"));
  EXPECT_EQ(*b.mode(), "local");
  EXPECT_EQ(a.mode().error(), VaultError::Temporary);  // the moved-from store is inert
}

// ---------------------------------------------------------------- account records

TEST(StoreProfile, LockedUntilWrittenThenRoundTrips) {
  TempDir dir;
  auto s = open_ok(dir.db());
  // The meta row exists from the start with its account fields NULL. That state is a vault not set
  // up yet, not a damaged one.
  EXPECT_EQ(s.profile().error(), VaultError::Locked);

  // 4294967295 is the largest value a 32-bit field holds, and 0 is stored as it is: the store
  // checks that numbers fit, not that they make sense as parameters.
  AccountProfile p{U(2), U(3), "", "", 4294967295u, 0, 4};  // a local vault's empty server text
  ASSERT_TRUE(s.set_profile(p, bytes("0123456789abcdef")));
  auto got = s.profile();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, p);

  Raw raw(dir.db());
  // Empty strings must be stored as text and not as NULL, since a NULL field would make the next
  // read report Locked. The salt is checked here because the profile that is read back does not
  // include it.
  EXPECT_EQ(raw.one("SELECT typeof(server), typeof(email), account_id, auth_salt FROM meta"),
            "text|text|00000000-0000-7000-8000-000000000002|x:30313233343536373839616263646566");

  // A later write replaces the earlier one; an empty salt stays a blob.
  AccountProfile q{U(4), U(5), "https://vault.example:8443", "someone@example.org", 65536, 3, 4};
  // Binding an empty buffer can turn into NULL when its pointer is null, so the class and length
  // are checked below.
  ASSERT_TRUE(s.set_profile(q, {}));
  EXPECT_EQ(*s.profile(), q);
  EXPECT_EQ(raw.one("SELECT typeof(auth_salt), length(auth_salt) FROM meta"), "blob|0");
}

TEST(StoreProfile, DamagedRowsFailWithTheirCodes) {
  struct Case {
    const char* set;
    VaultError expected;
  };
  // The split is by kind of damage. NULL or a wrong storage class gives Locked; the right class
  // with an unparsable id or a number outside 32 bits gives Integrity. So 1.5, which SQLite keeps
  // as a real, is Locked, while 4294967296, one past the largest 32-bit value, is Integrity.
  const Case cases[] = {
      {"account_id = NULL", VaultError::Locked},
      {"device_id = x'00'", VaultError::Locked},
      {"server = NULL", VaultError::Locked},
      {"email = x'41'", VaultError::Locked},
      {"kdf_m = 1.5", VaultError::Locked},
      {"kdf_t = 'three'", VaultError::Locked},
      {"kdf_p = NULL", VaultError::Locked},
      {"kdf_m = x'01'", VaultError::Locked},
      {"account_id = 'not-a-uuid'", VaultError::Integrity},
      {"device_id = ''", VaultError::Integrity},
      {"kdf_m = 4294967296", VaultError::Integrity},
      {"kdf_m = -1", VaultError::Integrity},
      {"kdf_t = -9223372036854775808", VaultError::Integrity},
      {"kdf_p = 9223372036854775807", VaultError::Integrity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    TempDir dir;
    auto s = open_ok(dir.db());
    ASSERT_TRUE(s.set_profile(AccountProfile{U(2), U(3), "s", "e", 1, 2, 3}, bytes("salt")));
    // The temporary connection lives until the end of this statement, so it is closed again before
    // the store reads.
    Raw(dir.db()).exec(std::string("UPDATE meta SET ") + c.set);
    auto p = s.profile();
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error(), c.expected);
  }
}

TEST(StoreProfile, OtherUuidFormsAreAccepted) {
  TempDir dir;
  auto s = open_ok(dir.db());
  ASSERT_TRUE(s.set_profile(AccountProfile{U(2), U(3), "s", "e", 1, 2, 3}, {}));
  // Stored ids are parsed when they are read, so the braced form yields the same id as the plain
  // one.
  Raw(dir.db()).exec("UPDATE meta SET account_id = '{00000000-0000-7000-8000-000000000002}'");
  EXPECT_EQ(s.profile()->account_id, U(2));
}

TEST(StoreProfile, MissingMetaRowIsLockedAndEpochTemporary) {
  TempDir dir;
  auto s = open_ok(dir.db());
  Raw(dir.db()).exec("DELETE FROM meta");
  // Without the row each call keeps its own answer: the profile treats it like an account not
  // written yet, while epoch and mode have nothing to return and fail.
  EXPECT_EQ(s.profile().error(), VaultError::Locked);
  EXPECT_EQ(s.epoch().error(), VaultError::Temporary);
  EXPECT_EQ(s.mode().error(), VaultError::Temporary);
}

TEST(StoreProfile, ModeIsReturnedUnchanged) {
  TempDir dir;
  auto s = open_ok(dir.db());
  EXPECT_EQ(*s.mode(), "server");
  ASSERT_TRUE(s.set_mode("local"));
  EXPECT_EQ(*s.mode(), "local");
  // The quote and the SQL after it must come back as plain text, which holds when the value is
  // bound as a parameter and not pasted into the statement.
  ASSERT_TRUE(s.set_mode("Local'); DROP TABLE meta; --"));
  EXPECT_EQ(*s.mode(), "Local'); DROP TABLE meta; --");
  ASSERT_TRUE(s.set_mode(""));
  EXPECT_EQ(*s.mode(), "");
}

TEST(StoreProfile, EpochLengthIsChecked) {
  struct Case {
    const char* value;
    VaultError expected;
  };
  // An epoch is exactly 16 bytes. The last case has the right length, 16 characters, and so fails
  // on its storage class alone.
  const Case cases[] = {
      {"x'0102030405060708090a0b0c0d0e0f'", VaultError::Integrity},      // 15 bytes
      {"x'0102030405060708090a0b0c0d0e0f1011'", VaultError::Integrity},  // 17 bytes
      {"x''", VaultError::Integrity},
      {"'0123456789abcdef'", VaultError::Temporary},  // text, not a blob
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TempDir dir;
    auto s = open_ok(dir.db());
    Raw(dir.db()).exec(std::string("UPDATE meta SET epoch = ") + c.value);
    EXPECT_EQ(s.epoch().error(), c.expected);
    // Open does not test the length and keeps the row.
    auto again = LocalStore::open(dir.db());
    EXPECT_TRUE(again.has_value());
  }
}

TEST(StoreWrapped, UpsertsAndReadsAnyLength) {
  TempDir dir;
  auto s = open_ok(dir.db());
  // The result has two layers: the outer one says whether the call worked, the inner one whether
  // the name exists. An unknown name is a success without a value.
  auto none = s.wrapped("ask");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  ASSERT_TRUE(s.put_wrapped("ask", bytes("first")));
  ASSERT_TRUE(s.put_wrapped("ask", bytes("second")));
  EXPECT_EQ(**s.wrapped("ask"), bytes("second"));

  std::vector<uint8_t> big(1 << 20);
  // The pattern runs through all 256 byte values before it repeats, so a shifted or shortened copy
  // of the one-megabyte blob would not compare equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(s.put_wrapped("it's \"odd\"", big));
  EXPECT_EQ(**s.wrapped("it's \"odd\""), big);

  // An empty name is a valid key, and an empty blob must stay distinct from a missing one: the
  // inner value is present with length 0.
  ASSERT_TRUE(s.put_wrapped("", {}));
  auto empty = s.wrapped("");
  ASSERT_TRUE(empty.has_value() && empty->has_value());
  EXPECT_TRUE((*empty)->empty());

  Raw raw(dir.db());
  // The names are "ask", the quoted one and the empty one. Writing "ask" twice replaced its row
  // instead of adding another.
  EXPECT_EQ(raw.one("SELECT count(*) FROM wrapped"), "3");
  EXPECT_EQ(raw.one("SELECT typeof(blob) FROM wrapped WHERE name = ''"), "blob");
  // A BLOB column does not convert text, so the value stays text and reading it fails by class.
  raw.exec("UPDATE wrapped SET blob = 'text' WHERE name = 'ask'");
  EXPECT_EQ(s.wrapped("ask").error(), VaultError::Temporary);
}

TEST(StoreTrusted, UpsertsAndChecksLength) {
  TempDir dir;
  auto s = open_ok(dir.db());
  EXPECT_FALSE(s.trusted(U(3))->has_value());

  keys::PublicKey k1, k2;
  k1.fill(0x11);
  k2.fill(0x22);
  ASSERT_TRUE(s.trust(U(3), k1));
  // Device U(4) is written between the two writes for U(3), so a replacement that touched more
  // than its own row would show up in the checks below.
  ASSERT_TRUE(s.trust(U(4), k1));
  ASSERT_TRUE(s.trust(U(3), k2));
  EXPECT_EQ(**s.trusted(U(3)), k2);
  EXPECT_EQ(**s.trusted(U(4)), k1);

  struct Case {
    const char* value;
    VaultError expected;
  };
  // A public key is exactly 32 bytes. The text case has 32 characters, so length cannot be what
  // gets it refused.
  const Case cases[] = {
      {"zeroblob(31)", VaultError::Integrity},
      {"zeroblob(33)", VaultError::Integrity},
      {"x''", VaultError::Integrity},
      {"'0123456789abcdef0123456789abcdef'", VaultError::Temporary},
  };
  Raw raw(dir.db());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    raw.exec(std::string("UPDATE trusted_device SET public = ") + c.value + " WHERE id = '" + U(3).to_string() + "'");
    EXPECT_EQ(s.trusted(U(3)).error(), c.expected);
  }
  // Damage to one device's row must not affect lookups of another.
  EXPECT_EQ(**s.trusted(U(4)), k1);
}

// ---------------------------------------------------------------- change log

TEST(StoreLog, HeadIsEmptyThenFollowsApply) {
  TempDir dir;
  auto s = open_ok(dir.db());
  // A container without a row is a normal state: the head has seq 0 and an all-zero hash and names
  // the container that was asked for.
  auto h = s.head(kVault);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->seq, 0u);
  EXPECT_EQ(h->hash, Hash32{});
  EXPECT_EQ(h->container_id, kVault);

  std::vector<LogEntry> es = {entry(1, U(100), 0), entry(2, U(101), 0), entry(3, U(100), 1)};
  // The head passed in agrees with the last entry, seq 3 and H(3). apply stores this head as the
  // new container row.
  ASSERT_TRUE(s.apply(epoch_of(7), es, Head{H(3), kVault, 3}));
  h = s.head(kVault);
  EXPECT_EQ(h->seq, 3u);
  EXPECT_EQ(h->hash, es[2].entry_hash);
  EXPECT_EQ(s.head(U(2))->seq, 0u);

  Raw raw(dir.db());
  // Shows the whole row: the item id is a column of its own although it was passed in the header,
  // and the header is kept as raw bytes. The previous hash is 01 repeated and the signature is a2,
  // from 0xA0 + 2.
  EXPECT_EQ(raw.one("SELECT * FROM record WHERE seq = 2"),
            kVault.to_string() + "|2|" + U(1002).to_string() + "|" + U(101).to_string() +
                "|item_version|x:" + rep("01", 32) + "|x:" + rep("02", 32) + "|" + U(900).to_string() +
                "|0|x:" + hexs(es[1].header) + "|x:" + hexs(bytes("ct2")) + "|x:" + rep("a2", 64));
  EXPECT_EQ(raw.one("SELECT * FROM receipt"), kVault.to_string() + "|x:" + rep("07", 16) + "|3|x:" + rep("03", 32));
  EXPECT_EQ(raw.one("SELECT * FROM container"), kVault.to_string() + "|3|x:" + rep("03", 32));
}

TEST(StoreLog, HeadDamageIsReported) {
  struct Case {
    const char* set;
    VaultError expected;
  };
  // A seq below zero or a hash that is not 32 bytes has the right class but an impossible value,
  // hence Integrity. Text or a real in place of the expected class gives Temporary.
  const Case cases[] = {
      {"seq = -1", VaultError::Integrity},
      {"head_hash = zeroblob(31)", VaultError::Integrity},
      {"head_hash = zeroblob(33)", VaultError::Integrity},
      {"seq = 'three'", VaultError::Temporary},
      {"seq = 1.5", VaultError::Temporary},
      {"head_hash = 'hash'", VaultError::Temporary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    TempDir dir;
    auto s = open_ok(dir.db());
    // An apply without entries is the shortest way to get a container row to damage.
    ASSERT_TRUE(s.apply(epoch_of(1), std::vector<LogEntry>{}, Head{H(9), kVault, 9}));
    Raw(dir.db()).exec(std::string("UPDATE container SET ") + c.set);
    EXPECT_EQ(s.head(kVault).error(), c.expected);
  }
}

TEST(StoreLog, ApplyIsAllOrNothingOnABadHeader) {
  const std::string item = U(100).to_string();
  // Each header lacks a usable item id in a different way, from a missing or wrongly typed field
  // to broken JSON. The store needs that id for the record row and cannot accept the entry without
  // it.
  const std::string bad_headers[] = {
      "{\"base_version\":0,\"sizes\":3,\"type_id\":1}",  // no item_id
      "{\"item_id\":7}",                                 // not a string
      "{\"item_id\":\"not-a-uuid\"}",
      "{\"item_id\":null}",
      "[\"" + item + "\"]",  // not an object
      "\"" + item + "\"",
      "not json",
      "",
      "{\"item_id\":\"" + item + "\"",  // truncated
      "{\"item_id\":\"" + item + "\"} trailing",
  };
  for (const std::string& bad : bad_headers) {
    SCOPED_TRACE(bad);
    TempDir dir;
    auto s = open_ok(dir.db());
    // A first good apply gives the tables some content, so the comparison also catches a head or
    // receipt overwritten by the failed call, not just added records.
    ASSERT_TRUE(s.apply(epoch_of(1), std::vector<LogEntry>{entry(1, U(100), 0)}, Head{H(1), kVault, 1}));
    Raw raw(dir.db());
    auto before = raw.log_tables();

    // The entry to be broken is the middle one of three. Neither the good one before it nor the
    // one after it may remain.
    std::vector<LogEntry> es = {entry(2, U(100), 1), entry(3, U(101), 0), entry(4, U(102), 0)};
    es[1].header = bytes(bad);
    auto st = s.apply(epoch_of(2), es, Head{H(4), kVault, 4});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), VaultError::Integrity);
    EXPECT_EQ(raw.log_tables(), before);
    EXPECT_EQ(s.head(kVault)->seq, 1u);
  }
}

TEST(StoreLog, ApplyRefusesValuesThatDoNotFit) {
  struct Case {
    const char* name;
    uint64_t seq, base, head_seq;
    bool empty;
  };
  // SQLite integers end at 2^63 - 1, so a larger value would turn negative if it were simply cast.
  // The last case has no entries and shows that the head's own seq is checked too; its seq and
  // base fields are unused.
  const Case cases[] = {
      {"seq 2^63", kTwo63, 0, kTwo63, false},
      {"base 2^63", 2, kTwo63, 2, false},
      {"base max", 2, UINT64_MAX, 2, false},
      {"empty page, head seq 2^63", 0, 0, kTwo63, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto s = open_ok(dir.db());
    Raw raw(dir.db());
    auto before = raw.log_tables();
    std::vector<LogEntry> es;
    if (!c.empty) es.push_back(entry(c.seq, U(100), c.base));
    auto st = s.apply(epoch_of(1), es, Head{H(2), kVault, c.head_seq});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), VaultError::Integrity);
    EXPECT_EQ(raw.log_tables(), before);
  }
  // The largest storable values are accepted and read back.
  TempDir dir;
  auto s = open_ok(dir.db());
  const uint64_t max = kTwo63 - 1;
  ASSERT_TRUE(s.apply(epoch_of(1), std::vector<LogEntry>{entry(max, U(100), max)}, Head{H(2), kVault, max}));
  EXPECT_EQ(s.head(kVault)->seq, max);
  EXPECT_EQ(s.latest_bodies(kVault)->at(0).base_version, max);
  // The applied base is one more than the highest stored base version: (2^63 - 1) + 1 = 2^63. That
  // no longer fits a signed integer, so the addition has to happen on the unsigned value.
  EXPECT_EQ(*s.applied_base(kVault, U(100)), kTwo63);
}

TEST(StoreLog, DuplicateSeqIsTemporaryAndWritesNothing) {
  TempDir dir;
  auto s = open_ok(dir.db());
  ASSERT_TRUE(
      s.apply(epoch_of(1), std::vector<LogEntry>{entry(1, U(100), 0), entry(2, U(101), 0)}, Head{H(2), kVault, 2}));
  Raw raw(dir.db());
  auto before = raw.log_tables();
  auto st =
      s.apply(epoch_of(2), std::vector<LogEntry>{entry(3, U(100), 1), entry(2, U(102), 0)}, Head{H(3), kVault, 3});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), VaultError::Temporary);
  // Entry 3 was valid and came before the duplicate seq 2, so an unchanged table shows that it was
  // undone too.
  EXPECT_EQ(raw.log_tables(), before);
  // The connection is usable again afterwards, in autocommit mode.
  EXPECT_TRUE(s.apply(epoch_of(2), std::vector<LogEntry>{entry(3, U(100), 1)}, Head{H(3), kVault, 3}));
  EXPECT_EQ(s.head(kVault)->seq, 3u);
}

TEST(StoreLog, EmptyApplyWritesHeadAndReceipt) {
  TempDir dir;
  auto s = open_ok(dir.db());
  // The seq and hash are unrelated on purpose: with no entries to compare against, the head given
  // by the caller is stored as it is.
  ASSERT_TRUE(s.apply(epoch_of(5), std::vector<LogEntry>{}, Head{H(8), kVault, 12}));
  auto h = s.head(kVault);
  EXPECT_EQ(h->seq, 12u);
  EXPECT_EQ(h->hash, H(8));
  Raw raw(dir.db());
  EXPECT_EQ(raw.one("SELECT count(*) FROM record"), "0");
  EXPECT_EQ(raw.one("SELECT * FROM receipt"), kVault.to_string() + "|x:" + rep("05", 16) + "|12|x:" + rep("08", 32));
  // A later apply overwrites the receipt, epoch included.
  ASSERT_TRUE(s.apply(epoch_of(6), std::vector<LogEntry>{entry(13, U(100), 0)}, Head{H(13), kVault, 13}));
  // One row remains per container. The first four hex digits cover two bytes of the new epoch, 06
  // 06, so the old 05 is gone.
  EXPECT_EQ(raw.one("SELECT count(*), substr(hex(epoch), 1, 4), seq FROM receipt"), "1|0606|13");
}

TEST(StoreLog, ItemIdIsStoredCanonicallyAndHeaderUnchanged) {
  TempDir dir;
  auto s = open_ok(dir.db());
  // Uppercase digits, braces and missing hyphens are three spellings of one id.
  const std::string forms[] = {"00000000-0000-7000-8000-0000000000AB", "{00000000-0000-7000-8000-0000000000ab}",
                               "000000000000700080000000000000AB"};
  std::vector<LogEntry> es;
  for (uint64_t i = 0; i < 3; ++i) {
    LogEntry e = entry(i + 1, U(0), i);
    // Replaces the header made by entry with one that has no base_version. The stored base then
    // comes from the entry's own field.
    e.header = bytes("{\"item_id\":\"" + forms[i] + "\",\"type_id\":2}");
    es.push_back(e);
  }
  ASSERT_TRUE(s.apply(epoch_of(1), es, Head{H(3), kVault, 3}));
  Raw raw(dir.db());
  // DISTINCT collapses the three rows to one, which shows that each spelling was turned into the
  // same canonical text. Lookups by item id depend on that.
  EXPECT_EQ(raw.rows("SELECT DISTINCT item_id FROM record"),
            std::vector<std::string>{"00000000-0000-7000-8000-0000000000ab"});
  EXPECT_EQ(raw.one("SELECT CAST(header AS TEXT) FROM record WHERE seq = 1"),
            "{\"item_id\":\"" + forms[0] + "\",\"type_id\":2}");
  auto item = *Uuid::parse("00000000-0000-7000-8000-0000000000ab");
  EXPECT_EQ(s.item_bodies(kVault, item)->size(), 3u);
  // The three entries have bases 0, 1 and 2, and the applied base is the highest of them plus one.
  EXPECT_EQ(*s.applied_base(kVault, item), 3u);
}

TEST(StoreLog, RandomAndTruncatedHeadersAreIntegrity) {
  const std::string good = header_text(0, U(100).to_string(), 1);
  std::vector<std::string> inputs;
  // Takes each proper prefix, the empty one included. None is valid JSON because the closing brace
  // comes last.
  for (size_t n = 0; n < good.size(); ++n) inputs.push_back(good.substr(0, n));
  std::mt19937 rng(7);
  for (int k = 0; k < 200; ++k) {
    // Between 0 and 79 bytes of noise from a fixed seed, so the inputs are the same on every run.
    std::string r(rng() % 80, '\0');
    for (auto& c : r) c = static_cast<char>(rng());
    inputs.push_back(r);
  }
  TempDir dir;
  auto s = open_ok(dir.db());
  // All inputs are tried as seq 1 on the same store. The head check after the loop then proves
  // that not one of them left anything behind.
  for (const std::string& in : inputs) {
    LogEntry e = entry(1, U(100), 0);
    e.header = bytes(in);
    auto st = s.apply(epoch_of(1), std::vector<LogEntry>{e}, Head{H(1), kVault, 1});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), VaultError::Integrity);
  }
  EXPECT_EQ(s.head(kVault)->seq, 0u);
}

TEST(StoreLog, SeenHash) {
  TempDir dir;
  auto s = open_ok(dir.db());
  ASSERT_TRUE(
      s.apply(epoch_of(1), std::vector<LogEntry>{entry(1, U(100), 0), entry(2, U(100), 1)}, Head{H(2), kVault, 2}));
  EXPECT_EQ(**s.seen_hash(kVault, 2), H(2));
  // A seq that is not held is an answer and not an error: the call succeeds without a value.
  EXPECT_FALSE(s.seen_hash(kVault, 3)->has_value());
  EXPECT_FALSE(s.seen_hash(U(2), 1)->has_value());
  // A seq that SQLite could not store is refused instead of being reported as absent, while 2^63 -
  // 1 below is merely not found.
  EXPECT_EQ(s.seen_hash(kVault, kTwo63).error(), VaultError::Integrity);
  EXPECT_EQ(s.seen_hash(kVault, UINT64_MAX).error(), VaultError::Integrity);
  EXPECT_FALSE(s.seen_hash(kVault, kTwo63 - 1)->has_value());

  // The range form answers the held seqs of the range, and only those.
  EXPECT_EQ(*s.seen_hashes(kVault, 2, 5), (std::map<uint64_t, Hash32>{{2, H(2)}}));
  // Both ends of the range are included, and seqs that are not held are left out of the map.
  EXPECT_EQ(*s.seen_hashes(kVault, 1, 2), (std::map<uint64_t, Hash32>{{1, H(1)}, {2, H(2)}}));
  EXPECT_TRUE(s.seen_hashes(kVault, 3, kTwo63 - 1)->empty());
  EXPECT_TRUE(s.seen_hashes(U(2), 1, 2)->empty());
  // The upper bound is checked even though seqs 1 and 2 of the range are held, so no partial
  // answer is given.
  EXPECT_EQ(s.seen_hashes(kVault, 1, kTwo63).error(), VaultError::Integrity);

  // One byte short of a hash. The range 1 to 2 fails as a whole because of this row, while the
  // range 2 to 2 does not read it and still works.
  Raw(dir.db()).exec("UPDATE record SET entry_hash = zeroblob(31) WHERE seq = 1");
  EXPECT_EQ(s.seen_hash(kVault, 1).error(), VaultError::Integrity);
  EXPECT_EQ(s.seen_hashes(kVault, 1, 2).error(), VaultError::Integrity);
  EXPECT_TRUE(s.seen_hashes(kVault, 2, 2).has_value());
}

// ---------------------------------------------------------------- outbox and conflicts

TEST(StoreOutbox, RoundTripInPositionOrder) {
  TempDir dir;
  auto s = open_ok(dir.db());
  // Op ids sort the other way round from the positions.
  PushOp a = op(U(503), U(100), 0, 1), b = op(U(502), U(101), 4, 17), c = op(U(501), U(100), 1, 65535);
  // An empty body and an empty kind are the values most easily turned into NULL on the way in. The
  // typeof query below checks that they were stored as blob and text.
  c.ciphertext.clear();
  c.kind = "";
  ASSERT_TRUE(s.enqueue(kVault, 1, a));
  ASSERT_TRUE(s.enqueue(kVault, 2, b));
  ASSERT_TRUE(s.enqueue(kVault, 3, c));
  // The same position in another container: positions are counted per container, and this op must
  // not appear in the list for kVault.
  ASSERT_TRUE(s.enqueue(U(2), 1, op(U(504), U(100), 0)));

  auto ops = s.outbox(kVault);
  ASSERT_TRUE(ops.has_value());
  ASSERT_EQ(ops->size(), 3u);
  const PushOp* want[] = {&a, &b, &c};
  for (size_t i = 0; i < 3; ++i) {
    const PushOp& got = (*ops)[i];
    EXPECT_EQ(got.op_id, want[i]->op_id);
    EXPECT_EQ(got.kind, want[i]->kind);
    EXPECT_EQ(got.item_id, want[i]->item_id);
    EXPECT_EQ(got.type_id, want[i]->type_id);
    EXPECT_EQ(got.base_version, want[i]->base_version);
    EXPECT_EQ(got.ciphertext, want[i]->ciphertext);
    EXPECT_EQ(got.sig, want[i]->sig);
  }
  EXPECT_TRUE(s.outbox(U(3))->empty());
  Raw raw(dir.db());
  EXPECT_EQ(raw.one("SELECT typeof(kind), typeof(ciphertext) FROM outbox WHERE position = 3"), "text|blob");
  // An op id queued twice is a constraint failure.
  EXPECT_EQ(s.enqueue(kVault, 4, a).error(), VaultError::Temporary);
}

TEST(StoreOutbox, DamagedRowsFailTheWholeRead) {
  struct Case {
    const char* set;
    VaultError expected;
  };
  // The rule is the same as for the head row: right class with a bad length, id or range is
  // Integrity, wrong class is Temporary. A signature is 64 bytes and a type id at most 65535.
  const Case cases[] = {
      {"sig = zeroblob(63)", VaultError::Integrity}, {"sig = zeroblob(65)", VaultError::Integrity},
      {"op_id = 'nope'", VaultError::Integrity},     {"base_version = -1", VaultError::Integrity},
      {"item_id = 'nope'", VaultError::Integrity},   {"type_id = 65536", VaultError::Integrity},
      {"type_id = -1", VaultError::Integrity},       {"type_id = 1.5", VaultError::Temporary},
      {"kind = x'00'", VaultError::Temporary},       {"ciphertext = 'text'", VaultError::Temporary},
      {"sig = 'text'", VaultError::Temporary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    TempDir dir;
    auto s = open_ok(dir.db());
    ASSERT_TRUE(s.enqueue(kVault, 1, op(U(501), U(100), 0)));
    ASSERT_TRUE(s.enqueue(kVault, 2, op(U(502), U(100), 1)));
    // The damaged row is the second one. A reader that returned the rows it had gathered so far
    // would hand back a queue with an op missing, so the whole read must fail.
    Raw(dir.db()).exec(std::string("UPDATE outbox SET ") + c.set + " WHERE position = 2");
    auto ops = s.outbox(kVault);
    ASSERT_FALSE(ops.has_value());
    EXPECT_EQ(ops.error(), c.expected);
  }
}

TEST(StoreOutbox, EnqueueRefusesBaseVersionAbove63Bits) {
  TempDir dir;
  auto s = open_ok(dir.db());
  // The same limit as for apply but with another code: a value from the local caller is invalid
  // input, while one in a log page counts as an integrity failure.
  EXPECT_EQ(s.enqueue(kVault, 1, op(U(501), U(100), kTwo63)).error(), VaultError::SchemaInvalid);
  EXPECT_EQ(s.enqueue(kVault, 1, op(U(501), U(100), UINT64_MAX)).error(), VaultError::SchemaInvalid);
  EXPECT_TRUE(s.outbox(kVault)->empty());
  // The op id was used in both refused calls. That it can be queued now shows that neither left a
  // row.
  ASSERT_TRUE(s.enqueue(kVault, 1, op(U(501), U(100), kTwo63 - 1)));
  EXPECT_EQ(s.outbox(kVault)->at(0).base_version, kTwo63 - 1);
  EXPECT_EQ(*s.item_version(kVault, U(100)), kTwo63);
}

TEST(StoreOutbox, NextPositionRestartsWhenEmpty) {
  TempDir dir;
  auto s = open_ok(dir.db());
  // The next position is the largest one queued in that container plus one, and 1 when nothing is
  // queued.
  EXPECT_EQ(*s.next_position(kVault), 1);
  for (int i = 0; i < 3; ++i) {
    auto pos = s.next_position(kVault);
    ASSERT_TRUE(pos.has_value());
    ASSERT_TRUE(s.enqueue(kVault, *pos, op(U(501 + i), U(100), static_cast<uint64_t>(i))));
  }
  EXPECT_EQ(*s.next_position(kVault), 4);
  EXPECT_EQ(*s.next_position(U(2)), 1);
  // Numbering is not kept anywhere else: after positions 1 to 3 are gone it begins at 1 again.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.remove_outbox(U(501 + i)));
  EXPECT_EQ(*s.next_position(kVault), 1);
  // Removing what is not queued succeeds.
  EXPECT_TRUE(s.remove_outbox(U(501)));
  // No position follows the largest integer.
  ASSERT_TRUE(s.enqueue(kVault, std::numeric_limits<int64_t>::max(), op(U(510), U(100), 0)));
  // Adding one to the largest signed integer would overflow, so the call reports an error instead
  // of a wrapped position.
  EXPECT_EQ(s.next_position(kVault).error(), VaultError::Integrity);
}

// Inside one transaction a batch of enqueues scans the outbox once; every answer
// must still be what the outbox holds, whatever else the batch or another
// connection writes.
TEST(StoreOutbox, NextPositionFollowsTheOutboxInsideAndAcrossTransactions) {
  TempDir dir;
  auto s = open_ok(dir.db());
  // Begins at position 5 and not 1, so the expected answer is the largest position plus one, 6,
  // and cannot be mistaken for a row count.
  ASSERT_TRUE(s.enqueue(kVault, 5, op(U(501), U(100), 0)));
  Raw raw(dir.db());
  {
    auto tx = s.begin();
    ASSERT_TRUE(tx.has_value());
    EXPECT_EQ(*s.next_position(kVault), 6);
    ASSERT_TRUE(s.enqueue(kVault, 6, op(U(502), U(100), 1)));
    EXPECT_EQ(*s.next_position(kVault), 7);
    // A lower position leaves the largest as it is; another container has its own.
    ASSERT_TRUE(s.enqueue(kVault, 2, op(U(503), U(101), 0)));
    EXPECT_EQ(*s.next_position(kVault), 7);
    ASSERT_TRUE(s.enqueue(U(2), 40, op(U(504), U(102), 0)));
    EXPECT_EQ(*s.next_position(U(2)), 41);
    EXPECT_EQ(*s.next_position(kVault), 7);
    // A refused enqueue writes nothing.
    EXPECT_FALSE(s.enqueue(kVault, 90, op(U(502), U(100), 1)));
    // Op id U(502) is already queued, so the insert at 90 failed. Had the remembered position been
    // raised before the write succeeded, the answer would now be 91.
    EXPECT_EQ(*s.next_position(kVault), 7);
    // Removing the largest position lowers the next one again.
    ASSERT_TRUE(s.remove_outbox(U(502)));
    // With 6 removed, positions 5 and 2 are left, so the answer goes back to 6. A remembered value
    // that can only grow would still say 7.
    EXPECT_EQ(*s.next_position(kVault), 6);
    ASSERT_TRUE(s.enqueue(kVault, 6, op(U(505), U(100), 1)));
    EXPECT_EQ(*s.next_position(kVault), 7);
    ASSERT_TRUE(tx->commit());
  }
  // Another connection writes between transactions and outside them.
  raw.exec("UPDATE outbox SET position = 70 WHERE op_id = '" + U(505).to_string() + "'");
  EXPECT_EQ(*s.next_position(kVault), 71);
  {
    auto tx = s.begin();
    ASSERT_TRUE(tx.has_value());
    // The earlier transaction ended with 7 as its next position. The answer 71 shows that the
    // outbox was scanned anew.
    EXPECT_EQ(*s.next_position(kVault), 71);
    ASSERT_TRUE(s.enqueue(kVault, 71, op(U(506), U(103), 0)));
    // The op at 71 disappears here. If it still counted, the next position would be 72.
    tx->rollback();
  }
  raw.exec("UPDATE outbox SET position = 80 WHERE op_id = '" + U(501).to_string() + "'");
  EXPECT_EQ(*s.next_position(kVault), 81);
  // A memo from an earlier transaction is never taken up by a later one.
  {
    auto tx = s.begin();
    ASSERT_TRUE(tx.has_value());
    EXPECT_EQ(*s.next_position(kVault), 81);
    ASSERT_TRUE(tx->commit());
  }
  raw.exec("DELETE FROM outbox WHERE op_id = '" + U(501).to_string() + "'");
  {
    auto tx = s.begin();
    ASSERT_TRUE(tx.has_value());
    // With U(501) at position 80 deleted, 70 is the largest again. The value remembered in the
    // transaction before would have given 81.
    EXPECT_EQ(*s.next_position(kVault), 71);
  }
}

// Reused statements are reset when a call ends: a read that stopped at its first
// row must not keep a lock that shuts out other connections.
TEST(StoreStatements, ReusedStatementsHoldNoLockBetweenCalls) {
  TempDir dir;
  auto s = open_ok(dir.db());
  ASSERT_TRUE(s.apply(epoch_of(1), std::vector<LogEntry>{entry(1, U(100), 0)}, Head{H(1), kVault, 1}));
  ASSERT_TRUE(s.enqueue(kVault, 1, op(U(501), U(100), 1)));
  // The first round prepares the statements and the second takes them up again, so both new and
  // reused ones are checked for leftover locks.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(s.head(kVault)->seq, 1u);
    EXPECT_TRUE(s.seen_hash(kVault, 1)->has_value());
    EXPECT_EQ(*s.next_position(kVault), 2);
    EXPECT_EQ(s.outbox(kVault)->size(), 1u);
    Raw raw(dir.db());
    // Replaces the five-second wait set by the constructor, so a lock that is still held shows up
    // as an immediate failure.
    raw.exec("PRAGMA busy_timeout = 0");
    EXPECT_TRUE(raw.try_exec("BEGIN EXCLUSIVE")) << "round " << round;
    // Gives up the exclusive lock so that the next round's reads can run.
    raw.exec("ROLLBACK");
  }
}

TEST(StoreStatements, CachedStatementInUseIsNotShared) {
  TempDir dir;
  auto db = store::Db::open(dir.db(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 5000);
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
  // Both requests use this one text. That is what would make them meet in a cache of statements.
  constexpr char kAll[] = "SELECT v FROM t ORDER BY v";
  // At the end of a round the outer statement is given back while still on its second row. The
  // second round then has to start from row 1 again.
  for (int round = 0; round < 2; ++round) {
    auto outer = db->cached(kAll);
    ASSERT_TRUE(outer.has_value());
    // Steps onto the first row and stays there, so the statement is in use when the same text is
    // asked for again.
    ASSERT_TRUE(*outer->step());
    {
      // The same text while the first is mid-way: a statement of its own.
      auto inner = db->cached(kAll);
      ASSERT_TRUE(inner.has_value());
      std::vector<int64_t> seen;
      while (*inner->step()) seen.push_back(*inner->column_int64(0));
      EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));
    }
    // Had the inner loop run on the same statement, the outer one would now stand past the end and
    // not on row 1.
    EXPECT_EQ(*outer->column_int64(0), 1);
    ASSERT_TRUE(*outer->step());
    EXPECT_EQ(*outer->column_int64(0), 2);
  }
  // A returned statement starts again from the top, with its bindings cleared.
  {
    auto b = db->cached("SELECT ?1 IS NULL");
    ASSERT_TRUE(b->bind_int64(1, 7));
    // With 7 bound, "?1 IS NULL" is false and gives 0.
    ASSERT_TRUE(*b->step());
    EXPECT_EQ(*b->column_int64(0), 0);
  }
  auto again = db->cached("SELECT ?1 IS NULL");
  // Nothing is bound this time. A 7 left over from the last use would give 0 again, so the 1
  // proves that bindings were cleared.
  ASSERT_TRUE(*again->step());
  EXPECT_EQ(*again->column_int64(0), 1);
}

TEST(StoreOutbox, ContainersWithOutboxAreSortedAndDistinct) {
  TempDir dir;
  auto s = open_ok(dir.db());
  EXPECT_TRUE(s.containers_with_outbox()->empty());
  ASSERT_TRUE(s.enqueue(U(30), 1, op(U(501), U(100), 0)));
  ASSERT_TRUE(s.enqueue(U(10), 1, op(U(502), U(100), 0)));
  ASSERT_TRUE(s.enqueue(U(30), 2, op(U(503), U(100), 1)));
  ASSERT_TRUE(s.enqueue(U(20), 1, op(U(504), U(100), 0)));
  // Queued in the order 30, 10, 30, 20: the result is sorted by id and holds the repeated
  // container once.
  EXPECT_EQ(*s.containers_with_outbox(), (std::vector<Uuid>{U(10), U(20), U(30)}));
  Raw(dir.db()).exec("UPDATE outbox SET container_id = 'bad' WHERE op_id = '" + U(504).to_string() + "'");
  // One unreadable container id fails the whole list instead of being skipped, since a skipped
  // container would leave its queued ops unnoticed.
  EXPECT_EQ(s.containers_with_outbox().error(), VaultError::Integrity);
}

TEST(StoreConflicts, RecordedOnceAndSorted) {
  TempDir dir;
  auto s = open_ok(dir.db());
  EXPECT_TRUE(s.conflicts()->empty());
  ASSERT_TRUE(s.record_conflict(U(503), kVault));
  ASSERT_TRUE(s.record_conflict(U(501), kVault));
  ASSERT_TRUE(s.record_conflict(U(503), U(2)));  // second time: first row kept
  ASSERT_TRUE(s.record_conflict(U(502), U(2)));
  // The list covers all containers together and is sorted by op id, not by the order of recording.
  EXPECT_EQ(*s.conflicts(), (std::vector<Uuid>{U(501), U(502), U(503)}));
  Raw raw(dir.db());
  // The container still being kVault shows that the repeated call was ignored and did not replace
  // the row.
  EXPECT_EQ(raw.one("SELECT count(*), container_id FROM conflict WHERE op_id = '" + U(503).to_string() + "'"),
            "1|" + kVault.to_string());
  raw.exec("INSERT INTO conflict VALUES ('zzz', 'x')");
  EXPECT_EQ(s.conflicts().error(), VaultError::Integrity);
}

// ---------------------------------------------------------------- versions and bodies

TEST(StoreVersions, AppliedAndQueuedCountSeparately) {
  TempDir dir;
  auto s = open_ok(dir.db());
  const Uuid item = U(100);
  // An item without records or queued ops has version 0, and so has its applied base.
  EXPECT_EQ(*s.item_version(kVault, item), 0u);
  EXPECT_EQ(*s.applied_base(kVault, item), 0u);

  ASSERT_TRUE(
      s.apply(epoch_of(1), std::vector<LogEntry>{entry(1, item, 0), entry(2, U(101), 5)}, Head{H(2), kVault, 2}));
  // A record with base 0 brings the item to version 1; the version is the highest base plus one.
  EXPECT_EQ(*s.item_version(kVault, item), 1u);
  EXPECT_EQ(*s.applied_base(kVault, item), 1u);

  // A queued op with base 1 raises item_version to 2. The applied base reads the log alone and
  // stays at 1.
  ASSERT_TRUE(s.enqueue(kVault, 1, op(U(501), item, 1)));
  EXPECT_EQ(*s.item_version(kVault, item), 2u);
  EXPECT_EQ(*s.applied_base(kVault, item), 1u);

  // Other items and other containers do not count.
  EXPECT_EQ(*s.item_version(kVault, U(101)), 6u);
  EXPECT_EQ(*s.item_version(U(2), item), 0u);
  // Base 9 would give version 10 if ops of another container were counted.
  ASSERT_TRUE(s.enqueue(U(2), 1, op(U(502), item, 9)));
  EXPECT_EQ(*s.item_version(kVault, item), 2u);
  // The op in U(2) is queued and not applied, so that container's log still knows nothing of the
  // item.
  EXPECT_EQ(*s.applied_base(U(2), item), 0u);
}

TEST(StoreBodies, LatestBodyOfEveryItemInSeqOrder) {
  TempDir dir;
  auto s = open_ok(dir.db());
  // Items A, B, C with interleaved versions; C's newest record comes before B's.
  const Uuid A = U(300), B = U(100), C = U(200);
  // The newest records are C at seq 5, B at 6 and A at 7. By id the order would be B, C, A, and by
  // first appearance A, B, C, so the expected order C, B, A can only come from the newest seq.
  std::vector<LogEntry> es = {entry(1, A, 0, 1),  entry(2, B, 0, 2),  entry(3, C, 0, 3), entry(4, A, 1, 1),
                              entry(5, C, 1, 10), entry(6, B, 1, 17), entry(7, A, 2, 6)};
  ASSERT_TRUE(s.apply(epoch_of(1), es, Head{H(7), kVault, 7}));
  // The same item in another container, at a seq that also exists in kVault. A query that forgot
  // the container would mix the two.
  ASSERT_TRUE(s.apply(epoch_of(1), std::vector<LogEntry>{entry(1, B, 0, 2)}, Head{H(1), U(2), 1}));

  auto bodies = s.latest_bodies(kVault);
  ASSERT_TRUE(bodies.has_value());
  ASSERT_EQ(bodies->size(), 3u);
  struct Want {
    Uuid item;
    uint64_t base;
    uint16_t type;
    const char* ct;
  };
  // Each row pairs base, type and body of one and the same record, so fields taken from different
  // versions of an item would be noticed.
  const Want want[] = {{C, 1, 10, "ct5"}, {B, 1, 17, "ct6"}, {A, 2, 6, "ct7"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*bodies)[i].item_id, want[i].item);
    EXPECT_EQ((*bodies)[i].base_version, want[i].base);
    EXPECT_EQ((*bodies)[i].type_id, want[i].type);
    EXPECT_EQ((*bodies)[i].ciphertext, bytes(want[i].ct));
  }
  EXPECT_TRUE(s.latest_bodies(U(3))->empty());

  // Same rows in the same order as the correlated-subquery form.
  Raw raw(dir.db());
  const std::string c = "'" + kVault.to_string() + "'";
  // Both queries run on the raw connection. Equal results show that taking MAX(seq) per item with
  // GROUP BY picks the same records as looking the maximum up for each row.
  EXPECT_EQ(raw.rows("SELECT item_id, base_version, header, ciphertext FROM record r WHERE container_id = " + c +
                     " AND seq = (SELECT MAX(seq) FROM record WHERE container_id = " + c + " AND item_id = r.item_id)"),
            raw.rows("SELECT item_id, base_version, header, ciphertext FROM record WHERE container_id = " + c +
                     " AND seq IN (SELECT MAX(seq) FROM record WHERE container_id = " + c +
                     " GROUP BY item_id) ORDER BY seq"));
}

TEST(StoreBodies, BadHeadersAndRowsAreIntegrity) {
  const std::string id = U(100).to_string();
  struct Case {
    std::string header;  // empty: keep the good header
    const char* set;     // extra damage to the newest row, or nullptr
  };
  // The type id must be a JSON integer from 0 to 65535. So 1.0 is refused although it is a whole
  // number, and 18446744073709551616, which is 2^64, is too large even for an unsigned 64-bit
  // integer.
  const Case cases[] = {
      {"{\"item_id\":\"" + id + "\",\"type_id\":65536}", nullptr},
      {"{\"item_id\":\"" + id + "\",\"type_id\":-1}", nullptr},
      {"{\"item_id\":\"" + id + "\",\"type_id\":1.5}", nullptr},
      {"{\"item_id\":\"" + id + "\",\"type_id\":1.0}", nullptr},
      {"{\"item_id\":\"" + id + "\",\"type_id\":\"1\"}", nullptr},
      {"{\"item_id\":\"" + id + "\",\"type_id\":null}", nullptr},
      {"{\"item_id\":\"" + id + "\",\"type_id\":18446744073709551616}", nullptr},
      {"{\"item_id\":\"" + id + "\"}", nullptr},
      {"[1]", nullptr},
      {"{", nullptr},
      {"", "base_version = -1"},
      {"", "header = 'not json'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header + (c.set ? c.set : ""));
    TempDir dir;
    auto s = open_ok(dir.db());
    ASSERT_TRUE(
        s.apply(epoch_of(1), std::vector<LogEntry>{entry(1, U(100), 0), entry(2, U(100), 1)}, Head{H(2), kVault, 2}));
    Raw raw(dir.db());
    // apply refuses some of these headers itself, so the damage is written straight into the row.
    // The header is bound as a blob, because pasted in as SQL text it would have the wrong storage
    // class and fail for another reason.
    if (!c.header.empty()) {
      sqlite3* db = nullptr;
      sqlite3_open(dir.db().c_str(), &db);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "UPDATE record SET header = ?1 WHERE seq = 2", -1, &st, nullptr);
      // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes.
      sqlite3_bind_blob(st, 1, c.header.data(), static_cast<int>(c.header.size()), SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_finalize(st);
      sqlite3_close(db);
    }
    if (c.set) raw.exec(std::string("UPDATE record SET ") + c.set + " WHERE seq = 2");
    auto latest = s.latest_bodies(kVault);
    ASSERT_FALSE(latest.has_value());
    // The one case that sets the header from SQL stores text where a blob belongs, which is a
    // wrong class and so Temporary. The others have the right class and bad content.
    VaultError want = (c.set && std::string(c.set).find("header") != std::string::npos) ? VaultError::Temporary
                                                                                        : VaultError::Integrity;
    EXPECT_EQ(latest.error(), want);
    // The history also contains the undamaged seq 1, but one bad record fails the whole call here
    // too.
    auto history = s.item_bodies(kVault, U(100));
    ASSERT_FALSE(history.has_value());
    EXPECT_EQ(history.error(), want);
  }
}

TEST(StoreBodies, LatestBodiesChecksTheItemId) {
  TempDir dir;
  auto s = open_ok(dir.db());
  ASSERT_TRUE(s.apply(epoch_of(1), std::vector<LogEntry>{entry(1, U(100), 0)}, Head{H(1), kVault, 1}));
  // The header still carries a good id, so the error has to come from checking the item_id column
  // itself.
  Raw(dir.db()).exec("UPDATE record SET item_id = 'not-a-uuid'");
  EXPECT_EQ(s.latest_bodies(kVault).error(), VaultError::Integrity);
}

TEST(StoreBodies, ItemHistoryInSeqOrder) {
  TempDir dir;
  auto s = open_ok(dir.db());
  EXPECT_TRUE(s.item_bodies(kVault, U(100))->empty());
  // Seqs 3 and 4 share base version 1. The log accepts that, and the history must list both
  // instead of keeping one per base.
  std::vector<LogEntry> es = {entry(1, U(100), 0, 1), entry(2, U(101), 0, 2), entry(3, U(100), 1, 1),
                              entry(4, U(100), 1, 1)};
  ASSERT_TRUE(s.apply(epoch_of(1), es, Head{H(4), kVault, 4}));
  auto h = s.item_bodies(kVault, U(100));
  ASSERT_TRUE(h.has_value());
  ASSERT_EQ(h->size(), 3u);
  const char* cts[] = {"ct1", "ct3", "ct4"};
  const uint64_t bases[] = {0, 1, 1};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*h)[i].ciphertext, bytes(cts[i]));
    EXPECT_EQ((*h)[i].base_version, bases[i]);
    EXPECT_EQ((*h)[i].item_id, U(100));
    EXPECT_EQ((*h)[i].type_id, 1u);
  }
  EXPECT_TRUE(s.item_bodies(U(2), U(100))->empty());
}

// ---------------------------------------------------------------- transactions

TEST(StoreTransaction, WritesCommitOrRollBackTogether) {
  TempDir dir;
  auto s = open_ok(dir.db());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.enqueue(kVault, i + 1, op(U(501 + i), U(100), 0)));
  Raw raw(dir.db());
  auto before = raw.log_tables();

  // One pass rolls back by call and the other by leaving the scope. The second pass applies seq 1
  // again, which would hit the primary key if the first had left its record behind.
  for (bool explicit_rollback : {true, false}) {
    auto tx = s.begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(s.remove_outbox(U(501)));
    ASSERT_TRUE(s.record_conflict(U(501), kVault));
    // Outside a transaction apply opens its own. Here it must join the one already open, or the
    // rollback would not undo it.
    ASSERT_TRUE(s.apply(epoch_of(1), std::vector<LogEntry>{entry(1, U(100), 0)}, Head{H(1), kVault, 1}));
    ASSERT_TRUE(s.remove_outbox(U(502)));
    // Inside the transaction the store sees its own writes; other connections do not.
    EXPECT_EQ(s.outbox(kVault)->size(), 1u);
    EXPECT_EQ(s.head(kVault)->seq, 1u);
    if (explicit_rollback) tx->rollback();
    // Otherwise the guard rolls back when it is dropped.
  }
  // Removals, the conflict, the record, the head and the receipt must all be gone, and the three
  // ops back in the queue.
  EXPECT_EQ(raw.log_tables(), before);
  EXPECT_EQ(s.outbox(kVault)->size(), 3u);

  {
    auto tx = s.begin();
    ASSERT_TRUE(tx.has_value());
    // Transactions do not nest. The second begin is refused as a usage error and the open
    // transaction carries on unharmed.
    EXPECT_EQ(s.begin().error(), VaultError::Usage);
    ASSERT_TRUE(s.apply(epoch_of(1), std::vector<LogEntry>{entry(1, U(100), 0)}, Head{H(1), kVault, 1}));
    ASSERT_TRUE(s.remove_outbox(U(501)));
    ASSERT_TRUE(s.record_conflict(U(502), kVault));
    ASSERT_TRUE(s.remove_outbox(U(502)));
    ASSERT_TRUE(tx->commit());
    // The guard is spent after one commit, so a second one is a usage error and not a silent
    // success.
    EXPECT_EQ(tx->commit().error(), VaultError::Usage);
  }
  EXPECT_EQ(raw.one("SELECT count(*) FROM outbox"), "1");
  EXPECT_EQ(raw.one("SELECT count(*) FROM record"), "1");
  EXPECT_EQ(raw.one("SELECT count(*) FROM conflict"), "1");
  EXPECT_EQ(raw.one("SELECT seq FROM container"), "1");

  // Standalone again: apply opens and commits its own transaction.
  ASSERT_TRUE(s.apply(epoch_of(1), std::vector<LogEntry>{entry(2, U(100), 1)}, Head{H(2), kVault, 2}));
  // Read through the other connection, so the head at 2 has really been committed and is not just
  // visible inside the store.
  EXPECT_EQ(raw.one("SELECT seq FROM container"), "2");
}

TEST(StoreTransaction, FailedApplyInsideLeavesTheRestToTheCaller) {
  TempDir dir;
  auto s = open_ok(dir.db());
  ASSERT_TRUE(s.enqueue(kVault, 1, op(U(501), U(100), 0)));
  ASSERT_TRUE(s.enqueue(kVault, 2, op(U(502), U(100), 1)));
  Raw raw(dir.db());

  auto tx = s.begin();
  ASSERT_TRUE(tx.has_value());
  ASSERT_TRUE(s.remove_outbox(U(501)));
  std::vector<LogEntry> es = {entry(1, U(100), 0), entry(2, U(100), 1)};
  // The first entry is valid and the second has no item id, so the apply fails after it has been
  // given something worth undoing.
  es[1].header = bytes("{}");
  auto st = s.apply(epoch_of(1), es, Head{H(2), kVault, 2});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), VaultError::Integrity);
  // Only the apply was undone; the transaction is still open.
  EXPECT_EQ(s.head(kVault)->seq, 0u);
  // The removal made before the failed apply still stands: of two queued ops, one is left.
  EXPECT_EQ(s.outbox(kVault)->size(), 1u);
  EXPECT_EQ(s.begin().error(), VaultError::Usage);
  // The caller decides what happens to the remaining work. After this commit the removal is
  // permanent, while the failed apply leaves neither record nor receipt.
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(raw.one("SELECT count(*) FROM outbox"), "1");
  EXPECT_EQ(raw.one("SELECT count(*) FROM record"), "0");
  EXPECT_EQ(raw.one("SELECT count(*) FROM receipt"), "0");
}

TEST(StoreTransaction, LockedDatabaseIsTemporary) {
  TempDir dir;
  auto s = open_ok(dir.db());
  Raw raw(dir.db());
  // Holds the lock for the whole attempt, so the store's write cannot get through however long it
  // waits.
  raw.exec("BEGIN EXCLUSIVE");
  // The store waits its full busy timeout, then gives up.
  auto start = std::chrono::steady_clock::now();
  auto st = s.remove_outbox(U(501));
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), VaultError::Temporary);
  // A lower bound somewhat under five seconds: it leaves room for coarse waiting steps, and there
  // is no upper bound because a busy machine may take longer.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  raw.exec("ROLLBACK");
  // The same call succeeds once the lock is gone, so the failure left the store's connection
  // usable.
  EXPECT_TRUE(s.remove_outbox(U(501)));
}
