#include "api/totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <climits>

#include "keys/keys.h"
#include "text/codec.h"

namespace vault_core::api {

namespace {

constexpr size_t kSecretBytes = 10;
constexpr uint64_t kTimeStep = 30;
constexpr uint32_t kModulus = 1000000;
constexpr size_t kDigits = 6;
constexpr size_t kSha1Bytes = 20;

}  // namespace

error::CryptoResult<keys::SecretText> totp_secret() {
  std::array<uint8_t, kSecretBytes> raw;
  auto st = keys::fill_random(raw.data(), raw.size());
  if (!st) {
    keys::wipe(raw.data(), raw.size());
    return st.error();
  }
  // 16 characters: the encoder reserves them on the heap up front, and take() wipes them.
  std::string encoded = text::base32_encode(raw);
  keys::wipe(raw.data(), raw.size());
  return keys::SecretText::take(encoded);
}

error::Result<std::string> totp_code(std::string_view secret, uint64_t unix_time) {
  auto key = text::base32_decode(secret);
  if (!key) return error::VaultError::SchemaInvalid;
  if (key->size() > static_cast<size_t>(INT_MAX)) return error::VaultError::SchemaInvalid;

  uint64_t counter = unix_time / kTimeStep;
  std::array<uint8_t, 8> msg;
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(counter >> (56 - 8 * i));

  // An empty key is valid HMAC input; OpenSSL wants a non-null pointer for it.
  static const uint8_t kNoKey = 0;
  const uint8_t* key_p = key->empty() ? &kNoKey : key->data();
  std::array<uint8_t, EVP_MAX_MD_SIZE> mac;
  unsigned int mac_len = 0;
  bool ok =
      HMAC(EVP_sha1(), key_p, static_cast<int>(key->size()), msg.data(), msg.size(), mac.data(), &mac_len) != nullptr &&
      mac_len == kSha1Bytes;
  key->clear();
  if (!ok) {
    keys::wipe(mac.data(), mac.size());
    return error::VaultError::Temporary;
  }

  // Dynamic truncation: a 31-bit big-endian word at the offset named by the last nibble.
  size_t off = mac[kSha1Bytes - 1] & 0x0F;
  uint32_t value = (uint32_t(mac[off] & 0x7F) << 24) | (uint32_t(mac[off + 1]) << 16) | (uint32_t(mac[off + 2]) << 8) |
                   uint32_t(mac[off + 3]);
  keys::wipe(mac.data(), mac.size());
  value %= kModulus;

  std::string code(kDigits, '0');
  for (size_t i = kDigits; i-- > 0; value /= 10) code[i] = static_cast<char>('0' + value % 10);
  keys::wipe(&value, sizeof value);
  return code;
}

}  // namespace vault_core::api
