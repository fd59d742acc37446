// Key material: five distinct 32-byte key types that wipe themselves on release,
// the operating system's random source, and lower-case hex.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "error/error.h"
#include "keys/secure.h"

namespace vault_core::keys {

using error::CryptoError;
using error::CryptoResult;
using error::CryptoStatus;

inline constexpr size_t kKeyBytes = 32;

// Fills the buffer from getrandom(2); partial reads are accumulated, EINTR is retried.
CryptoStatus fill_random(uint8_t* out, size_t n) noexcept;
inline CryptoStatus fill_random(std::span<uint8_t> out) noexcept { return fill_random(out.data(), out.size()); }

// libsodium must be initialised before its first use; cheap after the first call.
void ensure_sodium();

// A slot of kKeyBytes zero bytes in pages that a core dump leaves out
// (MADV_DONTDUMP); the release wipes it. Never null.
uint8_t* take_key_slot() noexcept;
void release_key_slot(uint8_t* slot) noexcept;

// A move-only 32-byte key, held in a slot of its own. Moves copy then wipe the
// source; copies are explicit (clone).
template <typename Tag>
class Key32 {
 public:
  Key32() noexcept : bytes_(take_key_slot()) {}
  explicit Key32(const uint8_t* p) noexcept : Key32() {
    for (size_t i = 0; i < kKeyBytes; ++i) bytes_[i] = p[i];
  }
  explicit Key32(std::span<const uint8_t, kKeyBytes> s) noexcept : Key32(s.data()) {}
  ~Key32() { release_key_slot(bytes_); }

  Key32(Key32&& o) noexcept : Key32(o.bytes_) { wipe(o.bytes_, kKeyBytes); }
  Key32& operator=(Key32&& o) noexcept {
    if (this != &o) {
      for (size_t i = 0; i < kKeyBytes; ++i) bytes_[i] = o.bytes_[i];
      wipe(o.bytes_, kKeyBytes);
    }
    return *this;
  }
  Key32(const Key32&) = delete;
  Key32& operator=(const Key32&) = delete;
  Key32 clone() const noexcept { return Key32(bytes_); }

  const uint8_t* data() const noexcept { return bytes_; }
  uint8_t* data() noexcept { return bytes_; }
  std::span<const uint8_t, kKeyBytes> bytes() const noexcept {
    return std::span<const uint8_t, kKeyBytes>(bytes_, kKeyBytes);
  }
  static constexpr size_t size() noexcept { return kKeyBytes; }

  friend bool operator==(const Key32& a, const Key32& b) noexcept { return equal_ct(a.data(), b.data(), kKeyBytes); }

  // 32 fresh random bytes; the temporary is wiped.
  static CryptoResult<Key32> generate() noexcept {
    std::array<uint8_t, kKeyBytes> tmp;
    auto st = fill_random(tmp.data(), tmp.size());
    if (!st) {
      wipe(tmp.data(), tmp.size());
      return st.error();
    }
    Key32 k(tmp.data());
    wipe(tmp.data(), tmp.size());
    return k;
  }

 private:
  uint8_t* bytes_;
};

struct SymKeyTag;
struct AukTag;
struct AkTag;
using SymKey = Key32<SymKeyTag>;
using Auk = Key32<AukTag>;
using Ak = Key32<AkTag>;

using PublicKey = std::array<uint8_t, kKeyBytes>;

class Ed25519Secret : public Key32<struct Ed25519Tag> {
 public:
  using Base = Key32<struct Ed25519Tag>;
  using Base::Base;
  Ed25519Secret(Base&& b) noexcept : Base(std::move(b)) {}
  Ed25519Secret clone() const noexcept { return Ed25519Secret(data()); }
  static CryptoResult<Ed25519Secret> generate() noexcept;
  // RFC 8032 public key of the seed.
  PublicKey public_key() const;
};

class X25519Secret : public Key32<struct X25519Tag> {
 public:
  using Base = Key32<struct X25519Tag>;
  using Base::Base;
  X25519Secret clone() const noexcept { return X25519Secret(data()); }
  // Random bytes, clamped as RFC 7748 prescribes.
  static CryptoResult<X25519Secret> generate() noexcept;
  // The scalar times the base point u = 9.
  PublicKey public_key() const;
};

// (Auk, Ak) as derive_unlock returns them; both wipe on release.
struct UnlockKeys {
  Auk auk;
  Ak ak;
};

// Two lower-case hex digits per byte, no separators.
std::string hex(std::span<const uint8_t> bytes);

}  // namespace vault_core::keys
