// Cost of one DPoP proof (fresh jti, claims, Ed25519 signature) as every server request makes it.
#include <benchmark/benchmark.h>

#include <array>

#include "api/http_client.h"
#include "keys/keys.h"

using namespace vault_core;

static void BM_DpopProof(benchmark::State& state) {
  std::array<uint8_t, 32> seed{};
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i * 7 + 1);
  keys::Ed25519Secret key(seed.data());
  const keys::PublicKey pub = key.public_key();
  const keys::SecretText token("eyJhY2Nlc3MiOiJ0b2tlbiJ9.a-typical-access-token-of-some-length");
  for (auto _ : state) {
    auto proof =
        api::dpop(key, pub, "GET", "/v1/sync/changes?container=0190a000-0000-7000-8000-000000000001&after=0&limit=500",
                  &token, 1712345678);
    if (!proof) {
      state.SkipWithError("dpop failed");
      break;
    }
    benchmark::DoNotOptimize(proof->data());
  }
}
BENCHMARK(BM_DpopProof)->Unit(benchmark::kMicrosecond);
