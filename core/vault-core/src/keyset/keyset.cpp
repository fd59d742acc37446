#include "keyset/keyset.h"

#include <array>

namespace vault_core::keyset {

namespace {

constexpr uint8_t kVersion = 1;
constexpr size_t kHeader = 3;  // "QS" and the version

std::array<const keys::SecretBytes*, 4> in_order(const KeysetParts& k) { return {&k.ask, &k.cmk, &k.csk, &k.layout}; }

std::array<keys::SecretBytes*, 4> in_order(KeysetParts& k) { return {&k.ask, &k.cmk, &k.csk, &k.layout}; }

}  // namespace

Result<std::vector<uint8_t>> encode_keyset(const KeysetParts& parts) {
  size_t total = kHeader;
  for (const keys::SecretBytes* p : in_order(parts)) {
    if (p->empty() || p->size() > kMaxPartBytes) return VaultError::SchemaInvalid;
    total += 4 + p->size();
  }
  std::vector<uint8_t> out;
  out.reserve(total);
  out.push_back('Q');
  out.push_back('S');
  out.push_back(kVersion);
  for (const keys::SecretBytes* p : in_order(parts)) {
    auto n = static_cast<uint32_t>(p->size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
    out.insert(out.end(), p->data(), p->data() + p->size());
  }
  return out;
}

Result<KeysetParts> decode_keyset(std::span<const uint8_t> b) {
  if (b.size() < kHeader || b[0] != 'Q' || b[1] != 'S' || b[2] != kVersion || b.size() < kHeader + 4)
    return VaultError::Integrity;
  KeysetParts parts;
  size_t pos = kHeader;
  for (keys::SecretBytes* p : in_order(parts)) {
    if (b.size() - pos < 4) return VaultError::Integrity;
    uint32_t n =
        (uint32_t{b[pos]} << 24) | (uint32_t{b[pos + 1]} << 16) | (uint32_t{b[pos + 2]} << 8) | uint32_t{b[pos + 3]};
    pos += 4;
    if (n < 1 || n > kMaxPartBytes || b.size() - pos < n) return VaultError::Integrity;
    *p = keys::SecretBytes(b.data() + pos, n);
    pos += n;
  }
  if (pos != b.size()) return VaultError::Integrity;
  return parts;
}

}  // namespace vault_core::keyset
