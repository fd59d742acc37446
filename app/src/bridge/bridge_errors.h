// How a core call fails on the UI side. CoreError carries the core's own text
// unchanged (what screens show); the others say what went wrong with the
// reply itself.
#pragma once

#include <string>

#include "engine/errors.h"

namespace zenquil::bridge {

// An Error reply: what() is the core's text itself.
class CoreError : public engine::Error {
 public:
  using engine::Error::Error;
};

// A Fault reply: "core fault: <message>".
class CoreFault : public engine::Error {
 public:
  explicit CoreFault(const std::string& message) : engine::Error("core fault: " + message), message_(message) {}
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// A reply that breaks the format: truncated, a bad count, text that is not UTF-8.
class FormatError : public engine::Error {
 public:
  using engine::Error::Error;
};

// A reply the protocol does not allow here: end of stream, an unsupported
// action, an error reply for an operation without an error decoder.
class ProtocolError : public engine::Error {
 public:
  using engine::Error::Error;
};

}  // namespace zenquil::bridge
