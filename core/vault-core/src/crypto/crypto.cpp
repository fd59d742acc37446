#include "crypto/crypto.h"

#include <sodium.h>

#include <cstring>

namespace vault_core::crypto {

using keys::wipe;

namespace {

constexpr uint8_t kMagic0 = 'Q';
constexpr uint8_t kMagic1 = 'V';

// Copies the key so the caller's buffer is never handed to the cipher directly; wiped on every path.
struct KeyCopy {
  explicit KeyCopy(KeyRef k) { std::memcpy(bytes, k.data(), 32); }
  ~KeyCopy() { wipe(bytes, sizeof bytes); }
  uint8_t bytes[32];
};

}  // namespace

std::vector<uint8_t> Envelope::to_bytes() const {
  std::vector<uint8_t> out;
  out.reserve(kEnvelopeHeader + ciphertext.size() + kCommitBytes);
  out.push_back(kMagic0);
  out.push_back(kMagic1);
  out.push_back(version);
  out.insert(out.end(), kid.begin(), kid.end());
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), ciphertext.begin(), ciphertext.end());
  out.insert(out.end(), commitment.begin(), commitment.end());
  return out;
}

CryptoResult<Envelope> Envelope::parse(std::span<const uint8_t> b) {
  if (b.size() < kEnvelopeMin || b.size() > kEnvelopeMax) return CryptoError::Malformed;
  if (b[0] != kMagic0 || b[1] != kMagic1) return CryptoError::Malformed;
  Envelope e;
  e.version = b[2];
  std::memcpy(e.kid.data(), b.data() + 3, 16);
  std::memcpy(e.nonce.data(), b.data() + 19, kNonceBytes);
  size_t n = b.size() - kEnvelopeHeader - kCommitBytes;
  e.ciphertext.assign(b.begin() + kEnvelopeHeader, b.begin() + kEnvelopeHeader + n);
  std::memcpy(e.commitment.data(), b.data() + kEnvelopeHeader + n, kCommitBytes);
  return e;
}

CryptoStatus hkdf_sha256(std::span<const uint8_t> ikm, const std::optional<aad::Id16>& salt,
                         std::span<const uint8_t> info, std::span<uint8_t, 32> out) {
  keys::ensure_sodium();
  if (ikm.size() > 32) return CryptoError::KdfFailed;
  uint8_t zero_salt[32] = {};
  const uint8_t* salt_p = salt ? salt->data() : zero_salt;
  size_t salt_n = salt ? salt->size() : sizeof zero_salt;

  uint8_t prk[32];
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, salt_p, salt_n);
  crypto_auth_hmacsha256_update(&st, ikm.data(), ikm.size());
  crypto_auth_hmacsha256_final(&st, prk);

  // One expand block gives the 32 bytes: T(1) = HMAC(PRK, info || 0x01).
  const uint8_t one = 0x01;
  crypto_auth_hmacsha256_init(&st, prk, sizeof prk);
  crypto_auth_hmacsha256_update(&st, info.data(), info.size());
  crypto_auth_hmacsha256_update(&st, &one, 1);
  crypto_auth_hmacsha256_final(&st, out.data());

  wipe(prk, sizeof prk);
  wipe(&st, sizeof st);
  return {};
}

CryptoResult<Tag32> tag(KeyRef key, const aad::Id16& kid) {
  uint8_t ck[32];
  auto label =
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kCommitmentLabel), sizeof kCommitmentLabel - 1);
  if (auto st = hkdf_sha256(key, std::nullopt, label, std::span<uint8_t, 32>(ck)); !st) {
    wipe(ck, sizeof ck);
    return CryptoError::KdfFailed;
  }
  Tag32 t;
  crypto_auth_hmacsha256(t.data(), kid.data(), kid.size(), ck);
  wipe(ck, sizeof ck);
  return t;
}

bool tags_equal(const Tag32& a, const Tag32& b) noexcept { return keys::equal_ct(a.data(), b.data(), a.size()); }

CryptoResult<Envelope> seal_with_nonce(KeyRef key, const aad::Aad& a, std::span<const uint8_t> plaintext,
                                       std::span<const uint8_t, kNonceBytes> nonce) {
  keys::ensure_sodium();
  if (a.version != 1) return CryptoError::BadVersion;
  KeyCopy k(key);
  std::vector<uint8_t> ad = a.encode();
  // libsodium aborts on oversize input, so refuse it here.
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX || plaintext.size() > SIZE_MAX - kTagBytes)
    return CryptoError::InvalidInput;

  Envelope e;
  e.version = 1;
  e.kid = a.kid;
  std::memcpy(e.nonce.data(), nonce.data(), kNonceBytes);
  e.ciphertext.resize(plaintext.size() + kTagBytes);
  unsigned long long clen = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(e.ciphertext.data(), &clen, plaintext.data(), plaintext.size(),
                                                 ad.data(), ad.size(), nullptr, e.nonce.data(), k.bytes) != 0)
    return CryptoError::InvalidInput;
  auto t = tag(key, a.kid);
  if (!t) return t.error();
  e.commitment = *t;
  return e;
}

CryptoResult<Envelope> seal(KeyRef key, const aad::Aad& a, std::span<const uint8_t> plaintext) {
  std::array<uint8_t, kNonceBytes> nonce;
  if (auto st = keys::fill_random(nonce.data(), nonce.size()); !st) return st.error();
  return seal_with_nonce(key, a, plaintext, nonce);
}

CryptoResult<keys::SecretBytes> open(KeyRef key, const aad::Aad& a, const Envelope& env) {
  keys::ensure_sodium();
  if (env.version != 1 || a.version != 1) return CryptoError::BadVersion;
  if (!keys::equal_ct(env.kid.data(), a.kid.data(), env.kid.size())) return CryptoError::AuthFailed;
  auto t = tag(key, env.kid);
  if (!t) return t.error();
  bool commit_ok = tags_equal(*t, env.commitment);
  if (env.ciphertext.size() < kTagBytes) return CryptoError::AuthFailed;

  KeyCopy k(key);
  std::vector<uint8_t> ad = a.encode();
  keys::SecretBytes plain(env.ciphertext.size() - kTagBytes);
  unsigned long long plen = 0;
  // Decrypt even when the commitment failed, so both paths cost the same.
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plen, nullptr, env.ciphertext.data(),
                                                      env.ciphertext.size(), ad.data(), ad.size(), env.nonce.data(),
                                                      k.bytes);
  if (rc != 0 || !commit_ok) {
    plain.clear();  // wipes
    return CryptoError::AuthFailed;
  }
  return plain;
}

CryptoResult<Signature> sign(const keys::Ed25519Secret& seed, std::span<const uint8_t> message) {
  keys::ensure_sodium();
  uint8_t pk[crypto_sign_ed25519_PUBLICKEYBYTES];
  uint8_t sk[crypto_sign_ed25519_SECRETKEYBYTES];
  crypto_sign_ed25519_seed_keypair(pk, sk, seed.data());
  Signature sig;
  int rc = crypto_sign_ed25519_detached(sig.data(), nullptr, message.data(), message.size(), sk);
  wipe(sk, sizeof sk);
  if (rc != 0) return CryptoError::InvalidInput;
  return sig;
}

bool verify(const keys::PublicKey& pk, std::span<const uint8_t> message, const Signature& sig) {
  keys::ensure_sodium();
  return crypto_sign_ed25519_verify_detached(sig.data(), message.data(), message.size(), pk.data()) == 0;
}

bool is_valid_point(const keys::PublicKey& pk) {
  keys::ensure_sodium();
  return crypto_core_ed25519_is_valid_point(pk.data()) == 1;
}

std::array<uint8_t, 32> sha256(std::span<const uint8_t> data) {
  keys::ensure_sodium();
  std::array<uint8_t, 32> h;
  crypto_hash_sha256(h.data(), data.data(), data.size());
  return h;
}

std::array<uint8_t, 32> hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  keys::ensure_sodium();
  std::array<uint8_t, 32> h;
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, data.data(), data.size());
  crypto_auth_hmacsha256_final(&st, h.data());
  wipe(&st, sizeof st);
  return h;
}

}  // namespace vault_core::crypto
