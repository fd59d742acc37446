// The sync engine: signs and queues item changes in the outbox, and moves them
// into the change log, through the server or through the local sequencer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "error/error.h"
#include "keys/keys.h"
#include "model/uuid.h"
#include "store/store.h"
#include "sync/log.h"
#include "sync/remote.h"

namespace vault_core::sync {

struct SyncReport {
  uint64_t pushed = 0;
  uint64_t pulled = 0;
  uint64_t conflicts = 0;
  bool offline = false;
};

// Device id and signing key pairs as the server lists them (any status).
using DeviceKeys = std::vector<std::pair<Uuid, keys::PublicKey>>;
using DeviceKeyFetch = std::function<Result<DeviceKeys>()>;

// Opens an entry's item key and overview with its item id, version (base + 1)
// and type exactly as rebuild will (rebuild reads only the vault's own
// container); a failure makes the page Integrity.
using EntryOpen = std::function<VoidResult(const Uuid& container_id, const Uuid& item_id, uint64_t version,
                                           uint16_t type_id, std::span<const uint8_t> body)>;

// The op bodies of one push request stay within this many bytes (one larger op goes alone).
inline constexpr size_t kMaxPushBodyBytes = size_t{16} << 20;

struct LocalDecision {
  enum Kind { Committed, Conflict } kind;
  Uuid op_id;
};

class SyncEngine {
 public:
  // Records the seed's public key as trusted for the device; on failure the store closes.
  static Result<SyncEngine> open(store::LocalStore store, keys::Ed25519Secret seed, const Uuid& device_id);

  SyncEngine(SyncEngine&&) noexcept = default;
  SyncEngine& operator=(SyncEngine&&) noexcept = default;

  // Signs one change and queues it; returns its op id.
  Result<Uuid> enqueue(const Uuid& container_id, const Uuid& item_id, uint16_t type_id,
                       std::vector<uint8_t> ciphertext);
  // As enqueue, for a caller that already knows the base version (a brand-new item has 0).
  Result<Uuid> enqueue_with_base(const Uuid& container_id, const Uuid& item_id, uint16_t type_id, uint64_t base,
                                 std::vector<uint8_t> ciphertext);

  // Pushes the outbox, then pulls every container whose head moved. A pulled
  // entry whose author is not trusted yet makes the engine fetch the device list
  // once per sync and add (never replace) the keys it lists. Each page is
  // verified and checked against what is applied before any of it is stored.
  Result<SyncReport> sync(Remote& remote, const DeviceKeyFetch& fetch_keys = {}, const EntryOpen& open_entry = {});
  Result<SyncReport> commit_local(const Uuid& device_id);

  store::LocalStore& store() { return store_; }
  const keys::Ed25519Secret& seed() const { return seed_; }

  // Threads that check a pulled page's signatures (0, the default: the available CPUs).
  void set_signature_threads(size_t threads) { signature_threads_ = threads; }

 private:
  SyncEngine(store::LocalStore store, keys::Ed25519Secret seed) : store_(std::move(store)), seed_(std::move(seed)) {}

  // Each returns false when the server was offline.
  Result<bool> push(Remote& remote, SyncReport& report);
  Result<bool> push_container(Remote& remote, const Uuid& container, SyncReport& report);
  TrustedKeyLookup key_lookup(const DeviceKeyFetch& fetch_keys, bool& fetched);
  Result<bool> pull(Remote& remote, const TrustedKeyLookup& lookup, const EntryOpen& open_entry, SyncReport& report);
  // An entry whose seq the store already holds must be the entry it holds.
  VoidResult check_seen(const Uuid& container, const std::vector<LogEntry>& entries);
  // Every entry continues its item and opens as rebuild will open it. `next`
  // holds each item's next base version from the applied records and is
  // advanced past the page.
  VoidResult check_page(const Uuid& container, const std::vector<LogEntry>& entries, const EntryOpen& open_entry,
                        std::map<Uuid, uint64_t>& next);

  store::LocalStore store_;
  keys::Ed25519Secret seed_;
  size_t signature_threads_ = 0;
};

// Decides each queued op of one container, builds and verifies the entries of
// the committed ones and applies them. Writes nothing when none is committed.
Result<std::vector<LocalDecision>> sequence_local(store::LocalStore& store, const keys::Ed25519Secret& seed,
                                                  const Uuid& device_id, const Uuid& container_id,
                                                  const std::vector<PushOp>& ops);

}  // namespace vault_core::sync
