// What the telemetry harnesses share: one fake clock for the process (it also
// serves as the timers), the wall-clock time on it, and a valid test key.
#pragma once

#include <string>
#include <string_view>

#include "integration/client.h"

namespace qv_fuzz {

inline engine::FakeClock& fake_clock() {
  static auto* c = new engine::FakeClock();
  return *c;
}
inline quorvel::TimePoint now() { return fake_clock().system_now(); }
// 2030-01-01, where each input starts.
inline void reset_clock() { fake_clock().set_system(std::chrono::system_clock::from_time_t(1893456000)); }

// A publishable test key of the given cell with a valid checksum.
inline std::string test_key(std::string_view cell = "self") {
  std::string body = "qvl_pk_test_" + std::string(cell) + "_" + std::string(43, 'A');
  return body + quorvel::QuorvelCredential::crc32Base62(body);
}

}  // namespace qv_fuzz
