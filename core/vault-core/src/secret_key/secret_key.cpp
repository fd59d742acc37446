#include "secret_key/secret_key.h"

#include <cstring>
#include <string>

#include "crypto/crypto.h"
#include "keys/keys.h"
#include "text/codec.h"
#include "text/unicode.h"

namespace vault_core::secret_key {

namespace {

using error::CryptoError;

constexpr std::string_view kChecksumLabel = "QVv1-sk-checksum";
constexpr size_t kChecksumBytes = 4;
constexpr size_t kPayloadBytes = kSecretKeyBytes + kChecksumBytes;
constexpr size_t kCodeChars = 32;
constexpr std::string_view kPrefix = "QV1";
constexpr size_t kGroups[] = {6, 6, 5, 5, 5, 5};

// First 4 bytes of SHA-256(label || key); the hash input and the digest are wiped.
void checksum(const uint8_t* key, uint8_t* out) {
  std::array<uint8_t, kChecksumLabel.size() + kSecretKeyBytes> in;
  std::memcpy(in.data(), kChecksumLabel.data(), kChecksumLabel.size());
  std::memcpy(in.data() + kChecksumLabel.size(), key, kSecretKeyBytes);
  auto digest = crypto::sha256(in);
  std::memcpy(out, digest.data(), kChecksumBytes);
  keys::wipe(digest.data(), digest.size());
  keys::wipe(in.data(), in.size());
}

}  // namespace

SecretKey::SecretKey(std::span<const uint8_t, kSecretKeyBytes> bytes) noexcept {
  std::memcpy(bytes_.data(), bytes.data(), kSecretKeyBytes);
}

SecretKey::SecretKey(SecretKey&& o) noexcept : bytes_(o.bytes_) { keys::wipe(o.bytes_.data(), o.bytes_.size()); }

SecretKey& SecretKey::operator=(SecretKey&& o) noexcept {
  if (this != &o) {
    bytes_ = o.bytes_;
    keys::wipe(o.bytes_.data(), o.bytes_.size());
  }
  return *this;
}

CryptoResult<SecretKey> SecretKey::generate() noexcept {
  std::array<uint8_t, kSecretKeyBytes> tmp;
  auto st = keys::fill_random(tmp.data(), tmp.size());
  if (!st) {
    keys::wipe(tmp.data(), tmp.size());
    return st.error();
  }
  SecretKey k{std::span<const uint8_t, kSecretKeyBytes>(tmp)};
  keys::wipe(tmp.data(), tmp.size());
  return k;
}

keys::SecretText SecretKey::display_code() const {
  std::array<uint8_t, kPayloadBytes> payload;
  std::memcpy(payload.data(), bytes_.data(), kSecretKeyBytes);
  checksum(bytes_.data(), payload.data() + kSecretKeyBytes);
  // 32 characters: the encoder reserves them up front, so no stale copy is left by growth.
  std::string encoded = text::base32_encode(payload);
  keys::wipe(payload.data(), payload.size());

  keys::SecretText code;
  code.bytes().reserve(kDisplayCodeChars);
  code.append(kPrefix);
  size_t at = 0;
  for (size_t g : kGroups) {
    code.push_back('-');
    code.append(std::string_view(encoded).substr(at, g));
    at += g;
  }
  keys::wipe_and_clear(encoded);
  return code;
}

CryptoResult<SecretKey> SecretKey::parse(std::string_view text) {
  constexpr size_t kNormalised = kPrefix.size() + kCodeChars;
  // Room for one more character past the limit: the copy stops there without regrowing.
  keys::SecretBytes norm;
  norm.reserve(kNormalised + 4);
  char32_t c = 0;
  bool too_long = false;
  for (size_t i = 0; i < text.size() && !too_long;) {
    size_t n = text::decode_utf8(text, i, c);
    if (n == 0) {
      // An invalid byte is kept as it is; it can never be a code character.
      norm.push_back(static_cast<uint8_t>(text[i]));
      i += 1;
    } else if (text::is_white_space(c) || c == U'-') {
      i += n;
    } else if (c >= U'a' && c <= U'z') {
      norm.push_back(static_cast<uint8_t>(c - U'a' + U'A'));
      i += n;
    } else {
      // Anything else, non-ASCII included, is kept byte for byte and so changes the length.
      norm.append(reinterpret_cast<const uint8_t*>(text.data() + i), n);
      i += n;
    }
    too_long = norm.size() > kNormalised;
  }
  keys::wipe(&c, sizeof c);
  if (too_long || norm.size() != kNormalised || std::memcmp(norm.data(), kPrefix.data(), kPrefix.size()) != 0)
    return CryptoError::Malformed;

  // The strict decoder refuses every character outside A-Z and 2-7.
  auto decoded =
      text::base32_decode(std::string_view(reinterpret_cast<const char*>(norm.data()) + kPrefix.size(), kCodeChars));
  if (!decoded || decoded->size() != kPayloadBytes) return CryptoError::Malformed;

  std::array<uint8_t, kChecksumBytes> expected;
  checksum(decoded->data(), expected.data());
  bool sum_ok = keys::equal_ct(expected.data(), decoded->data() + kSecretKeyBytes, kChecksumBytes);
  keys::wipe(expected.data(), expected.size());
  if (!sum_ok) return CryptoError::Malformed;
  return SecretKey(std::span<const uint8_t, kSecretKeyBytes>(decoded->data(), kSecretKeyBytes));
}

}  // namespace vault_core::secret_key
