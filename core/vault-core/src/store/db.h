// A thin RAII layer over the SQLite C API: one connection (Db), prepared
// statements (Stmt) with positional binds and typed column readers. Every
// database-level failure is reported as VaultError::Temporary; callers that need
// another code for a read failure map it themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vault_core::store {

using error::Result;
using error::VaultError;
using error::VoidResult;

// The one mapping of SQLite result codes (busy, corrupt, not a database, full,
// constraint, misuse, ...) onto the core's vocabulary.
VaultError db_error(int rc) noexcept;

// One prepared statement; finalised on release, or, when it came from the
// connection's cache, reset and its bindings cleared (which also ends any read it
// left open).
class Stmt {
 public:
  Stmt() = default;
  ~Stmt();
  Stmt(Stmt&& o) noexcept;
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Parameters are 1-based, as in "?1".
  VoidResult bind_int64(int index, int64_t value);
  // Empty text binds the empty string and an empty span the empty blob, never NULL.
  VoidResult bind_text(int index, std::string_view value);
  VoidResult bind_blob(int index, std::span<const uint8_t> value);

  // true: a row is ready; false: the statement has finished.
  Result<bool> step();
  // Steps a statement that returns no rows to its end.
  VoidResult run();
  // Makes the statement ready to run again; bindings are cleared.
  void reset();

  // Columns are 0-based. A NULL or a value of another storage class is an error:
  // SQLite's silent conversions would hide damaged rows.
  Result<int64_t> column_int64(int col) const;
  Result<std::string> column_text(int col) const;
  Result<std::vector<uint8_t>> column_blob(int col) const;

 private:
  friend class Db;
  Stmt(sqlite3_stmt* s, sqlite3* db, bool* lent = nullptr) : s_(s), db_(db), lent_(lent) {}
  bool column_is(int col, int type) const;
  void release() noexcept;

  sqlite3_stmt* s_ = nullptr;
  sqlite3* db_ = nullptr;
  // Set while a cached statement is lent out; the cache keeps the statement.
  bool* lent_ = nullptr;
};

// One connection; closed on release.
class Db {
 public:
  // The path is always a file path: a relative one is opened as "./path", so
  // text such as "file:x?nolock=1" or ":memory:" cannot act as a URI or name a
  // special database. A path holding a NUL byte is refused.
  static Result<Db> open(const std::string& path, int flags, int busy_timeout_ms);

  Db() = default;
  ~Db();
  Db(Db&& o) noexcept;
  Db& operator=(Db&& o) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs a batch of statements without parameters.
  VoidResult exec(const char* sql);
  Result<Stmt> prepare(std::string_view sql) const;
  // As prepare, but the statement is compiled once per connection and reused. A
  // statement whose cached copy is still in use is prepared afresh.
  Result<Stmt> cached(std::string_view sql) const;
  // True while an explicit transaction is open on the connection.
  bool in_transaction() const noexcept;

  sqlite3* handle() const noexcept { return db_; }

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  void close() noexcept;

  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool lent = false;
  };

  sqlite3* db_ = nullptr;
  // Node-based, so a lent statement's flag keeps its address while others are added.
  mutable std::unordered_map<std::string, Cached> cache_;
};

}  // namespace vault_core::store
