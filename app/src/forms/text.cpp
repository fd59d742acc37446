#include "forms/text.h"

#include <cstdint>

namespace zenquil {
namespace {

// Decodes one code point at s[i]; a malformed byte decodes as itself with length 1.
char32_t decode(std::string_view s, size_t i, size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0 && cont(1)) {
    len = 2;
    return ((b0 & 0x1F) << 6) | (s[i + 1] & 0x3F);
  }
  if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    len = 3;
    return ((b0 & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
  }
  if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    len = 4;
    return ((b0 & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
  }
  len = 1;
  return b0;
}

// Unicode White_Space (PropList.txt) plus the byte-order mark.
bool trimmable(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

size_t utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (size_t i = 0, len = 0; i < utf8.size(); i += len) units += decode(utf8, i, len) >= 0x10000 ? 2 : 1;
  return units;
}

std::string_view trimUnicode(std::string_view utf8) {
  size_t begin = 0;
  while (begin < utf8.size()) {
    size_t len = 0;
    if (!trimmable(decode(utf8, begin, len))) break;
    begin += len;
  }
  size_t end = utf8.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    size_t len = 0;
    const char32_t c = decode(utf8, start, len);
    if (start + len != end || !trimmable(c)) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

}  // namespace zenquil
