#include "crypto/kdf.h"

#include <argon2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "crypto/crypto.h"
#include "sys/cpus.h"
#include "text/unicode.h"

namespace vault_core::crypto {

using keys::wipe;

namespace {

constexpr uint32_t kMaxLanes = 16777215;

// libargon2 gives its callbacks no context, and it allocates and frees on the
// calling thread, so the live block is tracked per thread. That lets the caller
// wipe and free a block that the library's own error paths would leak.
struct ArgonBlock {
  uint8_t* p = nullptr;
  size_t n = 0;
};
thread_local ArgonBlock t_block;

int argon_allocate(uint8_t** memory, size_t bytes) {
  *memory = static_cast<uint8_t*>(std::malloc(bytes));
  if (*memory == nullptr) return ARGON2_MEMORY_ALLOCATION_ERROR;
  t_block = {*memory, bytes};
  return ARGON2_OK;
}

// libargon2 clears the blocks itself before it frees them; a second full pass
// would cost several milliseconds per unlock. Sampled words tell whether that
// happened (live Argon2 memory is random, so a block that was not cleared shows
// non-zero samples); otherwise, as on the library's error paths, wipe it here.
bool looks_cleared(const uint8_t* memory, size_t bytes) {
  constexpr size_t kSamples = 4096;
  const size_t words = bytes / sizeof(uint64_t);
  if (words < kSamples) return false;
  const size_t step = words / kSamples;
  uint64_t acc = 0;
  for (size_t i = 0; i < kSamples; ++i) {
    uint64_t w;
    std::memcpy(&w, memory + i * step * sizeof(uint64_t), sizeof w);
    acc |= w;
  }
  return acc == 0;
}

void argon_free(uint8_t* memory, size_t bytes) {
  if (memory == nullptr) return;
  if (!looks_cleared(memory, bytes)) wipe(memory, bytes);
  std::free(memory);
  if (t_block.p == memory) t_block = {};
}

void release_leftover_block() {
  if (t_block.p != nullptr) argon_free(t_block.p, t_block.n);
}

std::span<const uint8_t> ascii(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Zeroes a fixed-size intermediate when it goes out of scope, on every path.
template <size_t N>
struct Wiped {
  ~Wiped() { wipe(b.data(), b.size()); }
  std::array<uint8_t, N> b{};
};

}  // namespace

CryptoStatus check_cost(const KdfParams& c) noexcept {
  if (c.t < 1 || c.m_kib < 8 || c.p < 1 || c.p > kMaxLanes) return CryptoError::InvalidInput;
  if (static_cast<uint64_t>(c.m_kib) < 8ULL * c.p) return CryptoError::InvalidInput;
  return {};
}

CryptoStatus argon2id_raw(std::span<const uint8_t> password, std::span<const uint8_t> salt, uint32_t m_kib, uint32_t t,
                          uint32_t p, std::span<uint8_t> out, std::span<const uint8_t> secret,
                          std::span<const uint8_t> ad) {
  QV_TRY(check_cost(KdfParams{m_kib, t, p}));
  constexpr size_t kMax32 = std::numeric_limits<uint32_t>::max();
  if (password.size() > kMax32 || salt.size() > kMax32 || secret.size() > kMax32 || ad.size() > kMax32 ||
      out.size() > kMax32)
    return CryptoError::KdfFailed;

  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<uint32_t>(out.size());
  // libargon2 only reads these inputs; it writes to them only under the CLEAR flags, which stay off.
  ctx.pwd = const_cast<uint8_t*>(password.data());
  ctx.pwdlen = static_cast<uint32_t>(password.size());
  ctx.salt = const_cast<uint8_t*>(salt.data());
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  ctx.secret = const_cast<uint8_t*>(secret.data());
  ctx.secretlen = static_cast<uint32_t>(secret.size());
  ctx.ad = const_cast<uint8_t*>(ad.data());
  ctx.adlen = static_cast<uint32_t>(ad.size());
  ctx.t_cost = t;
  ctx.m_cost = m_kib;
  ctx.lanes = p;
  // Bounded by the CPUs so a stored cost cannot ask for thousands of threads.
  ctx.threads = std::max<uint32_t>(1, std::min(p, static_cast<uint32_t>(sys::available_cpus())));
  ctx.version = ARGON2_VERSION_13;
  ctx.allocate_cbk = argon_allocate;
  ctx.free_cbk = argon_free;
  ctx.flags = ARGON2_DEFAULT_FLAGS;

  t_block = {};
  int rc = argon2_ctx(&ctx, Argon2_id);
  release_leftover_block();
  if (rc != ARGON2_OK) {
    wipe(out.data(), out.size());
    return CryptoError::KdfFailed;
  }
  return {};
}

CryptoResult<keys::UnlockKeys> derive_unlock(std::string_view password, std::span<const uint8_t, 16> secret_key,
                                             const std::array<uint8_t, 16>& account_id, const KdfParams& cost) {
  try {
    std::optional<keys::SecretBytes> normalised = text::nfkd(password);
    if (!normalised) return CryptoError::KdfFailed;

    uint8_t salt_input[9 + 16];
    std::copy_n("QVv1-salt", 9, salt_input);
    std::copy(account_id.begin(), account_id.end(), salt_input + 9);
    std::array<uint8_t, 32> salt = sha256(salt_input);

    QV_TRY(check_cost(cost));

    Wiped<32> stretched;
    QV_TRY(argon2id_raw(normalised->span(), salt, cost.m_kib, cost.t, cost.p, stretched.b));
    normalised->clear();

    Wiped<32> sk_part;
    QV_TRY(hkdf_sha256(secret_key, account_id, ascii("QVv1-secret-key"), sk_part.b));

    Wiped<32> mixed;
    for (size_t i = 0; i < 32; ++i) mixed.b[i] = stretched.b[i] ^ sk_part.b[i];

    Wiped<32> auk;
    Wiped<32> ak;
    QV_TRY(hkdf_sha256(mixed.b, std::nullopt, ascii("QVv1-auk"), auk.b));
    QV_TRY(hkdf_sha256(mixed.b, std::nullopt, ascii("QVv1-auth"), ak.b));
    return keys::UnlockKeys{keys::Auk(auk.b), keys::Ak(ak.b)};
  } catch (const std::bad_alloc&) {
    return CryptoError::KdfFailed;
  }
}

CryptoResult<std::array<uint8_t, 32>> auth_verifier(std::span<const uint8_t> ak, std::span<const uint8_t> salt) {
  std::array<uint8_t, 32> v{};
  auto st = argon2id_raw(ak, salt, 64, 2, 1, v);
  // A fixed cost cannot be out of range, so every failure here is the function's own.
  if (!st) return CryptoError::KdfFailed;
  return v;
}

}  // namespace vault_core::crypto
