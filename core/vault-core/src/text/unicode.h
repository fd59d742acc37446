// Unicode helpers with fixed, locale-independent behaviour: the White_Space
// property, UTF-8 validation, NFKD (into wipeable buffers) and the default full
// lower-case mapping with Final_Sigma.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "keys/secure.h"

namespace vault_core::text {

// The 25 code points of the White_Space property.
bool is_white_space(char32_t c);

// Decodes one UTF-8 scalar at s[i]; returns its length or 0 for an invalid sequence.
size_t decode_utf8(std::string_view s, size_t i, char32_t& out);
bool is_valid_utf8(std::string_view s);
// Writes one scalar value as UTF-8 into out (room for 4 bytes); returns the length.
size_t encode_utf8(char32_t cp, char* out);

// Removes White_Space code points from both ends, or from one (invalid UTF-8
// is left as it is).
std::string_view trim_white_space(std::string_view s);
std::string_view trim_white_space_start(std::string_view s);
std::string_view trim_white_space_end(std::string_view s);

// NFKD of valid UTF-8; every intermediate buffer is wiped. nullopt on invalid input.
std::optional<keys::SecretBytes> nfkd(std::string_view s);

// Default full lower-case mapping (SpecialCasing's unconditional rules, Final_Sigma), no folding.
std::string to_lower(std::string_view s);

// Appends s as a JSON string with minimal escaping: \" \\ \b \t \n \f \r, \u00xx
// (lower-case hex) for other controls, everything else as its bytes.
template <typename Out>
void append_json_string(Out& out, std::string_view s) {
  static constexpr char digits[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out.push_back('\\');
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        out.push_back('\\');
        break;
      case '\b':
        out.push_back('\\');
        out.push_back('b');
        break;
      case '\t':
        out.push_back('\\');
        out.push_back('t');
        break;
      case '\n':
        out.push_back('\\');
        out.push_back('n');
        break;
      case '\f':
        out.push_back('\\');
        out.push_back('f');
        break;
      case '\r':
        out.push_back('\\');
        out.push_back('r');
        break;
      default:
        if (c < 0x20) {
          for (char e : {'\\', 'u', '0', '0'}) out.push_back(e);
          out.push_back(digits[c >> 4]);
          out.push_back(digits[c & 0x0F]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace vault_core::text
