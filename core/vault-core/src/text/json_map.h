// Flat JSON objects whose values are all strings: a compact writer with members
// in byte order of their keys, and a strict reader. Maps that carry secret
// values are written and read through wiping buffers only, so no copy of a
// secret is left in an ordinary string.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "keys/secure.h"
#include "text/unicode.h"

namespace vault_core::text {

// std::map's default ordering compares keys as unsigned bytes, which is the
// member order the writer needs.
using Overview = std::map<std::string, std::string>;
using SecretTextMap = std::map<std::string, keys::SecretText>;
using SecretBytesMap = std::map<std::string, keys::SecretBytes>;

inline std::string_view map_value_view(const std::string& s) { return s; }
inline std::string_view map_value_view(const keys::SecretText& s) { return s.view(); }

// The object encode_map writes, into any sink append_json_string takes (callers
// that size their buffer first write through this too).
template <typename Out, typename Map>
void write_json_map(Out& out, const Map& m) {
  out.push_back('{');
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, k);
    out.push_back(':');
    append_json_string(out, map_value_view(v));
  }
  out.push_back('}');
}

// Compact JSON ({} for an empty map), strings escaped as append_json_string does.
std::string encode_map(const Overview& m);
// The same bytes in one wiping buffer of exactly the right size.
keys::SecretBytes encode_map(const SecretTextMap& m);

// Length of encode_map's output, computed without building it.
size_t encoded_map_size(const Overview& m);
size_t encoded_map_size(const SecretTextMap& m);

// RFC 8259 text holding one object whose values are all strings, optionally
// surrounded by white space. Escapes (\uXXXX with surrogate pairs) are decoded;
// lone surrogates, invalid UTF-8 and raw control characters are refused; a later
// duplicate key replaces an earlier one. nullopt for anything else.
std::optional<Overview> decode_map(std::string_view json);
// As decode_map, with every value decoded straight into a wiping buffer (its
// bytes are always valid UTF-8).
std::optional<SecretBytesMap> decode_secret_map(std::string_view json);

}  // namespace vault_core::text
