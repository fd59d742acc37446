#include "sync/log.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <numeric>
#include <system_error>
#include <thread>

#include "keys/secure.h"
#include "sys/cpus.h"
#include "text/codec.h"
#include "text/unicode.h"

namespace vault_core::sync {

namespace {

constexpr size_t kLabelBytes = sizeof(kLogDomainLabel) - 1;
static_assert(kLabelBytes == 8);

void append_be(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void append_bytes(std::vector<uint8_t>& out, std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }

void append_text(std::vector<uint8_t>& out, std::string_view s) {
  out.insert(out.end(), reinterpret_cast<const uint8_t*>(s.data()),
             reinterpret_cast<const uint8_t*>(s.data()) + s.size());
}

bool same32(const Hash32& a, const Hash32& b) { return keys::equal_ct(a.data(), b.data(), a.size()); }

}  // namespace

Result<Hash32> hex_decode_32(std::string_view text) {
  Hash32 out{};
  if (!text::hex_decode(text, out.data(), out.size())) return VaultError::SchemaInvalid;
  return out;
}

Result<std::vector<uint8_t>> canonical_json(const HeaderFields& fields) {
  // Names and text values must be UTF-8: anything else would not be JSON text.
  for (const auto& [name, value] : fields) {
    if (!text::is_valid_utf8(name)) return VaultError::SchemaInvalid;
    if (const auto* s = std::get_if<std::string>(&value); s != nullptr && !text::is_valid_utf8(*s))
      return VaultError::SchemaInvalid;
  }

  std::vector<size_t> order(fields.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // std::string_view compares as unsigned bytes; the stable sort keeps duplicate names in input order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::string_view(fields[a].first) < std::string_view(fields[b].first);
  });

  std::vector<uint8_t> out;
  out.push_back('{');
  bool first = true;
  for (size_t i : order) {
    if (!first) out.push_back(',');
    first = false;
    text::append_json_string(out, fields[i].first);
    out.push_back(':');
    if (const auto* s = std::get_if<std::string>(&fields[i].second)) {
      text::append_json_string(out, *s);
    } else {
      char buf[24];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::get<uint64_t>(fields[i].second));
      if (ec != std::errc()) return VaultError::SchemaInvalid;
      out.insert(out.end(), buf, end);
    }
  }
  out.push_back('}');
  return out;
}

HeaderFields item_header_fields(uint64_t base_version, const Uuid& item_id, uint64_t sizes, uint16_t type_id) {
  HeaderFields f;
  f.reserve(4);
  f.emplace_back("base_version", JsonValue(base_version));
  f.emplace_back("item_id", JsonValue(item_id.to_string()));
  f.emplace_back("sizes", JsonValue(sizes));
  f.emplace_back("type_id", JsonValue(uint64_t{type_id}));
  return f;
}

Hash32 change_entry_hash(const Hash32& prev_hash, std::span<const uint8_t> header, std::span<const uint8_t> ciphertext,
                         const Sig64& sig) {
  const auto ct_hash = crypto::sha256(ciphertext);
  std::vector<uint8_t> buf;
  buf.reserve(prev_hash.size() + header.size() + ct_hash.size() + sig.size());
  append_bytes(buf, prev_hash);
  append_bytes(buf, header);
  append_bytes(buf, ct_hash);
  append_bytes(buf, sig);
  return crypto::sha256(buf);
}

Result<std::vector<uint8_t>> log_signature_message(const Uuid& container_id, const Uuid& record_id,
                                                   std::string_view kind, uint64_t base_version,
                                                   std::span<const uint8_t> header,
                                                   std::span<const uint8_t> ciphertext) {
  if (kind.size() > 255) return VaultError::SchemaInvalid;
  if (header.size() > std::numeric_limits<uint32_t>::max()) return VaultError::SchemaInvalid;

  std::vector<uint8_t> msg;
  msg.reserve(54 + kind.size() + header.size() + ciphertext.size());
  append_text(msg, std::string_view(kLogDomainLabel, kLabelBytes));
  msg.push_back(0);
  append_bytes(msg, container_id.bytes);
  append_bytes(msg, record_id.bytes);
  msg.push_back(static_cast<uint8_t>(kind.size()));
  append_text(msg, kind);
  append_be(msg, base_version, 8);
  append_be(msg, header.size(), 4);
  append_bytes(msg, header);
  append_bytes(msg, ciphertext);
  return msg;
}

Result<Sig64> sign_log(const keys::Ed25519Secret& seed, const Uuid& container_id, const Uuid& record_id,
                       std::string_view kind, uint64_t base_version, std::span<const uint8_t> header,
                       std::span<const uint8_t> ciphertext) {
  QV_TRY_ASSIGN(auto msg, log_signature_message(container_id, record_id, kind, base_version, header, ciphertext));
  return error::crypto_ok(crypto::sign(seed, msg));
}

namespace {

// Signatures are independent of each other; below this many per thread a
// thread costs more than it saves.
constexpr size_t kMinSignaturesPerThread = 64;
constexpr size_t kSignatureChunk = 16;

struct PendingSignature {
  std::vector<uint8_t> message;
  const keys::PublicKey* key = nullptr;
  const Sig64* sig = nullptr;
};

// The index of the first entry whose signature does not verify, or the count.
// Threads of its own, never a shared pool: the caller may itself be a pool
// worker, and waiting there for queued work could deadlock.
size_t first_bad_signature(const std::vector<PendingSignature>& pending, size_t threads) {
  const size_t n = pending.size();
  if (threads == 0) threads = sys::available_cpus();
  threads = std::max<size_t>(1, std::min(threads, n / kMinSignaturesPerThread));

  std::atomic<size_t> next{0};
  std::atomic<size_t> first_bad{n};
  auto work = [&] {
    for (;;) {
      const size_t from = next.fetch_add(kSignatureChunk, std::memory_order_relaxed);
      // Entries past a known failure cannot decide the result.
      if (from >= std::min(n, first_bad.load(std::memory_order_relaxed))) return;
      const size_t to = std::min(n, from + kSignatureChunk);
      for (size_t i = from; i < to; ++i) {
        const PendingSignature& p = pending[i];
        if (crypto::verify(*p.key, p.message, *p.sig)) continue;
        size_t seen = first_bad.load(std::memory_order_relaxed);
        while (i < seen && !first_bad.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
        }
        return;
      }
    }
  };

  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers; the caller still checks every entry left
    }
  }
  work();
  for (std::thread& h : helpers) h.join();
  return first_bad.load();
}

}  // namespace

VoidResult verify_page(const Head& local, const std::vector<LogEntry>& entries, const Head& page_head,
                       const TrustedKeyLookup& lookup, size_t threads) {
  if (page_head.container_id != local.container_id) return VaultError::Integrity;
  if (page_head.seq < local.seq) return VaultError::Integrity;
  if (page_head.seq == local.seq && !same32(page_head.hash, local.hash)) return VaultError::Integrity;
  if (entries.empty()) return error::ok();

  // The chain, the hashes and the key look-ups run in page order on this
  // thread (a look-up may fetch); the signatures are checked afterwards.
  // The first failing entry decides: a fault found here at entry k stands
  // only when every signature before k verifies.
  // The point check is a scalar multiplication; a page usually has one author,
  // so keys that passed it are remembered per author for this call only.
  std::vector<std::pair<Uuid, keys::PublicKey>> valid_keys;
  std::vector<keys::PublicKey> entry_keys;
  entry_keys.reserve(entries.size());
  std::vector<PendingSignature> pending;
  pending.reserve(entries.size());

  auto walk = [&]() -> VoidResult {
    if (!lookup) return VaultError::Integrity;
    Hash32 cur_hash = local.hash;
    uint64_t cur_seq = local.seq;
    for (const LogEntry& e : entries) {
      if (cur_seq == std::numeric_limits<uint64_t>::max() || e.seq != cur_seq + 1) return VaultError::Integrity;
      if (!same32(e.prev_hash, cur_hash)) return VaultError::Integrity;
      if (!same32(change_entry_hash(e.prev_hash, e.header, e.ciphertext, e.sig), e.entry_hash))
        return VaultError::Integrity;
      QV_TRY_ASSIGN(auto msg, log_signature_message(local.container_id, e.record_id, e.kind, e.base_version, e.header,
                                                    e.ciphertext));

      std::optional<keys::PublicKey> key;
      try {
        auto found = lookup(e.author_device);
        if (!found || !found->has_value()) return VaultError::Integrity;
        key = **found;
      } catch (...) {
        return VaultError::Integrity;
      }

      auto known = std::find_if(valid_keys.begin(), valid_keys.end(), [&](const auto& v) {
        return v.first == e.author_device && keys::equal_ct(v.second.data(), key->data(), key->size());
      });
      if (known == valid_keys.end()) {
        if (!crypto::is_valid_point(*key)) return VaultError::Integrity;
        valid_keys.emplace_back(e.author_device, *key);
      }

      entry_keys.push_back(*key);  // reserved: the addresses stay put
      pending.push_back({std::move(msg), &entry_keys.back(), &e.sig});
      cur_hash = e.entry_hash;
      cur_seq = e.seq;
    }
    if (cur_seq > page_head.seq) return VaultError::Integrity;
    if (cur_seq == page_head.seq && !same32(cur_hash, page_head.hash)) return VaultError::Integrity;
    return error::ok();
  };

  VoidResult walked = walk();
  if (first_bad_signature(pending, threads) < pending.size()) return VaultError::Integrity;
  return walked;
}

}  // namespace vault_core::sync
