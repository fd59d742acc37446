/*
 * Keeps a vault's local state in one SQLite database: one account row, wrapped blobs, trusted
 * keys, a log of records per container and an outbox of queued changes. Opening creates the tables
 * and the epoch row that later account updates rely on. Methods borrow a cached statement, bind,
 * step and copy columns out; stored values that read but do not fit their type give Integrity.
 * apply writes records, head and receipt as one unit, alone or inside a transaction from begin. A
 * serial, a flag and SQLite's change counter tell next_position whether its remembered maximum
 * still holds.
 */
#include "store/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace vault_core::store {

namespace {

// READWRITE | CREATE | URI | NOMUTEX: the store is used by one thread at a time.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// 0x2 (READWRITE) + 0x4 (CREATE) + 0x40 (URI) + 0x8000 (NOMUTEX) = 0x8046, so an accidental change
// to the flag set stops the build.
static_assert(kOpenFlags == 0x8046);
// How long SQLite keeps retrying a lock held by another connection before the call fails as
// Temporary.
constexpr int kBusyTimeoutMs = 5000;

// Unsigned 64-bit values are kept in SQLite's signed INTEGER.
constexpr uint64_t kMaxStored = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
// Upper bounds checked before a stored 64-bit integer is narrowed to 32 or 16 bits.
constexpr int64_t kMaxU32 = 4294967295LL;
constexpr int64_t kMaxU16 = 65535;

// Run on every open, so each statement must stay harmless on an existing database. The CHECK on id
// limits meta to one row. A record is unique by container and seq, an outbox row by op_id alone;
// position has no uniqueness rule of its own.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS meta (id INTEGER PRIMARY KEY CHECK (id = 1), epoch BLOB NOT NULL, "
    "account_id TEXT, device_id TEXT, server TEXT, email TEXT, kdf_m INTEGER, kdf_t INTEGER, "
    "kdf_p INTEGER, auth_salt BLOB);"
    "CREATE TABLE IF NOT EXISTS wrapped (name TEXT PRIMARY KEY, blob BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS trusted_device (id TEXT PRIMARY KEY, public BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS container (id TEXT PRIMARY KEY, seq INTEGER NOT NULL, "
    "head_hash BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS record (container_id TEXT NOT NULL, seq INTEGER NOT NULL, "
    "record_id TEXT NOT NULL, item_id TEXT NOT NULL, kind TEXT NOT NULL, prev_hash BLOB NOT NULL, "
    "entry_hash BLOB NOT NULL, author_device TEXT NOT NULL, base_version INTEGER NOT NULL, "
    "header BLOB NOT NULL, ciphertext BLOB NOT NULL, sig BLOB NOT NULL, "
    "PRIMARY KEY (container_id, seq));"
    "CREATE TABLE IF NOT EXISTS outbox (op_id TEXT PRIMARY KEY, container_id TEXT NOT NULL, "
    "position INTEGER NOT NULL, kind TEXT NOT NULL, item_id TEXT NOT NULL, type_id INTEGER NOT NULL, "
    "base_version INTEGER NOT NULL, ciphertext BLOB NOT NULL, sig BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS conflict (op_id TEXT PRIMARY KEY, container_id TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS receipt (container_id TEXT PRIMARY KEY, epoch BLOB NOT NULL, "
    "seq INTEGER NOT NULL, head_hash BLOB NOT NULL);";

// SQLite has no IF NOT EXISTS for ADD COLUMN, so this cannot be part of kSchema, where a repeat
// would fail the whole batch. The default fills existing rows and the row ensure_epoch inserts, so
// mode reads 'server' until set_mode changes it.
constexpr char kMigration[] = "ALTER TABLE meta ADD COLUMN mode TEXT NOT NULL DEFAULT 'server'";

constexpr char kSelectEpoch[] = "SELECT epoch FROM meta WHERE id = 1";
// Leaves the profile columns NULL; they stay so until set_profile fills them.
constexpr char kInsertEpoch[] = "INSERT INTO meta (id, epoch) VALUES (1, ?1)";
// An UPDATE, not an upsert: it depends on row 1, which ensure_epoch puts in place during open.
constexpr char kSetProfile[] =
    "UPDATE meta SET account_id = ?1, device_id = ?2, server = ?3, email = ?4, kdf_m = ?5, kdf_t = ?6, "
    "kdf_p = ?7, auth_salt = ?8 WHERE id = 1";
constexpr char kProfile[] = "SELECT account_id, device_id, server, email, kdf_m, kdf_t, kdf_p FROM meta WHERE id = 1";
constexpr char kSetMode[] = "UPDATE meta SET mode = ?1 WHERE id = 1";
constexpr char kMode[] = "SELECT mode FROM meta WHERE id = 1";
constexpr char kPutWrapped[] =
    "INSERT INTO wrapped (name, blob) VALUES (?1, ?2) ON CONFLICT(name) DO UPDATE SET blob = excluded.blob";
constexpr char kWrapped[] = "SELECT blob FROM wrapped WHERE name = ?1";
constexpr char kTrust[] =
    "INSERT INTO trusted_device (id, public) VALUES (?1, ?2) ON CONFLICT(id) DO UPDATE SET public = "
    "excluded.public";
constexpr char kTrusted[] = "SELECT public FROM trusted_device WHERE id = ?1";

constexpr char kHead[] = "SELECT seq, head_hash FROM container WHERE id = ?1";
constexpr char kSeenHash[] = "SELECT entry_hash FROM record WHERE container_id = ?1 AND seq = ?2";
constexpr char kSeenHashes[] =
    "SELECT seq, entry_hash FROM record WHERE container_id = ?1 AND seq BETWEEN ?2 AND ?3 ORDER BY seq";
// Has no ON CONFLICT clause on purpose of the key: a seq already stored for the container is a
// constraint error, so a log position is not overwritten and the batch in apply is undone.
constexpr char kInsertRecord[] =
    "INSERT INTO record (container_id, seq, record_id, item_id, kind, prev_hash, entry_hash, author_device, "
    "base_version, header, ciphertext, sig) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
constexpr char kUpsertContainer[] =
    "INSERT INTO container (id, seq, head_hash) VALUES (?1, ?2, ?3) ON CONFLICT(id) DO UPDATE SET seq = "
    "excluded.seq, head_hash = excluded.head_hash";
constexpr char kUpsertReceipt[] =
    "INSERT INTO receipt (container_id, epoch, seq, head_hash) VALUES (?1, ?2, ?3, ?4) ON "
    "CONFLICT(container_id) DO UPDATE SET epoch = excluded.epoch, seq = excluded.seq, head_hash = "
    "excluded.head_hash";
constexpr char kEnqueue[] =
    "INSERT INTO outbox (op_id, container_id, position, kind, item_id, type_id, base_version, ciphertext, sig) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// MAX over no rows is NULL, which column_int64 would refuse; COALESCE turns it into 0, so the
// first position handed out is 1.
constexpr char kNextPosition[] = "SELECT COALESCE(MAX(position), 0) FROM outbox WHERE container_id = ?1";
constexpr char kOutbox[] =
    "SELECT op_id, kind, item_id, type_id, base_version, ciphertext, sig FROM outbox WHERE container_id = ?1 "
    "ORDER BY position";
constexpr char kContainersWithOutbox[] = "SELECT DISTINCT container_id FROM outbox ORDER BY container_id";
constexpr char kRemoveOutbox[] = "DELETE FROM outbox WHERE op_id = ?1";
// Recording the same op_id again keeps the first row and still succeeds.
constexpr char kRecordConflict[] =
    "INSERT INTO conflict (op_id, container_id) VALUES (?1, ?2) ON CONFLICT(op_id) DO NOTHING";
constexpr char kConflicts[] = "SELECT op_id FROM conflict ORDER BY op_id";
constexpr char kAppliedBases[] =
    "SELECT item_id, MAX(base_version) FROM record WHERE container_id = ?1 GROUP BY item_id";
constexpr char kAppliedBase[] =
    "SELECT COALESCE(MAX(base_version), -1) FROM record WHERE container_id = ?1 AND item_id = ?2";
// applied_base for every item that has queued changes, in one pass over the records.
constexpr char kQueuedAppliedBases[] =
    "SELECT item_id, MAX(base_version) FROM record WHERE container_id = ?1 AND item_id IN "
    "(SELECT item_id FROM outbox WHERE container_id = ?1) GROUP BY item_id";
constexpr char kItemBodies[] =
    "SELECT base_version, header, ciphertext FROM record WHERE container_id = ?1 AND item_id = ?2 ORDER BY seq";
// The same rows and order as a per-row correlated MAX(seq), without its quadratic cost.
constexpr char kLatestBodies[] =
    "SELECT item_id, base_version, header, ciphertext FROM record WHERE container_id = ?1 AND seq IN "
    "(SELECT MAX(seq) FROM record WHERE container_id = ?1 GROUP BY item_id) ORDER BY seq";
// Looks at applied records and queued changes together. With an applied base of 4 and a queued
// base of 5 the maximum is 5, and next_base turns that into 6.
constexpr char kItemVersion[] =
    "SELECT COALESCE(MAX(base_version), -1) FROM (\n"
    "  SELECT base_version FROM record WHERE container_id = ?1 AND item_id = ?2\n"
    "  UNION ALL\n"
    "  SELECT base_version FROM outbox WHERE container_id = ?1 AND item_id = ?2\n"
    ")";

// Parses stored JSON without letting an exception escape; nullopt when it is not JSON.
std::optional<nlohmann::json> parse_json(std::span<const uint8_t> bytes) {
  // The false argument makes the parser return a discarded value for malformed input instead of
  // throwing; the catch is for what can still be thrown, such as a failed allocation.
  try {
    const char* p = reinterpret_cast<const char*>(bytes.data());
    auto j = nlohmann::json::parse(p, p + bytes.size(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
  } catch (...) {
    return std::nullopt;
  }
}

// Text that is not a UUID means the stored value is damaged, so it is Integrity rather than the
// Temporary of a failed read.
Result<Uuid> parse_uuid(const std::string& text) {
  auto id = Uuid::parse(text);
  if (!id) return VaultError::Integrity;
  return *id;
}

template <size_t N>
Result<std::array<uint8_t, N>> fixed_bytes(const std::vector<uint8_t>& b) {
  // The length must match exactly; a shorter or longer blob is refused, not padded or cut.
  if (b.size() != N) return VaultError::Integrity;
  std::array<uint8_t, N> out;
  for (size_t i = 0; i < N; ++i) out[i] = b[i];
  return out;
}

// Reads the single-text-column rows of `stmt` as UUIDs.
Result<std::vector<Uuid>> read_uuid_column(Stmt& stmt) {
  std::vector<Uuid> out;
  for (;;) {
    QV_TRY_ASSIGN(bool row, stmt.step());
    // Rows gathered so far are returned only at the end of the statement. One bad row fails the
    // whole call, so callers do not get a partial list.
    if (!row) return out;
    QV_TRY_ASSIGN(std::string text, stmt.column_text(0));
    QV_TRY_ASSIGN(Uuid id, parse_uuid(text));
    out.push_back(id);
  }
}

// The result of the two base-version queries: -1 for no rows, so the next base is 0.
Result<uint64_t> next_base(Stmt& stmt) {
  QV_TRY_ASSIGN(bool row, stmt.step());
  // Both queries are aggregates without GROUP BY, which yield a row even when nothing matches, so
  // a missing row is treated as a read failure.
  if (!row) return VaultError::Temporary;
  QV_TRY_ASSIGN(int64_t v, stmt.column_int64(0));
  if (v < 0) return uint64_t{0};
  // The largest stored base plus one: 4 gives 5. The addition is done unsigned, so even the
  // largest signed value has room for the extra one.
  return static_cast<uint64_t>(v) + 1;
}

}  // namespace

// The "item_id" member of a change-log header: a JSON string holding a UUID.
Result<Uuid> header_item_id(std::span<const uint8_t> header) {
  auto j = parse_json(header);
  if (!j || !j->is_object()) return VaultError::Integrity;
  auto it = j->find("item_id");
  if (it == j->end() || !it->is_string()) return VaultError::Integrity;
  auto id = Uuid::parse(it->get_ref<const std::string&>());
  if (!id) return VaultError::Integrity;
  return *id;
}

// The "type_id" member: a non-negative JSON integer of at most 65535.
Result<uint16_t> header_type_id(std::span<const uint8_t> header) {
  auto j = parse_json(header);
  if (!j || !j->is_object()) return VaultError::Integrity;
  auto it = j->find("type_id");
  if (it == j->end()) return VaultError::Integrity;
  // The parser marks only integers without a minus sign as unsigned, so -1, 3.0 and "3" all fall
  // through to Integrity, as does 65536 at the bound below.
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(kMaxU16)) return VaultError::Integrity;
    return static_cast<uint16_t>(v);
  }
  return VaultError::Integrity;
}

// ---- opening ----

Result<LocalStore> LocalStore::open(const std::string& db_path) {
  QV_TRY_ASSIGN(Db db, Db::open(db_path, kOpenFlags, kBusyTimeoutMs));
  // Has to come before the migration, which alters meta, and before ensure_epoch, which inserts
  // into it.
  QV_TRY(db.exec(kSchema));
  {
    // From the second open on, the column exists and the statement fails: expected.
    auto migration = db.prepare(kMigration);
    if (migration) (void)migration->run();
  }
  LocalStore store(std::move(db));
  // After this succeeds, row 1 of meta exists, which the UPDATE statements for the profile and the
  // mode need in order to have an effect.
  QV_TRY(store.ensure_epoch());
  return store;
}

// The statement goes back to the connection's cache when the Stmt is released, reset and with its
// bindings cleared. Asking for the same SQL while one is still held compiles a separate copy, so
// nested use does not disturb the first.
Result<Stmt> LocalStore::prepare(std::string_view sql) const {
  if (!db_) return VaultError::Temporary;
  return db_->cached(sql);
}

// Creates the epoch on the first open only; a later open finds the row and leaves it alone. The
// inner block releases the select, ending its read, before the insert starts.
VoidResult LocalStore::ensure_epoch() {
  {
    QV_TRY_ASSIGN(Stmt select, prepare(kSelectEpoch));
    QV_TRY_ASSIGN(bool row, select.step());
    if (row) return {};
  }
  Epoch fresh;
  auto rng = keys::fill_random(fresh.data(), fresh.size());
  if (!rng) {
    keys::wipe(fresh.data(), fresh.size());
    return error::to_vault(rng.error());
  }
  // The outcome is held in a variable, not returned at once, so that the wipe below runs whether
  // the insert worked or not. bind_blob has SQLite take its own copy, so clearing the array cannot
  // alter what was written.
  auto insert = [&]() -> VoidResult {
    QV_TRY_ASSIGN(Stmt stmt, prepare(kInsertEpoch));
    QV_TRY(stmt.bind_blob(1, fresh));
    return stmt.run();
  }();
  keys::wipe(fresh.data(), fresh.size());
  return insert;
}

// ---- account records ----

VoidResult LocalStore::set_profile(const AccountProfile& p, std::span<const uint8_t> auth_salt) {
  QV_TRY_ASSIGN(Stmt stmt, prepare(kSetProfile));
  QV_TRY(stmt.bind_text(1, p.account_id.to_string()));
  QV_TRY(stmt.bind_text(2, p.device_id.to_string()));
  QV_TRY(stmt.bind_text(3, p.server));
  QV_TRY(stmt.bind_text(4, p.email));
  QV_TRY(stmt.bind_int64(5, p.kdf_m));
  QV_TRY(stmt.bind_int64(6, p.kdf_t));
  QV_TRY(stmt.bind_int64(7, p.kdf_p));
  QV_TRY(stmt.bind_blob(8, auth_salt));
  return stmt.run();
}

Result<AccountProfile> LocalStore::profile() const {
  // Holds the raw column values, so that reading them and interpreting them can fail with
  // different codes.
  struct Row {
    std::string account_id, device_id, server, email;
    int64_t kdf[3];
  };
  // Any failure to read the row means no usable profile: the vault cannot unlock.
  auto read = [&]() -> Result<Row> {
    QV_TRY_ASSIGN(Stmt stmt, prepare(kProfile));
    QV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return VaultError::Temporary;
    Row r;
    QV_TRY_ASSIGN(r.account_id, stmt.column_text(0));
    QV_TRY_ASSIGN(r.device_id, stmt.column_text(1));
    QV_TRY_ASSIGN(r.server, stmt.column_text(2));
    QV_TRY_ASSIGN(r.email, stmt.column_text(3));
    for (int i = 0; i < 3; ++i) {
      // The three numbers sit in columns 4, 5 and 6 of kProfile, after the four texts.
      QV_TRY_ASSIGN(r.kdf[i], stmt.column_int64(4 + i));
    }
    return r;
  }();
  // A new database ends up here too: its profile columns are NULL, which the typed readers refuse.
  // Values that read correctly but do not parse are reported below as Integrity instead.
  if (!read) return VaultError::Locked;
  Row& r = read.value();

  AccountProfile p;
  QV_TRY_ASSIGN(p.account_id, parse_uuid(r.account_id));
  QV_TRY_ASSIGN(p.device_id, parse_uuid(r.device_id));
  // Checked before the casts below, which would otherwise wrap: 4294967296 would become 0.
  for (int64_t v : r.kdf)
    if (v < 0 || v > kMaxU32) return VaultError::Integrity;
  p.server = std::move(r.server);
  p.email = std::move(r.email);
  p.kdf_m = static_cast<uint32_t>(r.kdf[0]);
  p.kdf_t = static_cast<uint32_t>(r.kdf[1]);
  p.kdf_p = static_cast<uint32_t>(r.kdf[2]);
  return p;
}

VoidResult LocalStore::set_mode(std::string_view mode) {
  QV_TRY_ASSIGN(Stmt stmt, prepare(kSetMode));
  QV_TRY(stmt.bind_text(1, mode));
  return stmt.run();
}

Result<std::string> LocalStore::mode() const {
  QV_TRY_ASSIGN(Stmt stmt, prepare(kMode));
  QV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return VaultError::Temporary;
  return stmt.column_text(0);
}

Result<Epoch> LocalStore::epoch() const {
  QV_TRY_ASSIGN(Stmt stmt, prepare(kSelectEpoch));
  QV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return VaultError::Temporary;
  QV_TRY_ASSIGN(std::vector<uint8_t> blob, stmt.column_blob(0));
  return fixed_bytes<kEpochBytes>(blob);
}

VoidResult LocalStore::put_wrapped(std::string_view name, std::span<const uint8_t> blob) {
  QV_TRY_ASSIGN(Stmt stmt, prepare(kPutWrapped));
  QV_TRY(stmt.bind_text(1, name));
  QV_TRY(stmt.bind_blob(2, blob));
  return stmt.run();
}

Result<std::optional<std::vector<uint8_t>>> LocalStore::wrapped(std::string_view name) const {
  QV_TRY_ASSIGN(Stmt stmt, prepare(kWrapped));
  QV_TRY(stmt.bind_text(1, name));
  QV_TRY_ASSIGN(bool row, stmt.step());
  // An unknown name is a normal answer, an empty optional. A stored blob of zero bytes is
  // different: it comes back as an optional holding an empty vector.
  if (!row) return std::optional<std::vector<uint8_t>>();
  QV_TRY_ASSIGN(std::vector<uint8_t> blob, stmt.column_blob(0));
  return std::optional<std::vector<uint8_t>>(std::move(blob));
}

// Trusting a device again replaces its stored key.
VoidResult LocalStore::trust(const Uuid& device_id, const keys::PublicKey& public_key) {
  QV_TRY_ASSIGN(Stmt stmt, prepare(kTrust));
  QV_TRY(stmt.bind_text(1, device_id.to_string()));
  QV_TRY(stmt.bind_blob(2, public_key));
  return stmt.run();
}

Result<std::optional<keys::PublicKey>> LocalStore::trusted(const Uuid& device_id) const {
  QV_TRY_ASSIGN(Stmt stmt, prepare(kTrusted));
  QV_TRY(stmt.bind_text(1, device_id.to_string()));
  QV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return std::optional<keys::PublicKey>();
  QV_TRY_ASSIGN(std::vector<uint8_t> blob, stmt.column_blob(0));
  // A key of the wrong length is an Integrity error, kept apart from the empty optional that means
  // the device is not listed.
  QV_TRY_ASSIGN(keys::PublicKey key, fixed_bytes<keys::kKeyBytes>(blob));
  return std::optional<keys::PublicKey>(key);
}

// ---- change log ----

Result<sync::Head> LocalStore::head(const Uuid& container_id) const {
  QV_TRY_ASSIGN(Stmt stmt, prepare(kHead));
  QV_TRY(stmt.bind_text(1, container_id.to_string()));
  sync::Head h;
  h.container_id = container_id;
  QV_TRY_ASSIGN(bool row, stmt.step());
  // A container with no row is not an error: the caller gets a default-built Head that carries the
  // requested id.
  if (!row) return h;
  QV_TRY_ASSIGN(int64_t seq, stmt.column_int64(0));
  QV_TRY_ASSIGN(std::vector<uint8_t> hash, stmt.column_blob(1));
  if (seq < 0) return VaultError::Integrity;
  QV_TRY_ASSIGN(h.hash, fixed_bytes<32>(hash));
  h.seq = static_cast<uint64_t>(seq);
  return h;
}

Result<std::optional<sync::Hash32>> LocalStore::seen_hash(const Uuid& container_id, uint64_t seq) const {
  // Such a seq cannot have been stored, and the cast below would turn it negative: 2^63 would be
  // looked up as the smallest signed value.
  if (seq > kMaxStored) return VaultError::Integrity;
  QV_TRY_ASSIGN(Stmt stmt, prepare(kSeenHash));
  QV_TRY(stmt.bind_text(1, container_id.to_string()));
  QV_TRY(stmt.bind_int64(2, static_cast<int64_t>(seq)));
  QV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return std::optional<sync::Hash32>();
  QV_TRY_ASSIGN(std::vector<uint8_t> blob, stmt.column_blob(0));
  QV_TRY_ASSIGN(sync::Hash32 hash, fixed_bytes<32>(blob));
  return std::optional<sync::Hash32>(hash);
}

Result<std::map<uint64_t, sync::Hash32>> LocalStore::seen_hashes(const Uuid& container_id, uint64_t first,
                                                                 uint64_t last) const {
  // Both bounds are inclusive. A seq with no record has no entry in the map, and a first greater
  // than last gives an empty map.
  if (first > kMaxStored || last > kMaxStored) return VaultError::Integrity;
  QV_TRY_ASSIGN(Stmt stmt, prepare(kSeenHashes));
  QV_TRY(stmt.bind_text(1, container_id.to_string()));
  QV_TRY(stmt.bind_int64(2, static_cast<int64_t>(first)));
  QV_TRY(stmt.bind_int64(3, static_cast<int64_t>(last)));
  std::map<uint64_t, sync::Hash32> out;
  for (;;) {
    QV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return out;
    QV_TRY_ASSIGN(int64_t seq, stmt.column_int64(0));
    QV_TRY_ASSIGN(std::vector<uint8_t> blob, stmt.column_blob(1));
    QV_TRY_ASSIGN(sync::Hash32 hash, fixed_bytes<32>(blob));
    // Rows arrive in ascending seq, so the end is the right hint and each insert takes constant
    // time. The cast cannot meet a negative seq, as both bounds of the query are non-negative.
    out.emplace_hint(out.end(), static_cast<uint64_t>(seq), hash);
  }
}

// Stores a batch of log entries with the new head and receipt, all or nothing. Called outside a
// transaction it opens and commits its own; called inside one it uses a savepoint, and nothing is
// durable until the caller commits.
VoidResult LocalStore::apply(const Epoch& epoch, std::span<const sync::LogEntry> entries, const sync::Head& head) {
  if (!db_) return VaultError::Temporary;
  Db& db = *db_;

  if (db.in_transaction()) {
    // Joining the caller's transaction; the savepoint still makes this call all
    // or nothing while leaving the outcome of the whole to the caller.
    QV_TRY(db.exec("SAVEPOINT apply_batch"));
    VoidResult st = apply_entries(epoch, entries, head);
    // RELEASE merges the savepoint into the caller's transaction. On failure, ROLLBACK TO undoes
    // the work but keeps the savepoint open, which is why a RELEASE follows it there too.
    if (st) st = db.exec("RELEASE apply_batch");
    if (!st) {
      // A failure that already ended the whole transaction leaves no savepoint.
      if (db.in_transaction()) {
        (void)db.exec("ROLLBACK TO apply_batch");
        (void)db.exec("RELEASE apply_batch");
      }
      return st.error();
    }
    return {};
  }

  // A new serial separates this transaction from the one a position memo was taken in, and the
  // cleared flag keeps next_position from storing or using a memo under a DEFERRED transaction,
  // which does not hold the write lock from its start.
  ++tx_serial_;
  serial_is_immediate_ = false;
  QV_TRY(db.exec("BEGIN DEFERRED"));
  VoidResult st = apply_entries(epoch, entries, head);
  // A COMMIT can fail, for instance on a busy database, and leave the transaction open; the
  // ROLLBACK below closes it so the connection can be used again.
  if (st) st = db.exec("COMMIT");
  if (!st) {
    if (db.in_transaction()) (void)db.exec("ROLLBACK");
    return st.error();
  }
  return {};
}

// Does the writes for apply and relies on it for the transaction: an error here returns at once
// and leaves earlier rows for the caller to roll back. Entries must be in ascending seq, because
// the last one becomes the head.
VoidResult LocalStore::apply_entries(const Epoch& epoch, std::span<const sync::LogEntry> entries,
                                     const sync::Head& head) {
  const std::string container = head.container_id.to_string();

  if (!entries.empty()) {
    QV_TRY_ASSIGN(Stmt insert, prepare(kInsertRecord));
    for (const sync::LogEntry& e : entries) {
      // The item id is taken from the header and kept in its own column, so later queries can
      // select by item in SQL without parsing JSON.
      QV_TRY_ASSIGN(Uuid item_id, header_item_id(e.header));
      if (e.seq > kMaxStored || e.base_version > kMaxStored) return VaultError::Integrity;
      // One compiled statement serves the whole loop. SQLite rejects new bindings on a statement
      // that has been stepped and not reset.
      insert.reset();
      QV_TRY(insert.bind_text(1, container));
      QV_TRY(insert.bind_int64(2, static_cast<int64_t>(e.seq)));
      QV_TRY(insert.bind_text(3, e.record_id.to_string()));
      QV_TRY(insert.bind_text(4, item_id.to_string()));
      QV_TRY(insert.bind_text(5, e.kind));
      QV_TRY(insert.bind_blob(6, e.prev_hash));
      QV_TRY(insert.bind_blob(7, e.entry_hash));
      QV_TRY(insert.bind_text(8, e.author_device.to_string()));
      QV_TRY(insert.bind_int64(9, static_cast<int64_t>(e.base_version)));
      QV_TRY(insert.bind_blob(10, e.header));
      QV_TRY(insert.bind_blob(11, e.ciphertext));
      QV_TRY(insert.bind_blob(12, e.sig));
      QV_TRY(insert.run());
    }
  }

  // With entries, the last one sets the stored position and the head argument supplies just the
  // container id: entries 8 to 10 with a head at 12 store 10. An empty batch stores the head as
  // given.
  const uint64_t seq = entries.empty() ? head.seq : entries.back().seq;
  const sync::Hash32& hash = entries.empty() ? head.hash : entries.back().entry_hash;
  if (seq > kMaxStored) return VaultError::Integrity;

  {
    QV_TRY_ASSIGN(Stmt stmt, prepare(kUpsertContainer));
    QV_TRY(stmt.bind_text(1, container));
    QV_TRY(stmt.bind_int64(2, static_cast<int64_t>(seq)));
    QV_TRY(stmt.bind_blob(3, hash));
    QV_TRY(stmt.run());
  }
  // The receipt repeats the seq and hash just written to container and adds the epoch, so the two
  // rows move together within the same transaction.
  QV_TRY_ASSIGN(Stmt stmt, prepare(kUpsertReceipt));
  QV_TRY(stmt.bind_text(1, container));
  QV_TRY(stmt.bind_blob(2, epoch));
  QV_TRY(stmt.bind_int64(3, static_cast<int64_t>(seq)));
  QV_TRY(stmt.bind_blob(4, hash));
  return stmt.run();
}

// ---- outbox and conflicts ----

int64_t LocalStore::changes() const noexcept { return db_ ? sqlite3_total_changes64(db_->handle()) : -1; }

// The remembered maximum counts only for the same container, inside the same IMMEDIATE
// transaction, with no row changed since. The held write lock keeps other connections from
// altering the outbox, and the change counter exposes writes made through this one.
bool LocalStore::memo_holds(const Uuid& container_id) const noexcept {
  return position_memo_ && position_memo_->container_id == container_id && serial_is_immediate_ &&
         position_memo_->tx_serial == tx_serial_ && db_ && db_->in_transaction() &&
         position_memo_->changes == changes();
}

VoidResult LocalStore::enqueue(const Uuid& container_id, int64_t position, const sync::PushOp& op) {
  // The value would not fit SQLite's signed integer. It comes from the caller, not from a stored
  // row, and is reported as SchemaInvalid.
  if (op.base_version > kMaxStored) return VaultError::SchemaInvalid;
  // Must be asked before the insert, which itself moves the change counter and would make the memo
  // look out of date.
  const bool memo = memo_holds(container_id);
  QV_TRY(insert_op(container_id, position, op));
  if (memo) {
    // Carries the memo over this method's own insert. With a maximum of 7 and a new position of 8,
    // the next call to next_position answers 9 without querying the outbox again, which keeps a
    // long batch cheap.
    position_memo_->max = std::max(position_memo_->max, position);
    position_memo_->changes = changes();
  }
  return {};
}

// A second insert of the same op_id breaks the primary key and fails. The position is stored as
// passed in, normally a value from next_position.
VoidResult LocalStore::insert_op(const Uuid& container_id, int64_t position, const sync::PushOp& op) {
  QV_TRY_ASSIGN(Stmt stmt, prepare(kEnqueue));
  QV_TRY(stmt.bind_text(1, op.op_id.to_string()));
  QV_TRY(stmt.bind_text(2, container_id.to_string()));
  QV_TRY(stmt.bind_int64(3, position));
  QV_TRY(stmt.bind_text(4, op.kind));
  QV_TRY(stmt.bind_text(5, op.item_id.to_string()));
  QV_TRY(stmt.bind_int64(6, op.type_id));
  QV_TRY(stmt.bind_int64(7, static_cast<int64_t>(op.base_version)));
  QV_TRY(stmt.bind_blob(8, op.ciphertext));
  QV_TRY(stmt.bind_blob(9, op.sig));
  return stmt.run();
}

// Reserves nothing: two calls with no enqueue between them return the same number. To keep
// positions distinct, call it and then enqueue within one transaction from begin.
Result<int64_t> LocalStore::next_position(const Uuid& container_id) const {
  int64_t max = 0;
  if (memo_holds(container_id)) {
    max = position_memo_->max;
  } else {
    // Dropped before the query, so a failure on the way out leaves no old maximum behind.
    position_memo_.reset();
    QV_TRY_ASSIGN(Stmt stmt, prepare(kNextPosition));
    QV_TRY(stmt.bind_text(1, container_id.to_string()));
    QV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return VaultError::Temporary;
    QV_TRY_ASSIGN(max, stmt.column_int64(0));
    // Remembered only under the write lock of BEGIN IMMEDIATE. Elsewhere another connection could
    // add rows unseen, so each call queries afresh.
    if (serial_is_immediate_ && db_->in_transaction())
      position_memo_ = PositionMemo{container_id, max, tx_serial_, changes()};
  }
  // No next position exists after the largest integer.
  if (max == std::numeric_limits<int64_t>::max()) return VaultError::Integrity;
  return max + 1;
}

// Returns the container's queued changes in position order. A column of the wrong storage class
// gives Temporary, a malformed value Integrity, and either one fails the whole call.
Result<std::vector<sync::PushOp>> LocalStore::outbox(const Uuid& container_id) const {
  QV_TRY_ASSIGN(Stmt stmt, prepare(kOutbox));
  QV_TRY(stmt.bind_text(1, container_id.to_string()));
  std::vector<sync::PushOp> ops;
  for (;;) {
    QV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return ops;
    QV_TRY_ASSIGN(std::string op_id, stmt.column_text(0));
    QV_TRY_ASSIGN(std::string kind, stmt.column_text(1));
    QV_TRY_ASSIGN(std::string item_id, stmt.column_text(2));
    QV_TRY_ASSIGN(int64_t type_id, stmt.column_int64(3));
    QV_TRY_ASSIGN(int64_t base_version, stmt.column_int64(4));
    QV_TRY_ASSIGN(std::vector<uint8_t> ciphertext, stmt.column_blob(5));
    QV_TRY_ASSIGN(std::vector<uint8_t> sig, stmt.column_blob(6));

    sync::PushOp op;
    QV_TRY_ASSIGN(op.sig, fixed_bytes<64>(sig));
    QV_TRY_ASSIGN(op.op_id, parse_uuid(op_id));
    if (base_version < 0) return VaultError::Integrity;
    QV_TRY_ASSIGN(op.item_id, parse_uuid(item_id));
    // Checked before the narrowing cast, which would turn 65536 into 0.
    if (type_id < 0 || type_id > kMaxU16) return VaultError::Integrity;
    op.kind = std::move(kind);
    op.type_id = static_cast<uint16_t>(type_id);
    op.base_version = static_cast<uint64_t>(base_version);
    op.ciphertext = std::move(ciphertext);
    ops.push_back(std::move(op));
  }
}

Result<std::vector<Uuid>> LocalStore::containers_with_outbox() const {
  QV_TRY_ASSIGN(Stmt stmt, prepare(kContainersWithOutbox));
  return read_uuid_column(stmt);
}

// Removing an op that is not queued changes nothing and still succeeds.
VoidResult LocalStore::remove_outbox(const Uuid& op_id) {
  QV_TRY_ASSIGN(Stmt stmt, prepare(kRemoveOutbox));
  QV_TRY(stmt.bind_text(1, op_id.to_string()));
  return stmt.run();
}

// Adds the note only; the outbox row stays until remove_outbox is called for it.
VoidResult LocalStore::record_conflict(const Uuid& op_id, const Uuid& container_id) {
  QV_TRY_ASSIGN(Stmt stmt, prepare(kRecordConflict));
  QV_TRY(stmt.bind_text(1, op_id.to_string()));
  QV_TRY(stmt.bind_text(2, container_id.to_string()));
  return stmt.run();
}

Result<std::vector<Uuid>> LocalStore::conflicts() const {
  QV_TRY_ASSIGN(Stmt stmt, prepare(kConflicts));
  return read_uuid_column(stmt);
}

// ---- item versions and bodies ----

Result<uint64_t> LocalStore::applied_base(const Uuid& container_id, const Uuid& item_id) const {
  // Counts applied records alone, while item_version also counts queued changes. An item without
  // records gives 0.
  QV_TRY_ASSIGN(Stmt stmt, prepare(kAppliedBase));
  QV_TRY(stmt.bind_text(1, container_id.to_string()));
  QV_TRY(stmt.bind_text(2, item_id.to_string()));
  return next_base(stmt);
}

Result<std::map<Uuid, uint64_t>> LocalStore::queued_applied_bases(const Uuid& container_id) const {
  // A queued item that has no applied record is absent from the map; applied_base would give 0 for
  // it.
  return bases_by_item(kQueuedAppliedBases, container_id);
}

Result<std::map<Uuid, uint64_t>> LocalStore::applied_bases(const Uuid& container_id) const {
  return bases_by_item(kAppliedBases, container_id);
}

// Shared by the two map queries. The SQL must take the container as ?1 and select the item id
// first and its largest base version second.
Result<std::map<Uuid, uint64_t>> LocalStore::bases_by_item(std::string_view sql, const Uuid& container_id) const {
  QV_TRY_ASSIGN(Stmt stmt, prepare(sql));
  QV_TRY(stmt.bind_text(1, container_id.to_string()));
  std::map<Uuid, uint64_t> out;
  for (;;) {
    QV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return out;
    QV_TRY_ASSIGN(std::string text, stmt.column_text(0));
    QV_TRY_ASSIGN(Uuid id, parse_uuid(text));
    QV_TRY_ASSIGN(int64_t v, stmt.column_int64(1));
    if (v < 0) return VaultError::Integrity;
    // The same rule as next_base: the largest base plus one, so a stored 0 becomes 1.
    out[id] = static_cast<uint64_t>(v) + 1;
  }
}

// The base version for the next change to the item, with changes still waiting in the outbox taken
// into account, so several edits queued in a row get rising numbers.
Result<uint64_t> LocalStore::item_version(const Uuid& container_id, const Uuid& item_id) const {
  QV_TRY_ASSIGN(Stmt stmt, prepare(kItemVersion));
  QV_TRY(stmt.bind_text(1, container_id.to_string()));
  QV_TRY(stmt.bind_text(2, item_id.to_string()));
  return next_base(stmt);
}

// Every stored body of one item, oldest first by seq. base_version is returned as stored, without
// the plus one of the version methods.
Result<std::vector<StoredBody>> LocalStore::item_bodies(const Uuid& container_id, const Uuid& item_id) const {
  QV_TRY_ASSIGN(Stmt stmt, prepare(kItemBodies));
  QV_TRY(stmt.bind_text(1, container_id.to_string()));
  QV_TRY(stmt.bind_text(2, item_id.to_string()));
  std::vector<StoredBody> bodies;
  for (;;) {
    QV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return bodies;
    QV_TRY_ASSIGN(int64_t base_version, stmt.column_int64(0));
    QV_TRY_ASSIGN(std::vector<uint8_t> header, stmt.column_blob(1));
    QV_TRY_ASSIGN(std::vector<uint8_t> ciphertext, stmt.column_blob(2));
    StoredBody b;
    // The type has no column in record, so it is read from the header; a header that lacks a valid
    // one fails the whole call.
    QV_TRY_ASSIGN(b.type_id, header_type_id(header));
    if (base_version < 0) return VaultError::Integrity;
    b.ciphertext = std::move(ciphertext);
    b.item_id = item_id;
    b.base_version = static_cast<uint64_t>(base_version);
    bodies.push_back(std::move(b));
  }
}

// One body per item, the record with its highest seq, in the order of those seqs rather than by
// item id.
Result<std::vector<StoredBody>> LocalStore::latest_bodies(const Uuid& container_id) const {
  QV_TRY_ASSIGN(Stmt stmt, prepare(kLatestBodies));
  QV_TRY(stmt.bind_text(1, container_id.to_string()));
  std::vector<StoredBody> bodies;
  for (;;) {
    QV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return bodies;
    QV_TRY_ASSIGN(std::string item_id, stmt.column_text(0));
    QV_TRY_ASSIGN(int64_t base_version, stmt.column_int64(1));
    QV_TRY_ASSIGN(std::vector<uint8_t> header, stmt.column_blob(2));
    QV_TRY_ASSIGN(std::vector<uint8_t> ciphertext, stmt.column_blob(3));
    StoredBody b;
    QV_TRY_ASSIGN(b.type_id, header_type_id(header));
    QV_TRY_ASSIGN(b.item_id, parse_uuid(item_id));
    if (base_version < 0) return VaultError::Integrity;
    b.ciphertext = std::move(ciphertext);
    b.base_version = static_cast<uint64_t>(base_version);
    bodies.push_back(std::move(b));
  }
}

// ---- transactions ----

Result<LocalStore::Transaction> LocalStore::begin() {
  if (!db_) return VaultError::Temporary;
  // SQLite does not nest BEGIN, so a second one is refused here as a usage error before the serial
  // or the flag is touched.
  if (db_->in_transaction()) return VaultError::Usage;
  // IMMEDIATE: the write lock is taken (or waited for) now, so a later write in
  // the batch cannot fail on a lock upgrade.
  ++tx_serial_;
  // Stays false until BEGIN succeeds, so a failed start cannot let a position memo be taken as if
  // the lock were held.
  serial_is_immediate_ = false;
  QV_TRY(db_->exec("BEGIN IMMEDIATE"));
  serial_is_immediate_ = true;
  // The Transaction only borrows the connection, so it must not outlive the store's Db.
  return Transaction(db_.get());
}

// The source is left with a null pointer, so only the new object can commit or roll back.
LocalStore::Transaction::Transaction(Transaction&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}

// Leaving the scope without a commit, for instance through an early error return, undoes the work.
LocalStore::Transaction::~Transaction() { rollback(); }

VoidResult LocalStore::Transaction::commit() {
  if (!db_) return VaultError::Usage;
  // The pointer is given up first, so the object is spent whether COMMIT works or not: a second
  // commit returns Usage and the destructor does nothing.
  Db* db = std::exchange(db_, nullptr);
  auto st = db->exec("COMMIT");
  if (!st) {
    if (db->in_transaction()) (void)db->exec("ROLLBACK");
    return st.error();
  }
  return {};
}

void LocalStore::Transaction::rollback() noexcept {
  Db* db = std::exchange(db_, nullptr);
  // SQLite can end a transaction by itself after some errors, such as a full disk, so the state is
  // checked before ROLLBACK is sent.
  if (db && db->in_transaction()) (void)db->exec("ROLLBACK");
}

}  // namespace vault_core::store
