// Request bodies that carry secrets: a compact JSON writer straight into a
// wiping buffer, secret members set so that every byte can be wiped, and the
// wiping of those members once a body (or a reply) has been used. Private to
// the api module.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "keys/secure.h"

namespace vault_core::api::messages {

// Compact JSON with object members in byte order of their keys (nlohmann keeps
// objects sorted that way), written straight into `out` so that no unwiped copy
// of a secret member is left behind. False for text that is not valid UTF-8 or
// a value JSON cannot hold.
bool write_json(const nlohmann::json& v, keys::SecretBytes& out);
// One JSON string appended to `out`; false for text that is not valid UTF-8.
bool write_json_string(std::string_view s, keys::SecretBytes& out);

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

}  // namespace vault_core::api::messages
