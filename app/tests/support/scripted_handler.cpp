/*
 * Stands in for the core's call handler: it owns the malloc-style buffers, records each dispatch
 * and posts replies to the main loop. A call takes the oldest scripted reply, or parks its
 * callback for answer(). The free functions build little-endian reply bytes.
 */
#include "support/scripted_handler.h"

#include <cstdlib>
#include <cstring>

#include "engine/async.h"

namespace zenquil::testing {

ScriptedHandler::~ScriptedHandler() = default;

// A length of zero or less still allocates one byte, as calloc may return null for zero.
uint8_t* ScriptedHandler::buffer_new(int32_t length) {
  return static_cast<uint8_t*>(std::calloc(static_cast<size_t>(length > 0 ? length : 1), 1));
}

uint8_t* ScriptedHandler::buffer_resize(uint8_t* buffer, int32_t from, int32_t to) {
  resizes.emplace_back(from, to);
  // Growing from 8 to 16 copies 8 bytes and leaves the other 8 zero; shrinking copies only what
  // fits.
  auto* q = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(to), 1));
  std::memcpy(q, buffer, static_cast<size_t>(from < to ? from : to));
  std::free(buffer);
  return q;
}

void ScriptedHandler::call(int32_t op, uint8_t* buffer, int32_t buffer_len, int32_t data_len, OnReply on_reply) {
  // The bytes are copied first because the handler takes ownership of the buffer and frees it
  // next.
  calls.push_back({op, buffer_len, data_len, std::vector<uint8_t>(buffer, buffer + data_len)});
  std::free(buffer);
  if (replies_.empty()) {
    waiting_.push_back(std::move(on_reply));
    return;
  }
  auto bytes = std::move(replies_.front());
  replies_.pop_front();
  engine::post_to_ui([on_reply = std::move(on_reply), bytes = std::move(bytes)] { on_reply(bytes); });
}

void ScriptedHandler::answer(size_t n, std::vector<uint8_t> bytes) {
  // The emptied slot stays in waiting_, so later indexes don't shift; at() throws for an n never
  // dispatched.
  OnReply r = std::move(waiting_.at(n));
  engine::post_to_ui([r = std::move(r), bytes = std::move(bytes)] { r(bytes); });
}

std::vector<uint8_t> le32(int32_t v) {
  auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}

std::vector<uint8_t> textBytes(std::string_view s) {
  auto out = le32(static_cast<int32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

std::vector<uint8_t> reply(uint8_t action, std::initializer_list<std::vector<uint8_t>> parts) {
  // Braces make one element holding action; parentheses would make action zero bytes.
  std::vector<uint8_t> out{action};
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace zenquil::testing
