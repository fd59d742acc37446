// A sync report as the bridge sends it: the core counts in 64 bits, the record
// in 32, so each count stops at the largest u32 rather than wrapping.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "wire/table.h"

namespace cobalt_bridge::api {

inline uint32_t saturate_count(uint64_t n) {
  return static_cast<uint32_t>(std::min<uint64_t>(n, std::numeric_limits<uint32_t>::max()));
}

inline wire::SyncCounts sync_counts(uint64_t pushed, uint64_t pulled, uint64_t conflicts, bool offline) {
  return wire::SyncCounts{saturate_count(pushed), saturate_count(pulled), saturate_count(conflicts), offline};
}

}  // namespace cobalt_bridge::api
