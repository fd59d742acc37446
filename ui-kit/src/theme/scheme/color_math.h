// Colour science under the scheme generator: sRGB/XYZ/L*, CAM16 under the default viewing
// conditions, the HCT solver and tone contrast. Internal to the kit.
//
// The formulas keep the published reference's operation order on purpose: the generated roles are
// compared bit for bit with reference values, and a reordered sum can move a channel by one.
#pragma once

#include <array>
#include <cstdint>

namespace quorvel::scheme {

using Vec3 = std::array<double, 3>;

// sRGB channel (0..255) to linear RGB on a 0..100 scale, and back (rounded, clamped).
double linearized(int channel);
int delinearized(double linear);

uint32_t argbFromRgb(int r, int g, int b);
uint32_t argbFromLinrgb(const Vec3& linrgb);
double yFromLstar(double lstar);
double lstarFromY(double y);
double lstarFromArgb(uint32_t argb);
uint32_t argbFromLstar(double lstar);

double sanitizeDegrees(double degrees);

struct ViewingConditions {
  double n, aw, nbb, ncb, c, nc, fl, fLRoot, z;
  Vec3 rgbD;
  static const ViewingConditions& standard();
};

// Hue (degrees) and chroma of an ARGB colour in CAM16 under the standard viewing conditions.
struct HueChroma {
  double hue;
  double chroma;
};
HueChroma cam16HueChroma(uint32_t argb);

// The sRGB colour closest to the given hue, chroma and tone: the tone is kept exactly (to the
// rounding of the channels), then the hue, while the chroma is reduced until it fits the gamut.
uint32_t solveHct(double hueDegrees, double chroma, double tone);

// Ratio of two tones' relative luminances in the (Y + 5) / (Y + 5) form of the dynamic colours.
double ratioOfTones(double toneA, double toneB);
// The tone lighter / darker than `tone` that reaches `ratio`, or -1 when none does.
double lighterTone(double tone, double ratio);
double darkerTone(double tone, double ratio);

}  // namespace quorvel::scheme
