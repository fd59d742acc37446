#include "store/db.h"

#include "files/files.h"

#include <sqlite3.h>

#include <utility>

namespace vault_core::store {

VaultError db_error(int rc) noexcept {
  // Busy or locked files, corruption, a file that is not a database, a full disk,
  // I/O errors, constraint violations and misuse are all conditions of the
  // database, not of the vault's data: every one is a temporary failure.
  (void)rc;
  return VaultError::Temporary;
}

// ---- Stmt ----

Stmt::~Stmt() { release(); }

void Stmt::release() noexcept {
  if (!s_) return;
  if (lent_) {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    *lent_ = false;
  } else {
    sqlite3_finalize(s_);
  }
  s_ = nullptr;
  lent_ = nullptr;
}

Stmt::Stmt(Stmt&& o) noexcept
    : s_(std::exchange(o.s_, nullptr)), db_(std::exchange(o.db_, nullptr)), lent_(std::exchange(o.lent_, nullptr)) {}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    release();
    s_ = std::exchange(o.s_, nullptr);
    db_ = std::exchange(o.db_, nullptr);
    lent_ = std::exchange(o.lent_, nullptr);
  }
  return *this;
}

VoidResult Stmt::bind_int64(int index, int64_t value) {
  int rc = sqlite3_bind_int64(s_, index, value);
  if (rc != SQLITE_OK) return db_error(rc);
  return {};
}

VoidResult Stmt::bind_text(int index, std::string_view value) {
  // A null data pointer would bind NULL; the empty string must stay text.
  const char* p = value.empty() ? "" : value.data();
  int rc = sqlite3_bind_text64(s_, index, p, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return db_error(rc);
  return {};
}

VoidResult Stmt::bind_blob(int index, std::span<const uint8_t> value) {
  static const uint8_t kEmpty = 0;
  const uint8_t* p = value.empty() ? &kEmpty : value.data();
  int rc = sqlite3_bind_blob64(s_, index, p, value.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return db_error(rc);
  return {};
}

Result<bool> Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return db_error(rc);
}

VoidResult Stmt::run() {
  for (;;) {
    QV_TRY_ASSIGN(bool row, step());
    if (!row) return {};
  }
}

void Stmt::reset() {
  if (!s_) return;
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
}

bool Stmt::column_is(int col, int type) const {
  if (col < 0 || col >= sqlite3_column_count(s_)) return false;
  return sqlite3_column_type(s_, col) == type;
}

Result<int64_t> Stmt::column_int64(int col) const {
  if (!column_is(col, SQLITE_INTEGER)) return VaultError::Temporary;
  return static_cast<int64_t>(sqlite3_column_int64(s_, col));
}

Result<std::string> Stmt::column_text(int col) const {
  if (!column_is(col, SQLITE_TEXT)) return VaultError::Temporary;
  const unsigned char* p = sqlite3_column_text(s_, col);
  int n = sqlite3_column_bytes(s_, col);
  if (n < 0) return VaultError::Temporary;
  if (!p) {
    // A null pointer for a non-empty value means SQLite ran out of memory.
    if (n != 0 || sqlite3_errcode(db_) == SQLITE_NOMEM) return VaultError::Temporary;
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

Result<std::vector<uint8_t>> Stmt::column_blob(int col) const {
  if (!column_is(col, SQLITE_BLOB)) return VaultError::Temporary;
  const void* p = sqlite3_column_blob(s_, col);
  int n = sqlite3_column_bytes(s_, col);
  if (n < 0) return VaultError::Temporary;
  if (!p) {
    // SQLite gives a null pointer for the empty blob, and also when out of memory.
    if (n != 0 || sqlite3_errcode(db_) == SQLITE_NOMEM) return VaultError::Temporary;
    return std::vector<uint8_t>();
  }
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

// ---- Db ----

Result<Db> Db::open(const std::string& path, int flags, int busy_timeout_ms) {
  if (path.empty() || path.find('\0') != std::string::npos) return VaultError::Temporary;
  // Only a name that begins with "file:" is read as a URI, and ":memory:" names a
  // database in memory; "./" before any relative path rules both out.
  std::string plain = path.front() == '/' ? path : "./" + path;

  // Created private first: SQLite would take the umask's mode, and its journal
  // files copy the database's. A failure here is left for SQLite to report.
  if ((flags & SQLITE_OPEN_CREATE) != 0) (void)files::create_private(plain);

  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(plain.c_str(), &raw, flags, nullptr);
  // SQLite hands back a handle even when the open fails; the Db closes it.
  Db db(raw);
  if (rc != SQLITE_OK || !raw) return rc != SQLITE_OK ? db_error(rc) : VaultError::Temporary;
  rc = sqlite3_busy_timeout(raw, busy_timeout_ms);
  if (rc != SQLITE_OK) return db_error(rc);
  return db;
}

Db::~Db() { close(); }

Db::Db(Db&& o) noexcept : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) { o.cache_.clear(); }

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
    o.cache_.clear();
  }
  return *this;
}

void Db::close() noexcept {
  for (auto& [sql, c] : cache_) sqlite3_finalize(c.stmt);
  cache_.clear();
  // close_v2 defers the close while a statement is still alive instead of failing.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

VoidResult Db::exec(const char* sql) {
  if (!db_) return VaultError::Temporary;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return db_error(rc);
  return {};
}

Result<Stmt> Db::prepare(std::string_view sql) const {
  if (!db_) return VaultError::Temporary;
  if (sql.size() > static_cast<size_t>(INT32_MAX)) return VaultError::Temporary;
  sqlite3_stmt* s = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, &tail);
  Stmt stmt(s, db_);
  if (rc != SQLITE_OK) return db_error(rc);
  // An empty statement (only white space or comments) prepares to nothing.
  if (!s) return VaultError::Temporary;
  return stmt;
}

Result<Stmt> Db::cached(std::string_view sql) const {
  if (!db_) return VaultError::Temporary;
  auto found = cache_.find(std::string(sql));
  if (found == cache_.end()) {
    QV_TRY_ASSIGN(Stmt fresh, prepare(sql));
    found = cache_.emplace(std::string(sql), Cached{std::exchange(fresh.s_, nullptr), false}).first;
  }
  Cached& c = found->second;
  if (c.lent) return prepare(sql);
  c.lent = true;
  return Stmt(c.stmt, db_, &c.lent);
}

bool Db::in_transaction() const noexcept { return db_ && sqlite3_get_autocommit(db_) == 0; }

}  // namespace vault_core::store
