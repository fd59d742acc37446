// The signed, hash-chained change log: entry records, the canonical header text,
// the entry hash, the signed message and the verification of a page of entries.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "crypto/crypto.h"
#include "error/error.h"
#include "keys/keys.h"
#include "model/uuid.h"

namespace vault_core::sync {

using error::Result;
using error::VaultError;
using error::VoidResult;
using model::Uuid;

using Hash32 = std::array<uint8_t, 32>;
using Sig64 = std::array<uint8_t, 64>;

inline constexpr char kLogDomainLabel[] = "QVLOG-v1";  // 8 bytes, the same on every device
inline constexpr char kItemVersionKind[] = "item_version";

// A header field value: text or unsigned number.
using JsonValue = std::variant<std::string, uint64_t>;
using HeaderFields = std::vector<std::pair<std::string, JsonValue>>;

struct Head {
  Hash32 hash{};
  Uuid container_id;
  uint64_t seq = 0;
};

struct LogEntry {
  std::string kind;
  std::vector<uint8_t> header;
  std::vector<uint8_t> ciphertext;
  uint64_t seq = 0;
  Uuid record_id;
  Hash32 prev_hash{};
  Hash32 entry_hash{};
  Uuid author_device;
  uint64_t base_version = 0;
  Sig64 sig{};
};

struct PushOp {
  Uuid op_id;
  std::string kind;
  Uuid item_id;
  uint16_t type_id = 0;
  uint64_t base_version = 0;
  std::vector<uint8_t> ciphertext;
  Sig64 sig{};
};

// 64 hex digits (either case) into 32 bytes; anything else is SchemaInvalid.
Result<Hash32> hex_decode_32(std::string_view text);

// Fields sorted stably by name bytes, compact, minimal escaping.
Result<std::vector<uint8_t>> canonical_json(const HeaderFields& fields);

// The four fields this system writes for an item change.
HeaderFields item_header_fields(uint64_t base_version, const Uuid& item_id, uint64_t sizes, uint16_t type_id);

// SHA-256(prev_hash || header || SHA-256(ciphertext) || sig).
Hash32 change_entry_hash(const Hash32& prev_hash, std::span<const uint8_t> header, std::span<const uint8_t> ciphertext,
                         const Sig64& sig);

Result<std::vector<uint8_t>> log_signature_message(const Uuid& container_id, const Uuid& record_id,
                                                   std::string_view kind, uint64_t base_version,
                                                   std::span<const uint8_t> header,
                                                   std::span<const uint8_t> ciphertext);

Result<Sig64> sign_log(const keys::Ed25519Secret& seed, const Uuid& container_id, const Uuid& record_id,
                       std::string_view kind, uint64_t base_version, std::span<const uint8_t> header,
                       std::span<const uint8_t> ciphertext);

// Author device id -> its trusted public key, no key, or an error.
using TrustedKeyLookup = std::function<Result<std::optional<keys::PublicKey>>(const Uuid&)>;

// Checks a page that is to follow the local head; every fault is Integrity.
// The chain and the key look-ups run in order on the calling thread; the
// signatures are then checked on up to `threads` threads (0: the available
// CPUs), the caller among them. The first failing entry in page order decides.
VoidResult verify_page(const Head& local, const std::vector<LogEntry>& entries, const Head& page_head,
                       const TrustedKeyLookup& lookup, size_t threads = 0);

}  // namespace vault_core::sync
