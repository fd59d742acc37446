// The JSON helpers every module of the SDK shares: bounded parsing of outside
// documents, member reads without copies, writing that survives bad UTF-8, and
// the text and integer forms of a value.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel {

using Json = nlohmann::ordered_json;  // wire key order is part of the format
using Text = std::optional<std::string>;

// The deepest nesting a document from outside (an ingest reply, a stored
// value) may have; the library's copy and dump recurse once per level.
inline constexpr int kMaxJsonDepth = 64;
// Parses such a document without building anything nested deeper:
// discarded for text that is not JSON or nests deeper.
Json parseJson(std::string_view text);
struct JsonTooDeep : std::runtime_error {
  JsonTooDeep() : std::runtime_error("the document nests deeper than 64 levels") {}
};
// The same, throwing: the parser's error for text that is not JSON, JsonTooDeep for a deeper document.
Json parseJsonOrThrow(std::string_view text);
// A member of an object without copying it; null when absent or not an object.
const Json& memberOf(const Json& object, std::string_view key);

// Compact JSON with invalid UTF-8 replaced, so one bad string never makes a
// batch or a stored value unwritable.
std::string dumpJson(const Json& value);
// The "text form" of a value: strings as themselves, numbers and booleans as
// their JSON text, maps and lists as compact JSON.
std::string textForm(const Json& value);
Text textMember(const Json& object, std::string_view key);  // a non-empty text member
bool isSpace(char c);                                       // the C locale's white space
std::string trim(std::string_view text);
bool isBlank(std::string_view text);
// Saturating conversion of a JSON number (or a text holding an integer).
std::optional<long long> intMember(const Json& value);
long long saturate(double value);

}  // namespace quorvel
