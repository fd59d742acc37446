// A JSON document tree for input that may carry secrets: strict RFC 8259,
// every string decoded straight into a wiping buffer (no ordinary-string copy of
// a secret is made while parsing), numbers kept only as far as readers ask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "keys/secure.h"

namespace vault_core::text {

// Nesting deeper than this is refused, so no input can exhaust the stack while
// it is read or released.
inline constexpr size_t kMaxJsonDepth = 512;

// A parsed JSON value. Strings are held in wiping buffers; numbers keep only
// what the readers ask of them: whether they are a non-negative integer that
// fits in 64 bits (no fraction, no exponent), and that integer.
class Json {
 public:
  struct Null {};
  struct Number {
    bool is_unsigned = false;
    uint64_t value = 0;
  };
  using Array = std::vector<Json>;
  // Members in document order, repeats kept; look-ups take the last.
  using Object = std::vector<std::pair<std::string, Json>>;

  Json() = default;
  template <typename T>
  requires(!std::is_same_v<T, Json>) explicit Json(T v) : v_(std::move(v)) {}

  bool is_true() const { return std::holds_alternative<bool>(v_) && std::get<bool>(v_); }
  const keys::SecretText* string() const { return std::get_if<keys::SecretText>(&v_); }
  const Array* array() const { return std::get_if<Array>(&v_); }
  const Object* object() const { return std::get_if<Object>(&v_); }
  // The value of a JSON number that is an unsigned integer, else nullopt.
  std::optional<uint64_t> unsigned_integer() const;

  // The last member named `key`; nullptr when absent or when this is not an object.
  const Json* member(std::string_view key) const;
  // RFC 6901 look-up; nullptr when any step is missing or the pointer is malformed.
  const Json* at_pointer(std::string_view pointer) const;

 private:
  std::variant<Null, bool, Number, keys::SecretText, Array, Object> v_;
};

// Strict RFC 8259: one value with only JSON white space around it, valid UTF-8
// in strings, no lone surrogates; nullopt for anything else.
std::optional<Json> read_json(std::span<const uint8_t> bytes);

}  // namespace vault_core::text
