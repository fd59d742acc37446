#include "sync/item.h"

#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "crypto/crypto.h"
#include "text/unicode.h"

namespace vault_core::sync {

using error::CryptoError;
using error::VaultError;

namespace {

constexpr uint8_t kFormatVersion = 1;
constexpr size_t kBodyHeader = 3;  // magic, version
constexpr size_t kMapHeader = 7;   // magic, version, entry count
constexpr size_t kLengthBytes = 4;
constexpr size_t kKidBytes = 16;
constexpr size_t kEnvelopeFixed = crypto::kEnvelopeHeader + crypto::kCommitBytes;  // 75
constexpr size_t kEnvelopeOverhead = crypto::kEnvelopeMin;                         // 91
constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();

constexpr char kOverviewName[] = "overview";
constexpr char kSecretsName[] = "secrets";
constexpr char kItemKeyName[] = "ik";

uint32_t read_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

template <typename Out>
void append_be32(Out& out, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v)};
  if constexpr (std::is_same_v<Out, std::vector<uint8_t>>) {
    out.insert(out.end(), b, b + 4);
  } else {
    out.append(b, 4);
  }
}

std::string_view as_text(const uint8_t* p, size_t n) { return {reinterpret_cast<const char*>(p), n}; }
std::span<const uint8_t> as_bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

size_t envelope_size(size_t plain) { return plain + kEnvelopeOverhead; }

aad::Aad item_aad(const ItemContext& c, aad::Purpose purpose, const aad::Id16& kid, const char* name) {
  aad::Aad a;
  a.version = 1;
  a.kid = kid;
  a.purpose = purpose;
  a.container_id = c.container_id.bytes;
  a.object_id = c.item_id.bytes;
  a.object_version = c.version;
  a.name = name;
  a.type_id = c.type_id;
  return a;
}

// is_valid_utf8 with a fast path for ASCII, which is most of any large secret.
bool is_text(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    size_t n = text::decode_utf8(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool overview_is_text(const Overview& m) {
  for (const auto& [k, v] : m)
    if (!is_text(k) || !is_text(v)) return false;
  return true;
}

// A fresh item key and its random id; both are drawn for every seal.
struct ItemKey {
  keys::SymKey key;
  aad::Id16 kid{};
};

Result<ItemKey> draw_item_key() {
  QV_TRY_ASSIGN(keys::SymKey k, error::crypto_ok(keys::SymKey::generate()));
  ItemKey ik{std::move(k)};
  if (!keys::fill_random(ik.kid.data(), ik.kid.size())) return VaultError::Temporary;
  return ik;
}

// The length prefix and the bytes Envelope::to_bytes would give, written
// straight into the body so a large ciphertext is copied only once.
void push_envelope(std::vector<uint8_t>& body, const crypto::Envelope& e) {
  append_be32(body, static_cast<uint32_t>(kEnvelopeFixed + e.ciphertext.size()));
  body.push_back('Q');
  body.push_back('V');
  body.push_back(e.version);
  body.insert(body.end(), e.kid.begin(), e.kid.end());
  body.insert(body.end(), e.nonce.begin(), e.nonce.end());
  body.insert(body.end(), e.ciphertext.begin(), e.ciphertext.end());
  body.insert(body.end(), e.commitment.begin(), e.commitment.end());
}

// Draws the item key, seals the overview, then the secrets plaintext that
// build_secrets returns (wiped as soon as it is sealed), then the item key, and
// lays out the body. The callers have checked every size already.
template <typename BuildSecrets>
Result<std::vector<uint8_t>> seal_body(const ItemContext& ctx, const Overview& overview, BuildSecrets build_secrets) {
  QV_TRY_ASSIGN(ItemKey ik, draw_item_key());

  std::string overview_json = text::encode_map(overview);
  QV_TRY_ASSIGN(crypto::Envelope ov_env,
                error::crypto_ok(crypto::seal(ctx.overview_key.bytes(),
                                              item_aad(ctx, aad::kItemOverview, ctx.overview_kid, kOverviewName),
                                              as_bytes(overview_json))));

  crypto::Envelope sec_env;
  {
    keys::SecretBytes plain = build_secrets();
    QV_TRY_ASSIGN(sec_env, error::crypto_ok(crypto::seal(
                               ik.key.bytes(), item_aad(ctx, aad::kItemSecrets, ik.kid, kSecretsName), plain.span())));
  }

  crypto::Envelope key_env;
  {
    keys::SecretBytes payload(kItemKeyPayload);
    std::memcpy(payload.data(), ik.kid.data(), kKidBytes);
    std::memcpy(payload.data() + kKidBytes, ik.key.data(), keys::kKeyBytes);
    QV_TRY_ASSIGN(key_env, error::crypto_ok(crypto::seal(ctx.item_key_key.bytes(),
                                                         item_aad(ctx, aad::kItemKey, ctx.item_key_kid, kItemKeyName),
                                                         payload.span())));
  }

  const crypto::Envelope* parts[] = {&ov_env, &sec_env, &key_env};
  size_t total = kBodyHeader;
  for (const auto* e : parts) {
    size_t n = kEnvelopeFixed + e->ciphertext.size();
    // Never write an envelope that no reader accepts.
    if (n > crypto::kEnvelopeMax) return VaultError::SchemaInvalid;
    total += kLengthBytes + n;
  }
  std::vector<uint8_t> body;
  body.reserve(total);
  body.push_back('Q');
  body.push_back('B');
  body.push_back(kFormatVersion);
  for (const auto* e : parts) push_envelope(body, *e);
  return body;
}

Result<ItemKey> open_item_key(const ItemContext& ctx, std::span<const uint8_t> part) {
  auto env = crypto::Envelope::parse(part);
  if (!env) return VaultError::Integrity;
  auto plain =
      crypto::open(ctx.item_key_key.bytes(), item_aad(ctx, aad::kItemKey, ctx.item_key_kid, kItemKeyName), *env);
  if (!plain || plain->size() != kItemKeyPayload) return VaultError::Integrity;
  ItemKey ik{keys::SymKey(plain->data() + kKidBytes)};
  std::memcpy(ik.kid.data(), plain->data(), kKidBytes);
  return ik;
}

Result<Overview> open_overview_part(const ItemContext& ctx, std::span<const uint8_t> part) {
  auto env = crypto::Envelope::parse(part);
  if (!env) return VaultError::Integrity;
  auto plain =
      crypto::open(ctx.overview_key.bytes(), item_aad(ctx, aad::kItemOverview, ctx.overview_kid, kOverviewName), *env);
  if (!plain) return VaultError::Integrity;
  auto m = text::decode_map(as_text(plain->data(), plain->size()));
  if (!m) return VaultError::Integrity;
  return std::move(*m);
}

Result<keys::SecretBytes> open_secrets_part(const ItemContext& ctx, const ItemKey& ik, std::span<const uint8_t> part) {
  auto env = crypto::Envelope::parse(part);
  if (!env) return VaultError::Integrity;
  auto plain = crypto::open(ik.key.bytes(), item_aad(ctx, aad::kItemSecrets, ik.kid, kSecretsName), *env);
  if (!plain) return VaultError::Integrity;
  return std::move(plain).value();
}

CryptoResult<SecretBytesMap> decode_qm(std::span<const uint8_t> p) {
  if (p.size() < kMapHeader) return CryptoError::Malformed;
  uint32_t count = read_be32(p.data() + 3);
  size_t pos = kMapHeader;
  SecretBytesMap m;
  // Each entry needs at least 8 bytes, so a hostile count ends at the data's end.
  for (uint32_t k = 0; k < count; ++k) {
    if (p.size() - pos < kLengthBytes) return CryptoError::Malformed;
    size_t name_len = read_be32(p.data() + pos);
    pos += kLengthBytes;
    size_t left = p.size() - pos;
    if (name_len > left || left - name_len < kLengthBytes) return CryptoError::Malformed;
    std::string_view name = as_text(p.data() + pos, name_len);
    if (!is_text(name)) return CryptoError::Malformed;
    pos += name_len;
    size_t value_len = read_be32(p.data() + pos);
    pos += kLengthBytes;
    if (value_len > p.size() - pos) return CryptoError::Malformed;
    auto [it, inserted] = m.try_emplace(std::string(name));
    if (!inserted) return CryptoError::Malformed;
    it->second.reserve(value_len);  // one exact block rather than doubling growth
    it->second.append(p.data() + pos, value_len);
    pos += value_len;
  }
  if (pos != p.size()) return CryptoError::Malformed;
  return m;
}

}  // namespace

CryptoResult<Parts> split(std::span<const uint8_t> body) {
  if (body.size() < kBodyHeader || body[0] != 'Q' || body[1] != 'B' || body[2] != kFormatVersion ||
      body.size() < kBodyHeader + kLengthBytes)
    return CryptoError::Malformed;
  std::span<const uint8_t> cut[3];
  size_t pos = kBodyHeader;
  for (auto& part : cut) {
    if (body.size() - pos < kLengthBytes) return CryptoError::Malformed;
    size_t n = read_be32(body.data() + pos);
    pos += kLengthBytes;
    if (n > body.size() - pos) return CryptoError::Malformed;
    part = body.subspan(pos, n);
    pos += n;
  }
  if (pos != body.size()) return CryptoError::Malformed;
  return Parts{cut[0], cut[1], cut[2]};
}

error::VoidResult push_part(std::vector<uint8_t>& out, std::span<const uint8_t> part) {
  if (part.size() > kMax32) return VaultError::Integrity;
  append_be32(out, static_cast<uint32_t>(part.size()));
  out.insert(out.end(), part.begin(), part.end());
  return {};
}

CryptoResult<SecretBytesMap> decode_secret_bytes(std::span<const uint8_t> plain) {
  if (plain.size() >= kBodyHeader && plain[0] == 'Q' && plain[1] == 'M' && plain[2] == kFormatVersion)
    return decode_qm(plain);
  auto m = text::decode_secret_map(as_text(plain.data(), plain.size()));
  if (!m) return CryptoError::Malformed;
  return std::move(*m);
}

CryptoResult<SecretTextMap> decode_secrets_as_strings(std::span<const uint8_t> plain) {
  auto bytes = decode_secret_bytes(plain);
  if (!bytes) return bytes.error();
  SecretTextMap out;
  for (auto& [name, value] : *bytes) {
    if (!is_text(as_text(value.data(), value.size()))) return CryptoError::Malformed;
    out.emplace_hint(out.end(), name, keys::SecretText(std::move(value)));
  }
  return out;
}

Result<std::vector<uint8_t>> seal_item(const ItemContext& ctx, const Overview& overview, const SecretTextMap& secrets) {
  // Text that is not UTF-8 would seal into a body that no open accepts.
  if (!overview_is_text(overview)) return VaultError::SchemaInvalid;
  for (const auto& [name, value] : secrets)
    if (!is_text(name) || !is_text(value.view())) return VaultError::SchemaInvalid;
  // Neither envelope may exceed what the envelope reader accepts; checked
  // before any random draw or sealing.
  if (envelope_size(text::encoded_map_size(overview)) > crypto::kEnvelopeMax ||
      envelope_size(text::encoded_map_size(secrets)) > crypto::kEnvelopeMax)
    return VaultError::SchemaInvalid;

  return seal_body(ctx, overview, [&] { return text::encode_map(secrets); });
}

Result<std::vector<uint8_t>> seal_item_bytes(const ItemContext& ctx, const Overview& overview,
                                             const SecretBytesMap& secrets) {
  for (const auto& [name, value] : secrets)
    if (value.size() > kMaxSecretValue) return VaultError::SchemaInvalid;
  if (!overview_is_text(overview)) return VaultError::SchemaInvalid;
  for (const auto& [name, value] : secrets)
    if (!is_text(name)) return VaultError::SchemaInvalid;

  if (secrets.size() > kMax32) return VaultError::Integrity;
  size_t map_size = kMapHeader;
  for (const auto& [name, value] : secrets) {
    if (name.size() > kMax32) return VaultError::Integrity;
    map_size += 2 * kLengthBytes + name.size() + value.size();
  }
  // The body's size is known exactly before anything is drawn or sealed.
  size_t body_size = kBodyHeader + 3 * kLengthBytes + envelope_size(text::encoded_map_size(overview)) +
                     envelope_size(map_size) + envelope_size(kItemKeyPayload);
  if (body_size > kMaxBody) return VaultError::SchemaInvalid;

  return seal_body(ctx, overview, [&] {
    keys::SecretBytes qm;
    qm.reserve(map_size);
    const uint8_t head[3] = {'Q', 'M', kFormatVersion};
    qm.append(head, sizeof head);
    append_be32(qm, static_cast<uint32_t>(secrets.size()));
    for (const auto& [name, value] : secrets) {
      append_be32(qm, static_cast<uint32_t>(name.size()));
      qm.append(as_bytes(name));
      append_be32(qm, static_cast<uint32_t>(value.size()));
      qm.append(value.span());
    }
    return qm;
  });
}

Result<ItemPlain> open_item(const ItemContext& ctx, std::span<const uint8_t> body) {
  auto parts = split(body);
  if (!parts) return VaultError::Integrity;
  QV_TRY_ASSIGN(ItemKey ik, open_item_key(ctx, parts->item_key));
  ItemPlain out;
  QV_TRY_ASSIGN(out.overview, open_overview_part(ctx, parts->overview));
  {
    QV_TRY_ASSIGN(keys::SecretBytes plain, open_secrets_part(ctx, ik, parts->secrets));
    auto secrets = decode_secrets_as_strings(plain.span());
    if (!secrets) return VaultError::Integrity;
    out.secrets = std::move(*secrets);
  }
  return out;
}

Result<Overview> open_overview(const ItemContext& ctx, std::span<const uint8_t> body) {
  auto parts = split(body);
  if (!parts) return VaultError::Integrity;
  return open_overview_part(ctx, parts->overview);
}

Result<SecretBytesMap> open_secret_bytes(const ItemContext& ctx, std::span<const uint8_t> body) {
  auto parts = split(body);
  if (!parts) return VaultError::Integrity;
  QV_TRY_ASSIGN(ItemKey ik, open_item_key(ctx, parts->item_key));
  QV_TRY_ASSIGN(keys::SecretBytes plain, open_secrets_part(ctx, ik, parts->secrets));
  auto secrets = decode_secret_bytes(plain.span());
  if (!secrets) return VaultError::Integrity;
  return std::move(*secrets);
}

}  // namespace vault_core::sync
