// verify_page over a decoded page: the local head, the page's head and its
// entries in the layout of support/bytes.h. A flags byte may have the harness
// sign the entries with the trusted author's key (bit 1) and re-derive the hash
// chain from the local head (bit 0), as a hostile server could, so the fuzzer
// also reaches the sequence, head and key rules past the hash and signature.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/bytes.h"
#include "support/fixed.h"
#include "sync/log.h"

using namespace vault_core;

namespace {

sync::Head read_head(qv_fuzz::Reader& r) {
  sync::Head h;
  h.hash = r.fixed<32>();
  h.container_id.bytes = r.fixed<16>();
  h.seq = r.u64();
  return h;
}

sync::LogEntry read_entry(qv_fuzz::Reader& r) {
  sync::LogEntry e;
  e.kind = r.text();
  e.header = r.bytes();
  e.ciphertext = r.bytes();
  e.seq = r.u64();
  e.record_id.bytes = r.fixed<16>();
  e.prev_hash = r.fixed<32>();
  e.entry_hash = r.fixed<32>();
  e.author_device.bytes = r.fixed<16>();
  e.base_version = r.u64();
  e.sig = r.fixed<64>();
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const keys::Ed25519Secret seed = qv_fuzz::trusted_seed();
  static const keys::PublicKey trusted = seed.public_key();
  static const model::Uuid author = qv_fuzz::trusted_author();

  qv_fuzz::Reader r({data, size});
  const uint8_t flags = r.u8();
  const sync::Head local = read_head(r);
  const sync::Head page_head = read_head(r);
  std::vector<sync::LogEntry> entries;
  while (!r.empty() && entries.size() < 64) entries.push_back(read_entry(r));

  if (flags & 2) {
    for (auto& e : entries) {
      auto sig = sync::sign_log(seed, local.container_id, e.record_id, e.kind, e.base_version, e.header, e.ciphertext);
      if (sig) e.sig = *sig;
    }
  }
  if (flags & 1) {
    sync::Hash32 prev = local.hash;
    for (auto& e : entries) {
      e.prev_hash = prev;
      e.entry_hash = sync::change_entry_hash(e.prev_hash, e.header, e.ciphertext, e.sig);
      prev = e.entry_hash;
    }
  }

  // The trusted author; 0xEE... fails to look up; 0xEF... has a small-order key; others are unknown.
  const sync::TrustedKeyLookup lookup = [](const model::Uuid& id) -> error::Result<std::optional<keys::PublicKey>> {
    if (id == author) return std::optional<keys::PublicKey>(trusted);
    if (id.bytes[0] == 0xEE) return error::VaultError::Temporary;
    if (id.bytes[0] == 0xEF) return std::optional<keys::PublicKey>(keys::PublicKey{});
    return std::optional<keys::PublicKey>();
  };
  if (!sync::verify_page(local, entries, page_head, lookup)) return 0;

  // What passed follows the local head link by link, from the trusted author only.
  sync::Hash32 prev = local.hash;
  uint64_t seq = local.seq;
  for (const auto& e : entries) {
    if (e.seq != seq + 1 || e.prev_hash != prev || !(e.author_device == author))
      qv_fuzz::fault("an entry off the chain or from an untrusted author passed");
    if (sync::change_entry_hash(e.prev_hash, e.header, e.ciphertext, e.sig) != e.entry_hash)
      qv_fuzz::fault("an entry with a wrong hash passed");
    prev = e.entry_hash;
    seq = e.seq;
  }
  if (page_head.container_id != local.container_id || seq > page_head.seq)
    qv_fuzz::fault("a page beyond its head or of another container passed");
  return 0;
}
