// Reading and writing the JSON bodies of the server client: member look-ups that
// tolerate any shape, counters, a compact writer into a wiping buffer, and wiping
// of secret members once a body has been used. Private to the api module.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <span>
#include <vector>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/error.h"
#include "keys/secure.h"

namespace vault_core::api::wire {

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

// Compact JSON with object members in byte order of their keys (nlohmann keeps
// objects sorted that way), written straight into `out` so that no unwiped copy
// of a secret member is left behind. False for text that is not valid UTF-8 or
// a value JSON cannot hold.
bool write_json(const nlohmann::json& v, keys::SecretBytes& out);

// Overwrites the text of `key` in place (when it is a text) and empties it.
void wipe_member(nlohmann::json& v, std::string_view key);

// Sets obj[key] to `value` in a text too long for the small-string buffer, so
// that wipe_member reaches every byte and no copy stays behind in a temporary.
void put_secret(nlohmann::json& obj, const char* key, std::string_view value);
// As put_secret, with the standard base64 of `bytes`.
void put_secret_b64(nlohmann::json& obj, const char* key, std::span<const uint8_t> bytes);

// Wipes the named members of a request body when it goes out of scope, on
// every path, an exception included.
class WipeOnExit {
 public:
  WipeOnExit(nlohmann::json& body, std::initializer_list<const char*> keys) : body_(body), keys_(keys) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() {
    for (const char* k : keys_) wipe_member(body_, k);
  }

 private:
  nlohmann::json& body_;
  std::vector<const char*> keys_;
};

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

}  // namespace vault_core::api::wire
