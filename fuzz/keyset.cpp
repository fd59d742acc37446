// The keyset blob reader: whatever decodes must encode to the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "keyset/keyset.h"
#include "support/bytes.h"

using namespace vault_core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  auto parts = keyset::decode_keyset(in);
  if (!parts) return 0;
  auto back = keyset::encode_keyset(*parts);
  if (!back || !std::equal(back->begin(), back->end(), in.begin(), in.end()))
    qv_fuzz::fault("keyset does not encode back");
  return 0;
}
