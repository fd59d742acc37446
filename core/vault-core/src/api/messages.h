// Reading the JSON bodies of the server client: member look-ups that tolerate
// any shape, counters, the depth-limited reply parser, and the guard that turns
// the JSON library's exceptions into an error. Private to the api module; the
// writing side is body_writer.h.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/error.h"

namespace vault_core::api::messages {

// The member of an object, or nullptr when `v` is no object or lacks it.
inline const nlohmann::json* member(const nlohmann::json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// A non-negative JSON integer; a negative number, a fraction, an exponent form,
// a number beyond 64 bits or any other type counts as absent.
inline std::optional<uint64_t> counter(const nlohmann::json* v) {
  if (v == nullptr || !v->is_number_unsigned()) return std::nullopt;
  return v->get<uint64_t>();
}

// The text of a member, or nullptr.
inline const std::string* text(const nlohmann::json* v) {
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// The deepest nesting a reply may have; a deeper one is malformed.
inline constexpr int kMaxReplyDepth = 64;
// Parses a reply without building anything below kMaxReplyDepth; discarded
// (is_discarded) for text that is not JSON or is nested deeper.
nlohmann::json parse_reply_text(std::string_view text);

// Runs a reply reader; an exception from the JSON library becomes Temporary.
template <typename F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception&) {
    return error::VaultError::Temporary;
  }
}

}  // namespace vault_core::api::messages
