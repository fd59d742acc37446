// Sealed envelopes ("QV"): XChaCha20-Poly1305 under a 32-byte key with a random
// nonce, bound to an Aad and committed to its key; plus HKDF-SHA256 and Ed25519
// signing, the primitives every other key derivation and signature builds on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "aad/aad.h"
#include "error/error.h"
#include "keys/keys.h"

namespace vault_core::crypto {

using error::CryptoError;
using error::CryptoResult;
using error::CryptoStatus;

inline constexpr size_t kNonceBytes = 24;
inline constexpr size_t kTagBytes = 16;
inline constexpr size_t kCommitBytes = 32;
inline constexpr size_t kEnvelopeHeader = 43;                                       // magic, version, kid, nonce
inline constexpr size_t kEnvelopeMin = kEnvelopeHeader + kTagBytes + kCommitBytes;  // 91
inline constexpr size_t kEnvelopeMax = 8388608;
inline constexpr char kCommitmentLabel[] = "QVv1-commitment";  // 15 bytes, fixed for the system

using Tag32 = std::array<uint8_t, 32>;
using Signature = std::array<uint8_t, 64>;
using KeyRef = std::span<const uint8_t, 32>;

struct Envelope {
  uint8_t version = 1;
  aad::Id16 kid{};
  std::array<uint8_t, kNonceBytes> nonce{};
  std::vector<uint8_t> ciphertext;  // plaintext length + 16-byte tag
  Tag32 commitment{};

  std::vector<uint8_t> to_bytes() const;
  // Length bounds (91..8 MiB) and magic only; the version is open's concern.
  static CryptoResult<Envelope> parse(std::span<const uint8_t> bytes);
};

[[nodiscard]] CryptoResult<Envelope> seal(KeyRef key, const aad::Aad& aad, std::span<const uint8_t> plaintext);
[[nodiscard]] CryptoResult<Envelope> seal_with_nonce(KeyRef key, const aad::Aad& aad,
                                                     std::span<const uint8_t> plaintext,
                                                     std::span<const uint8_t, kNonceBytes> nonce);
// The plaintext in a wiping buffer; nothing is returned when any check fails.
[[nodiscard]] CryptoResult<keys::SecretBytes> open(KeyRef key, const aad::Aad& aad, const Envelope& env);

// Key-commitment tag: HMAC-SHA256 under HKDF(key, label) over the kid.
[[nodiscard]] CryptoResult<Tag32> tag(KeyRef key, const aad::Id16& kid);
bool tags_equal(const Tag32& a, const Tag32& b) noexcept;

// RFC 5869 with a 32-byte output; a missing salt means 32 zero bytes. ikm is at most 32 bytes.
[[nodiscard]] CryptoStatus hkdf_sha256(std::span<const uint8_t> ikm, const std::optional<aad::Id16>& salt,
                                       std::span<const uint8_t> info, std::span<uint8_t, 32> out);

// Pure Ed25519 (RFC 8032), R || S.
[[nodiscard]] CryptoResult<Signature> sign(const keys::Ed25519Secret& seed, std::span<const uint8_t> message);
// Strict verification: rejects small-order keys and R, non-canonical S.
bool verify(const keys::PublicKey& pk, std::span<const uint8_t> message, const Signature& sig);
// Whether 32 bytes are a valid (prime-order subgroup) Ed25519 point.
bool is_valid_point(const keys::PublicKey& pk);

// SHA-256 and HMAC-SHA256, used across the core.
std::array<uint8_t, 32> sha256(std::span<const uint8_t> data);
std::array<uint8_t, 32> hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> data);

}  // namespace vault_core::crypto
