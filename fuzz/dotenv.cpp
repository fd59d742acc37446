// The folder import's .env grammar over any UTF-8 text: a parse error names a
// line of the text, and every key read is a non-empty name.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "import/plan.h"
#include "support/bytes.h"
#include "text/unicode.h"

using namespace mordrel::import;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (!vault_core::text::is_valid_utf8(in)) return 0;  // the walk checks this before parsing
  auto r = parse_dotenv(in, "app/.env");
  if (!r) {
    const PlanError err = r.error();
    auto* e = std::get_if<PlanError::DotenvParse>(&err.value);
    if (e == nullptr || e->path != "app/.env" || e->line == 0 ||
        e->line > static_cast<uint64_t>(std::count(in.begin(), in.end(), '\n')) + 1)
      qv_fuzz::fault("a parse error that names no line of the text");
    return 0;
  }
  for (const auto& entry : *r)
    if (entry.key.empty()) qv_fuzz::fault("an empty key");
  return 0;
}
