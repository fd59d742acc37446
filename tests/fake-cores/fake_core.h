// Stand-ins for libcobalt_bridge.so in the bridge loader's tests, and how the
// tests script them.
//
// A call's argument bytes are its script (little-endian):
//   u8  mode    0: reply from a thread of the fake's own, 1: reply from the
//               calling thread inside core_dispatcher_primary (as the core
//               does for a fault), 2: no reply, 3: reply from a thread to a
//               port nobody opened
//   u32 delay   milliseconds the replying thread waits first
//   u8  times   how many replies to post to the port (2: a second reply)
//   ... reply   the reply's bytes, exactly as posted (any action byte, or none)
// A call with no bytes gets the one-byte Success reply from a thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {

struct fake_core_stats {
  int32_t replies_made;     // reply records handed to the post function
  int32_t finalised;        // finaliser runs, by the host or the fake itself
  int32_t bad_finalise;     // a finaliser run for a record that was not live
  int32_t refused;          // posts the host answered false
  int32_t shutdowns;        // shutdown callback runs
  int32_t threads_running;  // replying threads not yet done
  int32_t host_api_major;   // from core_init_host_api, -1 before
};

// Names of the exports called so far, in the order of their first call,
// separated by ",".
typedef const char* (*fake_core_call_log_fn)(void);
typedef fake_core_stats (*fake_core_read_stats_fn)(void);
}

namespace fake_core {

enum Mode : uint8_t { kFromThread = 0, kInsideDispatcher = 1, kNoReply = 2, kUnknownPort = 3 };

inline std::vector<uint8_t> script(Mode mode, uint32_t delay_ms, uint8_t times, const std::vector<uint8_t>& reply) {
  std::vector<uint8_t> s{mode};
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(delay_ms >> (8 * i)));
  s.push_back(times);
  s.insert(s.end(), reply.begin(), reply.end());
  return s;
}

}  // namespace fake_core
