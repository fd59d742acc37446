#include "server_wire.h"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <stdexcept>

namespace vault_server::wire {

void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  });
}

namespace {

std::string b64_encode(std::span<const uint8_t> in, int variant) {
  ensure_sodium();
  std::string out(sodium_base64_encoded_len(in.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), in.data(), in.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<Bytes> b64_decode(std::string_view in, int variant) {
  ensure_sodium();
  // libsodium 1.0.18 reads every byte from 0x80 up as the digit 63, so the
  // alphabet is checked here first.
  const bool url = variant == sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  for (char c : in) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    bool extra = url ? (c == '-' || c == '_') : (c == '+' || c == '/' || c == '=');
    if (!alnum && !extra) return std::nullopt;
  }
  Bytes out(in.size() / 4 * 3 + 3);
  size_t len = 0;
  // No ignored characters and no end pointer: anything left over is a fault.
  if (sodium_base642bin(out.data(), out.size(), in.data(), in.size(), nullptr, &len, nullptr, variant) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> in) { return b64_encode(in, sodium_base64_VARIANT_ORIGINAL); }

std::optional<Bytes> base64_decode(std::string_view in) {
  // libsodium takes an unpadded tail in the padded variant only when "=" follows; a
  // length that is not a multiple of four is never canonical.
  if (in.size() % 4 != 0) return std::nullopt;
  return b64_decode(in, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64url_encode(std::span<const uint8_t> in) {
  return b64_encode(in, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<Bytes> base64url_decode(std::string_view in) {
  return b64_decode(in, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string hex_lower(std::span<const uint8_t> in) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(in.size() * 2);
  for (uint8_t b : in) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xf]);
  }
  return out;
}

std::optional<Hash32> hex_decode_32(std::string_view in) {
  if (in.size() != 64) return std::nullopt;
  Hash32 out{};
  for (size_t i = 0; i < 32; ++i) {
    int hi = hex_value(in[2 * i]);
    int lo = hex_value(in[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

bool is_lower_hex(std::string_view in, size_t digits) {
  if (in.size() != digits) return false;
  return std::all_of(in.begin(), in.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<Uuid16> parse_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid16 out{};
  size_t j = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    char a = text[i], b = text[i + 1];
    if (!is_lower_hex(std::string_view(&text[i], 2), 2)) return std::nullopt;
    out[j++] = static_cast<uint8_t>(hex_value(a) << 4 | hex_value(b));
    i += 2;
  }
  return out;
}

std::string uuid_text(const Uuid16& id) {
  std::string hex = hex_lower(id);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string random_uuid_v4() {
  ensure_sodium();
  Uuid16 id;
  randombytes_buf(id.data(), id.size());
  id[6] = static_cast<uint8_t>((id[6] & 0x0f) | 0x40);
  id[8] = static_cast<uint8_t>((id[8] & 0x3f) | 0x80);
  return uuid_text(id);
}

bool parse_decimal_u64(std::string_view in, uint64_t& out) {
  if (in.empty() || in.size() > 20) return false;
  if (in.size() > 1 && in[0] == '0') return false;
  uint64_t v = 0;
  for (char c : in) {
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

Hash32 sha256(std::span<const uint8_t> in) {
  Hash32 out{};
  unsigned int len = 0;
  if (EVP_Digest(in.data(), in.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size()) {
    throw std::runtime_error("SHA-256 failed");
  }
  return out;
}

Hash32 sha256(std::string_view in) {
  return sha256(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(in.data()), in.size()));
}

void append_json_text(std::string& out, std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(digits[c >> 4]);
          out.push_back(digits[c & 0xf]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

std::string canonical_header_text(HeaderFields fields) {
  // std::string compares as unsigned bytes through char_traits<char>::compare (memcmp).
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : fields) {
    if (!first) out.push_back(',');
    first = false;
    append_json_text(out, name);
    out.push_back(':');
    if (const auto* text = std::get_if<std::string>(&value)) {
      append_json_text(out, *text);
    } else {
      out += std::to_string(std::get<uint64_t>(value));
    }
  }
  out.push_back('}');
  return out;
}

std::string item_header_text(uint64_t base_version, std::string_view item_id, uint64_t sizes, uint64_t type_id) {
  return canonical_header_text(
      {{"base_version", base_version}, {"item_id", std::string(item_id)}, {"sizes", sizes}, {"type_id", type_id}});
}

Hash32 entry_hash(const Hash32& prev_hash, std::string_view header, std::span<const uint8_t> ciphertext,
                  std::span<const uint8_t> sig) {
  Bytes buf;
  buf.reserve(32 + header.size() + 32 + sig.size());
  buf.insert(buf.end(), prev_hash.begin(), prev_hash.end());
  buf.insert(buf.end(), header.begin(), header.end());
  Hash32 ct_hash = sha256(ciphertext);
  buf.insert(buf.end(), ct_hash.begin(), ct_hash.end());
  buf.insert(buf.end(), sig.begin(), sig.end());
  return sha256(buf);
}

std::optional<Bytes> log_message(const Uuid16& container, const Uuid16& record_id, std::string_view kind,
                                 uint64_t base_version, std::string_view header, std::span<const uint8_t> ciphertext) {
  if (kind.size() > 255 || header.size() > UINT32_MAX) return std::nullopt;
  Bytes m;
  m.reserve(54 + kind.size() + header.size() + ciphertext.size());
  m.insert(m.end(), kLogDomain.begin(), kLogDomain.end());
  m.push_back(0);
  m.insert(m.end(), container.begin(), container.end());
  m.insert(m.end(), record_id.begin(), record_id.end());
  m.push_back(static_cast<uint8_t>(kind.size()));
  m.insert(m.end(), kind.begin(), kind.end());
  for (int shift = 56; shift >= 0; shift -= 8) m.push_back(static_cast<uint8_t>(base_version >> shift));
  auto h = static_cast<uint32_t>(header.size());
  for (int shift = 24; shift >= 0; shift -= 8) m.push_back(static_cast<uint8_t>(h >> shift));
  m.insert(m.end(), header.begin(), header.end());
  m.insert(m.end(), ciphertext.begin(), ciphertext.end());
  return m;
}

std::array<uint8_t, 32> ed25519_public(const std::array<uint8_t, 32>& seed) {
  ensure_sodium();
  std::array<uint8_t, 32> pub{};
  std::array<uint8_t, 64> sk{};
  crypto_sign_ed25519_seed_keypair(pub.data(), sk.data(), seed.data());
  sodium_memzero(sk.data(), sk.size());
  return pub;
}

std::array<uint8_t, 64> ed25519_sign(const std::array<uint8_t, 32>& seed, std::span<const uint8_t> msg) {
  ensure_sodium();
  std::array<uint8_t, 32> pub{};
  std::array<uint8_t, 64> sk{};
  std::array<uint8_t, 64> sig{};
  crypto_sign_ed25519_seed_keypair(pub.data(), sk.data(), seed.data());
  crypto_sign_ed25519_detached(sig.data(), nullptr, msg.data(), msg.size(), sk.data());
  sodium_memzero(sk.data(), sk.size());
  return sig;
}

bool ed25519_verify(const std::array<uint8_t, 32>& pub, std::span<const uint8_t> msg, std::span<const uint8_t> sig) {
  ensure_sodium();
  if (sig.size() != crypto_sign_ed25519_BYTES) return false;
  return crypto_sign_ed25519_verify_detached(sig.data(), msg.data(), msg.size(), pub.data()) == 0;
}

std::optional<Bytes> base32_decode(std::string_view in) {
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= '2' && c <= '7') {
      v = c - '2' + 26;
    } else {
      return std::nullopt;
    }
    acc = (acc << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  if (acc != 0) return std::nullopt;  // leftover bits must be zero
  // A leftover of five bits or more means a character that encodes no byte at all.
  if (bits >= 5) return std::nullopt;
  return out;
}

std::optional<std::string> totp_code(std::string_view secret, uint64_t unix_time) {
  auto key = base32_decode(secret);
  if (!key) return std::nullopt;
  uint64_t counter = unix_time / 30;
  uint8_t msg[8];
  for (int i = 0; i < 8; ++i) msg[i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  static const uint8_t empty = 0;
  const uint8_t* key_ptr = key->empty() ? &empty : key->data();
  bool ok = HMAC(EVP_sha1(), key_ptr, static_cast<int>(key->size()), msg, sizeof msg, mac, &mac_len) != nullptr;
  sodium_memzero(key->data(), key->size());
  if (!ok || mac_len != 20) return std::nullopt;
  unsigned offset = mac[19] & 0x0f;
  uint32_t value = (static_cast<uint32_t>(mac[offset] & 0x7f) << 24) | (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                   (static_cast<uint32_t>(mac[offset + 2]) << 8) | static_cast<uint32_t>(mac[offset + 3]);
  std::string code = std::to_string(value % 1000000);
  return std::string(6 - code.size(), '0') + code;
}

bool totp_accepts(std::string_view secret, std::string_view code, uint64_t unix_time) {
  if (code.size() != 6) return false;
  for (int step = -1; step <= 1; ++step) {
    if (step < 0 && unix_time < 30) continue;
    uint64_t t = static_cast<uint64_t>(static_cast<int64_t>(unix_time) + step * 30);
    auto expected = totp_code(secret, t);
    if (expected && equal_ct({reinterpret_cast<const uint8_t*>(expected->data()), 6},
                             {reinterpret_cast<const uint8_t*>(code.data()), 6})) {
      return true;
    }
  }
  return false;
}

std::optional<std::array<uint8_t, 32>> auth_verifier(std::span<const uint8_t> ak, std::span<const uint8_t> salt) {
  std::array<uint8_t, 32> out{};
  int rc = argon2id_hash_raw(2, 64, 1, ak.data(), ak.size(), salt.data(), salt.size(), out.data(), out.size());
  if (rc != ARGON2_OK) return std::nullopt;
  return out;
}

bool equal_ct(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  ensure_sodium();
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string rfc3339_utc(uint64_t unix_time) {
  std::time_t t = static_cast<std::time_t>(unix_time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace vault_server::wire
