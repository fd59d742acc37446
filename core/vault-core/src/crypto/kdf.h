// Key derivation: the master password and the Secret Key become the account's
// unlock key (Auk) and authentication key (Ak) through Argon2id and HKDF-SHA256;
// the server-side verifier of the Ak uses Argon2id too. Every intermediate,
// the Argon2 memory included, is wiped before it is released.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "error/error.h"
#include "keys/keys.h"

namespace vault_core::crypto {

using error::CryptoError;
using error::CryptoResult;
using error::CryptoStatus;

// The Argon2id cost of an account.
struct KdfParams {
  uint32_t m_kib;  // memory in KiB
  uint32_t t;      // passes
  uint32_t p;      // lanes
};

// RFC 9106 limits: t >= 1, m_kib >= 8, 1 <= p <= 16777215, m_kib >= 8p; InvalidInput otherwise.
[[nodiscard]] CryptoStatus check_cost(const KdfParams& cost) noexcept;

// Argon2id v0x13 into `out` (4 bytes or more). Lanes run on min(p, available CPUs)
// threads; the result does not depend on the thread count. InvalidInput for a cost
// out of range, KdfFailed for any other failure. `secret` and `ad` are RFC 9106's
// optional inputs; the vault itself never sets them.
[[nodiscard]] CryptoStatus argon2id_raw(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                                        uint32_t m_kib, uint32_t t, uint32_t p, std::span<uint8_t> out,
                                        std::span<const uint8_t> secret = {}, std::span<const uint8_t> ad = {});

// (Auk, Ak) from the password (NFKD-normalised), the 16-byte Secret Key and the account id.
// InvalidInput for a cost out of range; KdfFailed when Argon2id or HKDF fails or the
// password is not valid UTF-8.
[[nodiscard]] CryptoResult<keys::UnlockKeys> derive_unlock(std::string_view password,
                                                           std::span<const uint8_t, 16> secret_key,
                                                           const std::array<uint8_t, 16>& account_id,
                                                           const KdfParams& cost);

// The verifier the server keeps of an Ak: Argon2id, 64 KiB, 2 passes, 1 lane, 32 bytes.
[[nodiscard]] CryptoResult<std::array<uint8_t, 32>> auth_verifier(std::span<const uint8_t> ak,
                                                                  std::span<const uint8_t> salt);

}  // namespace vault_core::crypto
