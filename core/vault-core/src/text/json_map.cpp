#include "text/json_map.h"

#include <cassert>
#include <cstdint>

#include "text/json_lex.h"
#include "text/unicode.h"

namespace vault_core::text {

namespace {

// Sink for append_json_string over a buffer sized by size_of, so the output
// goes straight into its final storage; bounded, so a size mismatch can never
// write past it.
struct Writer {
  char* p;
  char* end;
  void push_back(char c) {
    if (p != end) *p++ = c;
  }
};

// Bytes append_json_string writes for s, quotes included.
size_t json_string_size(std::string_view s) {
  size_t n = 2;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      n += 2;
    } else {
      n += c < 0x20 ? 6 : 1;
    }
  }
  return n;
}

template <typename Map>
size_t size_of(const Map& m) {
  size_t n = 2 + (m.empty() ? 0 : m.size() - 1);  // braces and commas
  for (const auto& [k, v] : m) n += json_string_size(k) + 1 + json_string_size(map_value_view(v));
  return n;
}

template <typename Value>
std::optional<std::map<std::string, Value>> decode_object(std::string_view json) {
  JsonLexer r(json);
  std::map<std::string, Value> m;
  r.skip_space();
  if (!r.eat('{')) return std::nullopt;
  r.skip_space();
  if (!r.eat('}')) {
    for (;;) {
      std::string key;
      if (!r.string(key)) return std::nullopt;
      r.skip_space();
      if (!r.eat(':')) return std::nullopt;
      r.skip_space();
      Value value;
      if (!r.string(value)) return std::nullopt;
      m.insert_or_assign(std::move(key), std::move(value));
      r.skip_space();
      if (r.eat(',')) {
        r.skip_space();
        continue;
      }
      if (r.eat('}')) break;
      return std::nullopt;
    }
  }
  r.skip_space();
  if (!r.at_end()) return std::nullopt;
  return m;
}

}  // namespace

size_t encoded_map_size(const Overview& m) { return size_of(m); }
size_t encoded_map_size(const SecretTextMap& m) { return size_of(m); }

std::string encode_map(const Overview& m) {
  std::string out(size_of(m), '\0');
  Writer w{out.data(), out.data() + out.size()};
  write_json_map(w, m);
  assert(w.p == w.end);
  return out;
}

keys::SecretBytes encode_map(const SecretTextMap& m) {
  keys::SecretBytes out(size_of(m));
  auto* p = reinterpret_cast<char*>(out.data());
  Writer w{p, p + out.size()};
  write_json_map(w, m);
  assert(w.p == w.end);
  return out;
}

std::optional<Overview> decode_map(std::string_view json) { return decode_object<std::string>(json); }

std::optional<SecretBytesMap> decode_secret_map(std::string_view json) {
  return decode_object<keys::SecretBytes>(json);
}

}  // namespace vault_core::text
