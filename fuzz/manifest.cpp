// The checksum manifest reader: every path it accepts names something strictly
// below the root (no empty, "." or ".." segment, no leading slash).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "import/manifest.h"
#include "support/bytes.h"

using namespace mordrel::import;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = parse_manifest({reinterpret_cast<const char*>(data), size});
  if (!r) return 0;
  for (const auto& [path, digest] : *r) {
    if (path.empty()) qv_fuzz::fault("an empty path");
    size_t start = 0;
    while (start <= path.size()) {
      size_t slash = std::min(path.find('/', start), path.size());
      std::string_view seg = std::string_view(path).substr(start, slash - start);
      if (seg.empty() || seg == "." || seg == "..") qv_fuzz::fault("a path that leaves the root or is not normal");
      start = slash + 1;
    }
  }
  return 0;
}
