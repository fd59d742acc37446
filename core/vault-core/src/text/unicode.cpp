#include "text/unicode.h"

#include <unicode/ucasemap.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <limits>
#include <memory>

namespace vault_core::text {

bool is_white_space(char32_t c) {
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
    case 0x2000:
    case 0x2001:
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2008:
    case 0x2009:
    case 0x200A:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return false;
  }
}

size_t decode_utf8(std::string_view s, size_t i, char32_t& out) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = at(i);
  size_t len;
  char32_t cp;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = at(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are invalid.
  if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  out = cp;
  return len;
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    size_t n = decode_utf8(s, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

size_t encode_utf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

std::string_view trim_white_space_start(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    char32_t c;
    size_t n = decode_utf8(s, b, c);
    if (n == 0 || !is_white_space(c)) break;
    b += n;
  }
  return s.substr(b);
}

std::string_view trim_white_space_end(std::string_view s) {
  size_t e = s.size();
  while (e > 0) {
    // Step back to the start of the last scalar (at most three continuation bytes).
    size_t k = e - 1;
    while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && e - k < 4) --k;
    char32_t c;
    size_t n = decode_utf8(s, k, c);
    if (n == 0 || k + n != e || !is_white_space(c)) break;
    e = k;
  }
  return s.substr(0, e);
}

std::string_view trim_white_space(std::string_view s) { return trim_white_space_end(trim_white_space_start(s)); }

std::optional<keys::SecretBytes> nfkd(std::string_view s) {
  if (!is_valid_utf8(s)) return std::nullopt;
  if (s.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 4)) return std::nullopt;
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* norm = unorm2_getNFKDInstance(&err);
  if (U_FAILURE(err)) return std::nullopt;

  // UTF-16 working copies live in SecretBytes so they are wiped too.
  auto as_uchar = [](keys::SecretBytes& b) { return reinterpret_cast<UChar*>(b.data()); };
  int32_t len16 = 0;
  keys::SecretBytes src((s.size() + 1) * sizeof(UChar));
  u_strFromUTF8(as_uchar(src), static_cast<int32_t>(s.size() + 1), &len16, s.data(), static_cast<int32_t>(s.size()),
                &err);
  if (U_FAILURE(err)) return std::nullopt;

  // NFKD expands a code unit to at most 18; grow on demand rather than guess.
  int32_t cap = len16 * 3 + 16;
  keys::SecretBytes dst;
  int32_t out_len = 0;
  for (;;) {
    dst = keys::SecretBytes(static_cast<size_t>(cap) * sizeof(UChar));
    err = U_ZERO_ERROR;
    out_len = unorm2_normalize(norm, as_uchar(src), len16, as_uchar(dst), cap, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      cap = out_len + 1;
      continue;
    }
    if (U_FAILURE(err)) return std::nullopt;
    break;
  }

  keys::SecretBytes utf8(static_cast<size_t>(out_len) * 3 + 1);
  int32_t len8 = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(reinterpret_cast<char*>(utf8.data()), static_cast<int32_t>(utf8.size()), &len8, as_uchar(dst), out_len,
              &err);
  if (U_FAILURE(err)) return std::nullopt;
  utf8.resize(static_cast<size_t>(len8));
  return utf8;
}

std::string to_lower(std::string_view s) {
  if (s.empty()) return {};
  UErrorCode err = U_ZERO_ERROR;
  // The root locale "", never the process default: a Turkish default would change I.
  static thread_local std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open("", 0, &err), ucasemap_close);
  if (map == nullptr) return std::string(s);
  std::string out(s.size() + 16, '\0');
  for (;;) {
    err = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                                     static_cast<int32_t>(s.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(n));
      continue;
    }
    if (U_FAILURE(err)) return std::string(s);
    out.resize(static_cast<size_t>(n));
    return out;
  }
}

}  // namespace vault_core::text
