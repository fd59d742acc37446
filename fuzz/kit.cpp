// The Emergency Kit reader: a parsed kit prints and parses back to itself, and
// matches its own display code.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "emergency_kit/emergency_kit.h"
#include "support/bytes.h"

using vault_core::emergency_kit::EmergencyKit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto kit = EmergencyKit::parse_printable({reinterpret_cast<const char*>(data), size});
  if (!kit) return 0;
  auto back = EmergencyKit::parse_printable(kit->printable().view());
  if (!back || back->account_id != kit->account_id || !(back->secret_key == kit->secret_key))
    qv_fuzz::fault("kit does not print and parse back");
  if (!kit->matches_typed(kit->secret_key.display_code().view())) qv_fuzz::fault("kit refuses its own code");
  return 0;
}
