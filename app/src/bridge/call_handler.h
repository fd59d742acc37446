// The bridge runtime's call handler: how the bridge client sends one operation
// to the core and receives its one reply. CoreLibApiImpl sends through one;
// tests substitute their own.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace zenquil::bridge {

class CallHandler {
 public:
  using OnReply = std::function<void(std::span<const uint8_t> reply)>;
  virtual ~CallHandler() = default;

  // An argument buffer from the core (core_buffer_new / core_buffer_resize).
  virtual uint8_t* buffer_new(int32_t length) = 0;
  virtual uint8_t* buffer_resize(uint8_t* buffer, int32_t from_length, int32_t to_length) = 0;

  // Hands the buffer to core_dispatcher_primary with a fresh one-shot port;
  // the buffer then belongs to the core and is never touched again. on_reply
  // runs once on the UI thread from the main loop (never inside this call)
  // with the reply's bytes, valid only during on_reply; the reply's finaliser
  // runs right after it. Fails (throws) when an export is missing.
  virtual void call(int32_t op, uint8_t* buffer, int32_t buffer_len, int32_t data_len, OnReply on_reply) = 0;
};

}  // namespace zenquil::bridge
