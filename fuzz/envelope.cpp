// The sealed-envelope reader: parse, write back, and open under the fixed key
// (the seeds are sealed under it, so the fuzzer starts past the AEAD check).
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/crypto.h"
#include "support/bytes.h"
#include "support/fixed.h"

using namespace vault_core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  auto env = crypto::Envelope::parse(in);
  if (!env) return 0;
  const std::vector<uint8_t> back = env->to_bytes();
  if (!std::equal(back.begin(), back.end(), in.begin(), in.end())) qv_fuzz::fault("envelope does not write back");
  static const auto key = qv_fuzz::key32<keys::SymKey>(1);
  static const aad::Aad aad = qv_fuzz::envelope_aad();
  auto plain = crypto::open(key.bytes(), aad, *env);
  if (plain && plain->size() + crypto::kTagBytes != env->ciphertext.size())
    qv_fuzz::fault("opened plaintext has the wrong length");
  return 0;
}
