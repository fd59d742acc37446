// The vault's local database (vault.db): the account profile and mode, wrapped
// keys, trusted device keys, and the change log with its outbox and conflicts.
// The store keeps what it is given and decodes what it reads back; it verifies
// nothing about the change log. One store is used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error/error.h"
#include "keys/keys.h"
#include "model/uuid.h"
#include "store/db.h"
#include "sync/log.h"

namespace vault_core::store {

using error::Result;
using error::VaultError;
using error::VoidResult;
using model::Uuid;

inline constexpr size_t kEpochBytes = 16;
using Epoch = std::array<uint8_t, kEpochBytes>;

struct AccountProfile {
  Uuid account_id;
  Uuid device_id;
  std::string server;
  std::string email;
  uint32_t kdf_m = 0;
  uint32_t kdf_t = 0;
  uint32_t kdf_p = 0;

  friend bool operator==(const AccountProfile&, const AccountProfile&) = default;
};

// One applied record as the item operations read it.
struct StoredBody {
  std::vector<uint8_t> ciphertext;
  Uuid item_id;
  uint64_t base_version = 0;
  uint16_t type_id = 0;
};

// The "item_id" and "type_id" members of a change-log header, as the item
// operations read them back; anything else is Integrity.
Result<Uuid> header_item_id(std::span<const uint8_t> header);
Result<uint16_t> header_type_id(std::span<const uint8_t> header);

class LocalStore {
 public:
  // Opens or creates the database file, creates missing tables, adds the mode
  // column to older files and draws the epoch once.
  static Result<LocalStore> open(const std::string& db_path);

  LocalStore(LocalStore&&) noexcept = default;
  LocalStore& operator=(LocalStore&&) noexcept = default;
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  // ---- account records ----
  VoidResult set_profile(const AccountProfile& profile, std::span<const uint8_t> auth_salt);
  // Locked until a profile has been written.
  Result<AccountProfile> profile() const;
  VoidResult set_mode(std::string_view mode);
  Result<std::string> mode() const;
  Result<Epoch> epoch() const;
  VoidResult put_wrapped(std::string_view name, std::span<const uint8_t> blob);
  Result<std::optional<std::vector<uint8_t>>> wrapped(std::string_view name) const;
  VoidResult trust(const Uuid& device_id, const keys::PublicKey& public_key);
  Result<std::optional<keys::PublicKey>> trusted(const Uuid& device_id) const;

  // ---- change log ----
  // The applied head; a container without a row has seq 0 and a zero hash.
  Result<sync::Head> head(const Uuid& container_id) const;
  Result<std::optional<sync::Hash32>> seen_hash(const Uuid& container_id, uint64_t seq) const;
  // seen_hash of every seq from `first` to `last` in one read: the held ones only.
  Result<std::map<uint64_t, sync::Hash32>> seen_hashes(const Uuid& container_id, uint64_t first, uint64_t last) const;
  // Appends verified entries and moves the container's head, all or nothing. On
  // its own it runs in its own transaction; inside a Transaction it joins it.
  VoidResult apply(const Epoch& epoch, std::span<const sync::LogEntry> entries, const sync::Head& head);

  // ---- outbox and conflicts ----
  VoidResult enqueue(const Uuid& container_id, int64_t position, const sync::PushOp& op);
  Result<int64_t> next_position(const Uuid& container_id) const;
  Result<std::vector<sync::PushOp>> outbox(const Uuid& container_id) const;
  Result<std::vector<Uuid>> containers_with_outbox() const;
  VoidResult remove_outbox(const Uuid& op_id);
  VoidResult record_conflict(const Uuid& op_id, const Uuid& container_id);
  Result<std::vector<Uuid>> conflicts() const;

  // ---- item versions and bodies ----
  // Next base version counting applied records only.
  Result<uint64_t> applied_base(const Uuid& container_id, const Uuid& item_id) const;
  // applied_base of every item with queued changes (items without records are absent: 0).
  Result<std::map<Uuid, uint64_t>> queued_applied_bases(const Uuid& container_id) const;
  // applied_base of every item that has records, in one pass.
  Result<std::map<Uuid, uint64_t>> applied_bases(const Uuid& container_id) const;
  // Next base version counting applied records and queued changes.
  Result<uint64_t> item_version(const Uuid& container_id, const Uuid& item_id) const;
  // The item's applied records in ascending seq.
  Result<std::vector<StoredBody>> item_bodies(const Uuid& container_id, const Uuid& item_id) const;
  // The newest applied record of every item, in ascending seq of those records.
  Result<std::vector<StoredBody>> latest_bodies(const Uuid& container_id) const;

  // Several writes as one transaction: everything between begin() and commit()
  // is written together or not at all. Dropping an uncommitted transaction rolls
  // it back. It must end before the store is released; after a failed write
  // inside it, roll back rather than carry on.
  class Transaction {
   public:
    Transaction(Transaction&& o) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    VoidResult commit();
    void rollback() noexcept;

   private:
    friend class LocalStore;
    explicit Transaction(Db* db) : db_(db) {}
    Db* db_;
  };
  // Takes the write lock at once (waiting up to the busy timeout); Usage when a
  // transaction is already open.
  Result<Transaction> begin();

 private:
  explicit LocalStore(Db db) : db_(std::make_unique<Db>(std::move(db))) {}
  Result<Stmt> prepare(std::string_view sql) const;
  VoidResult ensure_epoch();
  Result<std::map<Uuid, uint64_t>> bases_by_item(std::string_view sql, const Uuid& container_id) const;
  VoidResult apply_entries(const Epoch& epoch, std::span<const sync::LogEntry> entries, const sync::Head& head);
  int64_t changes() const noexcept;
  VoidResult insert_op(const Uuid& container_id, int64_t position, const sync::PushOp& op);

  // Held by pointer so a Transaction stays valid when the store is moved.
  std::unique_ptr<Db> db_;

  // The outbox's largest position, remembered inside one begin() transaction so
  // that a batch of enqueues scans the outbox once. While that transaction holds
  // the write lock, only this connection changes the outbox; the memo is used
  // only in the transaction that made it (`tx_serial_` counts every transaction
  // the store starts) and while the connection has changed no row but through
  // enqueue (`changes`, SQLite's running count of changed rows).
  struct PositionMemo {
    Uuid container_id;
    int64_t max = 0;
    uint64_t tx_serial = 0;
    int64_t changes = -1;
  };
  bool memo_holds(const Uuid& container_id) const noexcept;
  uint64_t tx_serial_ = 0;
  bool serial_is_immediate_ = false;
  mutable std::optional<PositionMemo> position_memo_;
};

}  // namespace vault_core::store
