#include <algorithm>
#include <cmath>

#include "ui_kit/theme/extension.h"

namespace quorvel {

double lerpDouble(double a, double b, double t) { return a * (1.0 - t) + b * t; }

namespace color {

namespace {
int lerpChannel(int a, int b, double t) {
  double v = a * (1.0 - t) + b * t;
  if (std::isnan(v)) return a;  // NaN cast to an integer is undefined
  return int(std::lround(std::clamp(v, 0.0, 255.0)));
}

double linear(int channel) {
  double c = channel / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
}  // namespace

Argb lerp(Argb a, Argb b, double t) {
  return fromArgb(lerpChannel(alpha(a), alpha(b), t), lerpChannel(red(a), red(b), t),
                  lerpChannel(green(a), green(b), t), lerpChannel(blue(a), blue(b), t));
}

Argb withAlpha(Argb c, double a) {
  if (std::isnan(a)) a = 0.0;
  int v = int(std::lround(std::clamp(a, 0.0, 1.0) * 255.0));
  return (c & 0x00FFFFFFu) | (Argb(v) << 24);
}

Argb over(Argb src, Argb dst) {
  int sa = alpha(src);
  if (sa == 0) return dst;
  int inv = 255 - sa;
  int da = alpha(dst);
  if (da == 255)
    return fromArgb(255, (sa * red(src) + inv * red(dst)) / 255, (sa * green(src) + inv * green(dst)) / 255,
                    (sa * blue(src) + inv * blue(dst)) / 255);
  int back = (da * inv) / 255;
  int out = sa + back;
  return fromArgb(out, (red(src) * sa + red(dst) * back) / out, (green(src) * sa + green(dst) * back) / out,
                  (blue(src) * sa + blue(dst) * back) / out);
}

double luminance(Argb c) { return 0.2126 * linear(red(c)) + 0.7152 * linear(green(c)) + 0.0722 * linear(blue(c)); }

}  // namespace color
}  // namespace quorvel
