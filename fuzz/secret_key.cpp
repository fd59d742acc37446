// The Secret Key parser: a parsed key's display code parses back to the same key.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "secret_key/secret_key.h"
#include "support/bytes.h"

using vault_core::secret_key::SecretKey;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto key = SecretKey::parse({reinterpret_cast<const char*>(data), size});
  if (!key) return 0;
  auto code = key->display_code();
  if (code.size() != vault_core::secret_key::kDisplayCodeChars) qv_fuzz::fault("display code of the wrong length");
  auto back = SecretKey::parse(code.view());
  if (!back || !(*back == *key)) qv_fuzz::fault("display code does not parse back");
  return 0;
}
