// The .env grammar: KEY=value lines, optional "export", single- or double-quoted
// values, comments; one line per value and no expansion.
#include <set>

#include "import/manifest.h"
#include "import/plan.h"
#include "text/unicode.h"

namespace mordrel::import {

using vault_core::keys::SecretBytes;

namespace {

// Length of the White_Space scalar at s[i], or 0.
size_t white_at(std::string_view s, size_t i) {
  char32_t c;
  size_t n = vault_core::text::decode_utf8(s, i, c);
  return n != 0 && vault_core::text::is_white_space(c) ? n : 0;
}

bool ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool valid_key(std::string_view k) {
  if (k.empty()) return false;
  auto first = static_cast<unsigned char>(k[0]);
  if (!ascii_letter(first) && first != '_') return false;
  for (char ch : k.substr(1)) {
    auto c = static_cast<unsigned char>(ch);
    if (!ascii_letter(c) && !ascii_digit(c) && c != '_') return false;
  }
  return true;
}

SecretBytes bytes_of(std::string_view s) { return SecretBytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// After a closing quote only white space or a comment may follow.
bool only_comment(std::string_view tail) {
  tail = vault_core::text::trim_white_space(tail);
  return tail.empty() || tail[0] == '#';
}

// The value of one line's rest (after "=" and its leading white space); false on a syntax error.
bool parse_value(std::string_view rest, SecretBytes& value) {
  if (!rest.empty() && rest[0] == '"') {
    value.reserve(rest.size());
    for (size_t i = 1; i < rest.size(); ++i) {
      char c = rest[i];
      if (c == '"') return only_comment(rest.substr(i + 1));
      if (c == '\\') {
        if (++i == rest.size()) return false;
        switch (rest[i]) {
          case 'n': c = '\n'; break;
          case 'r': c = '\r'; break;
          case 't': c = '\t'; break;
          default: c = rest[i];  // \" \\ and every other byte stand for themselves
        }
      }
      value.push_back(static_cast<uint8_t>(c));
    }
    return false;
  }
  if (!rest.empty() && rest[0] == '\'') {
    size_t close = rest.find('\'', 1);
    if (close == std::string_view::npos) return false;
    value = bytes_of(rest.substr(1, close - 1));
    return only_comment(rest.substr(close + 1));
  }
  size_t cut = rest.find(" #");
  value = bytes_of(vault_core::text::trim_white_space_end(rest.substr(0, cut)));
  return true;
}

}  // namespace

PlanResult<std::vector<DotenvEntry>> parse_dotenv(std::string_view text, std::string_view rel) {
  std::vector<DotenvEntry> entries;
  std::set<std::string_view> seen;
  uint64_t number = 0;
  for (std::string_view line : split_lines(text)) {
    ++number;
    auto error = [&]() -> PlanError { return PlanError::DotenvParse{std::string(rel), number}; };
    line = vault_core::text::trim_white_space(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.substr(0, 6) == "export" && line.size() > 6 && white_at(line, 6) != 0)
      line = vault_core::text::trim_white_space_start(line.substr(6));
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return error();
    std::string_view key = vault_core::text::trim_white_space(line.substr(0, eq));
    if (!valid_key(key)) return error();
    if (!seen.insert(key).second) return error();
    DotenvEntry entry{std::string(key), SecretBytes()};
    if (!parse_value(vault_core::text::trim_white_space_start(line.substr(eq + 1)), entry.value)) return error();
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<std::string> normalise_env_key(std::string_view rel) {
  std::string name;
  bool replaced = false;
  // Byte by byte: every byte of a non-ASCII character is a replaced one, and a
  // run of them gives one "_", exactly as the character-wise rule does.
  for (char ch : rel) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 'a' && c <= 'z') {
      name.push_back(static_cast<char>(c - 'a' + 'A'));
      replaced = false;
    } else if ((c >= 'A' && c <= 'Z') || ascii_digit(c)) {
      name.push_back(ch);
      replaced = false;
    } else if (!replaced) {
      name.push_back('_');
      replaced = true;
    }
  }
  size_t b = name.find_first_not_of('_');
  if (b == std::string::npos) return std::nullopt;
  size_t e = name.find_last_not_of('_');
  name = name.substr(b, e - b + 1);
  if (ascii_digit(static_cast<unsigned char>(name[0]))) name.insert(name.begin(), '_');
  return name;
}

}  // namespace mordrel::import
