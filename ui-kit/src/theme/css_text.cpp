#include "ui_kit/theme/css_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quorvel::css {

std::string number(double v) {
  if (!std::isfinite(v)) v = 0.0;
  if (v == 0.0) v = 0.0;  // no "-0"
  // Fixed notation of a huge value does not fit the buffer (to_chars then
  // fails and leaves it unwritten); no CSS length needs more than this.
  v = std::clamp(v, -1e15, 1e15);
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
  std::string s(buf, res.ptr);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

std::string px(double v) { return number(v) + "px"; }

std::string colorText(Argb c) {
  static const char* hex = "0123456789abcdef";
  if (color::alpha(c) == 255) {
    std::string s = "#";
    for (int shift = 20; shift >= 0; shift -= 4) s += hex[(c >> shift) & 0xF];
    return s;
  }
  return "rgba(" + std::to_string(color::red(c)) + "," + std::to_string(color::green(c)) + "," +
         std::to_string(color::blue(c)) + "," + number(color::alpha(c) / 255.0) + ")";
}

}  // namespace quorvel::css
