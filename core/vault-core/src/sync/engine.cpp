#include "sync/engine.h"

#include <limits>
#include <map>
#include <memory>
#include <set>

#include "model/item_type.h"

namespace vault_core::sync {

Result<SyncEngine> SyncEngine::open(store::LocalStore store, keys::Ed25519Secret seed, const Uuid& device_id) {
  keys::PublicKey pk = seed.public_key();
  QV_TRY(store.trust(device_id, pk));
  return SyncEngine(std::move(store), std::move(seed));
}

Result<Uuid> SyncEngine::enqueue(const Uuid& container_id, const Uuid& item_id, uint16_t type_id,
                                 std::vector<uint8_t> ciphertext) {
  QV_TRY_ASSIGN(uint64_t base, store_.item_version(container_id, item_id));
  return enqueue_with_base(container_id, item_id, type_id, base, std::move(ciphertext));
}

Result<Uuid> SyncEngine::enqueue_with_base(const Uuid& container_id, const Uuid& item_id, uint16_t type_id,
                                           uint64_t base, std::vector<uint8_t> ciphertext) {
  QV_TRY_ASSIGN(Uuid op_id, error::crypto_ok(Uuid::now_v7()));
  QV_TRY_ASSIGN(auto header, canonical_json(item_header_fields(base, item_id, ciphertext.size(), type_id)));
  QV_TRY_ASSIGN(Sig64 sig, sign_log(seed_, container_id, op_id, kItemVersionKind, base, header, ciphertext));
  QV_TRY_ASSIGN(int64_t position, store_.next_position(container_id));
  PushOp op{op_id, kItemVersionKind, item_id, type_id, base, std::move(ciphertext), sig};
  QV_TRY(store_.enqueue(container_id, position, op));
  return op_id;
}

Result<SyncReport> SyncEngine::sync(Remote& remote, const DeviceKeyFetch& fetch_keys, const EntryOpen& open_entry) {
  SyncReport report;
  auto offline = [&report] {
    report.pulled = 0;
    report.offline = true;
    return report;
  };
  QV_TRY_ASSIGN(bool online, push(remote, report));
  if (!online) return offline();

  bool fetched = false;
  QV_TRY_ASSIGN(online, pull(remote, key_lookup(fetch_keys, fetched), open_entry, report));
  if (!online) return offline();
  report.offline = false;
  return report;
}

// Key fetch: at most once per sync (`fetched`), and only for an author not trusted yet.
TrustedKeyLookup SyncEngine::key_lookup(const DeviceKeyFetch& fetch_keys, bool& fetched) {
  // A trusted key is never replaced, and nothing else writes the store during
  // a sync, so a key read once holds for the rest of it: a page's entries
  // (one look-up each) cost one query per author, not one per entry.
  auto known = std::make_shared<std::map<Uuid, keys::PublicKey>>();
  return [this, &fetch_keys, &fetched, known](const Uuid& author) -> Result<std::optional<keys::PublicKey>> {
    if (auto it = known->find(author); it != known->end()) return std::optional<keys::PublicKey>(it->second);
    QV_TRY_ASSIGN(auto key, store_.trusted(author));
    if (key) known->emplace(author, *key);
    if (key || fetched || !fetch_keys) return key;
    fetched = true;
    QV_TRY_ASSIGN(DeviceKeys listed, fetch_keys());
    for (const auto& [id, pk] : listed) {
      if (!crypto::is_valid_point(pk)) continue;
      QV_TRY_ASSIGN(auto known, store_.trusted(id));
      if (!known) QV_TRY(store_.trust(id, pk));
    }
    return store_.trusted(author);
  };
}

Result<bool> SyncEngine::push(Remote& remote, SyncReport& report) {
  QV_TRY_ASSIGN(auto containers, store_.containers_with_outbox());
  for (const Uuid& container : containers) {
    QV_TRY_ASSIGN(bool online, push_container(remote, container, report));
    if (!online) return false;
  }
  return true;
}

// Rounds of requests: each carries at most one op per item (its oldest queued)
// and at most kMaxPushBodyBytes of bodies, in outbox order, so an item's next op
// is sent only after the one it builds on was accepted.
Result<bool> SyncEngine::push_container(Remote& remote, const Uuid& container, SyncReport& report) {
  for (;;) {
    QV_TRY_ASSIGN(auto queued, store_.outbox(container));
    if (queued.empty()) return true;
    std::vector<PushOp> batch;
    std::set<Uuid> in_batch;
    size_t bytes = 0;
    for (PushOp& op : queued) {
      if (in_batch.count(op.item_id)) continue;
      if (!batch.empty() && op.ciphertext.size() > kMaxPushBodyBytes - bytes) break;
      bytes += op.ciphertext.size();
      in_batch.insert(op.item_id);
      batch.push_back(std::move(op));
      if (bytes >= kMaxPushBodyBytes) break;
    }

    QV_TRY_ASSIGN(Uuid key, error::crypto_ok(Uuid::now_v7()));
    auto reply = remote.push(PushRequest{container, key, &batch});
    if (!reply) {
      if (reply.error() == VaultError::Offline) return false;
      return reply.error();
    }

    std::set<Uuid> answered, refused_items;
    std::map<Uuid, Uuid> item_of;
    for (const PushOp& op : batch) item_of.emplace(op.op_id, op.item_id);
    // One transaction for the removals and conflict records of this reply.
    QV_TRY_ASSIGN(auto tx, store_.begin());
    for (const Accepted& a : reply->accepted) {
      if (!item_of.count(a.op_id) || !answered.insert(a.op_id).second) continue;
      QV_TRY(store_.remove_outbox(a.op_id));
      ++report.pushed;
    }
    for (const Rejected& r : reply->rejected) {
      auto it = item_of.find(r.op_id);
      if (it == item_of.end() || !answered.insert(r.op_id).second) continue;
      QV_TRY(store_.remove_outbox(r.op_id));
      if (r.reason == RejectReason::Conflict || r.reason == RejectReason::Denied)
        QV_TRY(store_.record_conflict(r.op_id, container));
      refused_items.insert(it->second);
      ++report.conflicts;
    }
    // The item's later ops build on the refused one: sending them would overwrite
    // an edit this device never saw.
    if (!refused_items.empty()) {
      QV_TRY_ASSIGN(auto rest, store_.outbox(container));
      for (const PushOp& op : rest) {
        if (!refused_items.count(op.item_id)) continue;
        QV_TRY(store_.remove_outbox(op.op_id));
        QV_TRY(store_.record_conflict(op.op_id, container));
        ++report.conflicts;
      }
    }
    QV_TRY(tx.commit());
    // A reply that answered none of the ops sent would repeat forever: they stay queued.
    if (answered.empty()) return true;
  }
}

Result<bool> SyncEngine::pull(Remote& remote, const TrustedKeyLookup& lookup, const EntryOpen& open_entry,
                              SyncReport& report) {
  auto heads = remote.heads();
  if (!heads) {
    if (heads.error() == VaultError::Offline) return false;
    return heads.error();
  }
  for (const Head& h : *heads) {
    // The items' next base versions are read from the applied records once and
    // carried from page to page; read again when anything but this pull moved the head.
    std::map<Uuid, uint64_t> next;
    std::optional<Head> carried_to;
    for (;;) {
      QV_TRY_ASSIGN(Head local, store_.head(h.container_id));
      if (local.seq > h.seq) return VaultError::Integrity;
      if (local.seq == h.seq) {
        if (local.hash != h.hash) return VaultError::Integrity;
        break;
      }
      QV_TRY_ASSIGN(ChangePage page, remote.changes(h.container_id, local.seq));
      if (page.entries.empty()) return VaultError::Integrity;
      QV_TRY(check_seen(h.container_id, page.entries));
      QV_TRY(verify_page(local, page.entries, page.head, lookup, signature_threads_));
      if (!carried_to || carried_to->seq != local.seq || carried_to->hash != local.hash) {
        QV_TRY_ASSIGN(next, store_.applied_bases(h.container_id));
      }
      carried_to.reset();
      QV_TRY(check_page(h.container_id, page.entries, open_entry, next));
      QV_TRY_ASSIGN(auto epoch, store_.epoch());
      QV_TRY(store_.apply(epoch, page.entries, page.head));
      // The head that apply has just written.
      carried_to = Head{page.entries.back().entry_hash, h.container_id, page.entries.back().seq};
      report.pulled += page.entries.size();
    }
  }
  return true;
}

VoidResult SyncEngine::check_seen(const Uuid& container, const std::vector<LogEntry>& entries) {
  // A page of consecutive seqs, as every page that can verify is, is read in one range.
  bool consecutive = !entries.empty();
  for (size_t i = 1; consecutive && i < entries.size(); ++i)
    consecutive =
        entries[i - 1].seq != std::numeric_limits<uint64_t>::max() && entries[i].seq == entries[i - 1].seq + 1;
  if (consecutive && entries.back().seq <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    QV_TRY_ASSIGN(auto held, store_.seen_hashes(container, entries.front().seq, entries.back().seq));
    for (const LogEntry& e : entries) {
      auto it = held.find(e.seq);
      if (it != held.end() && it->second != e.entry_hash) return VaultError::Integrity;
    }
    return error::ok();
  }
  for (const LogEntry& e : entries) {
    QV_TRY_ASSIGN(auto seen, store_.seen_hash(container, e.seq));
    if (seen && *seen != e.entry_hash) return VaultError::Integrity;
  }
  return error::ok();
}

VoidResult SyncEngine::check_page(const Uuid& container, const std::vector<LogEntry>& entries,
                                  const EntryOpen& open_entry, std::map<Uuid, uint64_t>& next) {
  // A signature does not cover an entry's position: a server could re-append an
  // old entry and roll its item back, or serve a body that no device can open.
  for (const LogEntry& e : entries) {
    auto item_id = store::header_item_id(e.header);
    auto type_id = store::header_type_id(e.header);
    if (!item_id || !type_id) return VaultError::Integrity;
    auto [it, fresh] = next.try_emplace(*item_id, 0);
    if (e.base_version != it->second || e.base_version == std::numeric_limits<uint64_t>::max())
      return VaultError::Integrity;
    it->second = e.base_version + 1;
    // Rebuild leaves records of unknown types unopened.
    if (!open_entry || !model::item_type::is_valid(*type_id)) continue;
    VoidResult opened = VaultError::Integrity;
    try {
      opened = open_entry(container, *item_id, e.base_version + 1, *type_id, e.ciphertext);
    } catch (...) {
    }
    if (!opened) return VaultError::Integrity;
  }
  return error::ok();
}

Result<SyncReport> SyncEngine::commit_local(const Uuid& device_id) {
  SyncReport report;
  QV_TRY_ASSIGN(auto containers, store_.containers_with_outbox());
  for (const Uuid& container : containers) {
    QV_TRY_ASSIGN(auto ops, store_.outbox(container));
    if (ops.empty()) continue;
    // The sequencer's apply and the outbox removals land together or not at all.
    QV_TRY_ASSIGN(auto tx, store_.begin());
    QV_TRY_ASSIGN(auto decisions, sequence_local(store_, seed_, device_id, container, ops));
    for (const LocalDecision& d : decisions) {
      QV_TRY(store_.remove_outbox(d.op_id));
      if (d.kind == LocalDecision::Committed) {
        ++report.pushed;
      } else {
        QV_TRY(store_.record_conflict(d.op_id, container));
        ++report.conflicts;
      }
    }
    QV_TRY(tx.commit());
  }
  return report;
}

Result<std::vector<LocalDecision>> sequence_local(store::LocalStore& store, const keys::Ed25519Secret& seed,
                                                  const Uuid& device_id, const Uuid& container_id,
                                                  const std::vector<PushOp>& ops) {
  QV_TRY_ASSIGN(Head local, store.head(container_id));
  const keys::PublicKey own = seed.public_key();

  // Seeded from the applied log in one query; then advanced as the batch commits.
  QV_TRY_ASSIGN(auto expected_next, store.queued_applied_bases(container_id));
  std::vector<LocalDecision> decisions;
  std::vector<LogEntry> entries;
  Hash32 prev = local.hash;
  uint64_t seq = local.seq;

  for (const PushOp& op : ops) {
    auto it = expected_next.find(op.item_id);
    const uint64_t expected = it != expected_next.end() ? it->second : 0;
    if (op.base_version != expected) {
      decisions.push_back({LocalDecision::Conflict, op.op_id});
      continue;
    }
    // The op's signature is checked once, by verify_page below, before anything is applied.
    QV_TRY_ASSIGN(auto header,
                  canonical_json(item_header_fields(expected, op.item_id, op.ciphertext.size(), op.type_id)));

    LogEntry e;
    e.kind = op.kind;
    e.entry_hash = change_entry_hash(prev, header, op.ciphertext, op.sig);
    e.header = std::move(header);
    e.ciphertext = op.ciphertext;
    e.seq = ++seq;
    e.record_id = op.op_id;
    e.prev_hash = prev;
    e.author_device = device_id;
    e.base_version = expected;
    e.sig = op.sig;
    prev = e.entry_hash;
    entries.push_back(std::move(e));
    expected_next[op.item_id] = expected + 1;
    decisions.push_back({LocalDecision::Committed, op.op_id});
  }

  if (entries.empty()) return decisions;

  Head new_head{prev, container_id, seq};
  QV_TRY(verify_page(local, entries, new_head, [&own](const Uuid&) -> Result<std::optional<keys::PublicKey>> {
    return std::optional<keys::PublicKey>(own);
  }));
  QV_TRY_ASSIGN(auto epoch, store.epoch());
  QV_TRY(store.apply(epoch, entries, new_head));
  return decisions;
}

}  // namespace vault_core::sync
