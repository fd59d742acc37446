// parse_import for one format (QV_FUZZ_FORMAT); what is read is written as this
// system's export and must read back as the same items.
#include <cstddef>
#include <cstdint>
#include <span>

#include "exchange/files.h"
#include "support/bytes.h"

using namespace vault_core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto items = exchange::parse_import(QV_FUZZ_FORMAT, {data, size});
  if (!items) return 0;
  auto doc = exchange::encode_vault_json(*items);
  if (!doc) return 0;  // a text that is not UTF-8 cannot be exported; the reader said so
  auto back = exchange::parse_import("vault", doc->span());
  if (!back || back->size() != items->size()) qv_fuzz::fault("export does not read back");
  for (size_t i = 0; i < items->size(); ++i) {
    const auto& a = (*items)[i];
    const auto& b = (*back)[i];
    if (a.type_id != b.type_id || a.overview != b.overview || a.secrets != b.secrets)
      qv_fuzz::fault("export reads back as other items");
  }
  return 0;
}
