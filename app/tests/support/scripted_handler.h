// A call handler for bridge tests: it keeps every dispatched buffer and
// answers from a script, from the main loop as the core's posts do.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "bridge/call_handler.h"

namespace zenquil::testing {

class ScriptedHandler final : public bridge::CallHandler {
 public:
  struct Call {
    int32_t op;
    int32_t bufferLen;
    int32_t dataLen;
    std::vector<uint8_t> bytes;  // the first dataLen bytes
  };
  ~ScriptedHandler() override;

  uint8_t* buffer_new(int32_t length) override;
  uint8_t* buffer_resize(uint8_t* buffer, int32_t from_length, int32_t to_length) override;
  void call(int32_t op, uint8_t* buffer, int32_t buffer_len, int32_t data_len, OnReply on_reply) override;

  // The next calls' replies, in order; a call with no scripted reply waits
  // until answer() is called for it.
  void script(std::vector<uint8_t> reply) { replies_.push_back(std::move(reply)); }
  // Answers the n-th waiting call (in dispatch order) from the main loop.
  void answer(size_t n, std::vector<uint8_t> reply);

  std::vector<Call> calls;
  std::vector<std::pair<int32_t, int32_t>> resizes;  // from, to

 private:
  std::deque<std::vector<uint8_t>> replies_;
  std::vector<OnReply> waiting_;
};

// Reply builders.
std::vector<uint8_t> le32(int32_t v);
std::vector<uint8_t> textBytes(std::string_view s);
std::vector<uint8_t> reply(uint8_t action, std::initializer_list<std::vector<uint8_t>> parts = {});

}  // namespace zenquil::testing
