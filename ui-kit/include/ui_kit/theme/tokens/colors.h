#pragma once
// The 63 colour tokens, dark and light.
#include <optional>

#include "ui_kit/theme/color_scheme.h"
#include "ui_kit/theme/extension.h"

namespace quorvel {

// X(name, dark, light), in token order.
#define QUORVEL_COLOR_TOKENS(X)                  \
  X(bgCanvas, 0xFF0A0A0A, 0xFFFAFAFA)            \
  X(bgBase, 0xFF0A0A0A, 0xFFFAFAFA)              \
  X(surface, 0xFF111111, 0xFFFFFFFF)             \
  X(surfaceRaised, 0xFF171717, 0xFFFFFFFF)       \
  X(surfaceInset, 0xFF1C1C1C, 0xFFF4F4F4)        \
  X(surfaceStrong, 0xFF262626, 0xFFEDEDED)       \
  X(surfaceInverse, 0xFFFAFAFA, 0xFF171717)      \
  X(surfaceInverseHover, 0xFFD4D4D4, 0xFF404040) \
  X(border, 0xFF262626, 0xFFE5E5E5)              \
  X(borderStrong, 0xFF404040, 0xFFD4D4D4)        \
  X(borderSubtle, 0xFF1F1F1F, 0xFFEDEDED)        \
  X(borderControl, 0xFF6B6B6B, 0xFF8F8F8F)       \
  X(fg, 0xFFFAFAFA, 0xFF171717)                  \
  X(fgMuted, 0xFFA3A3A3, 0xFF525252)             \
  X(fgSubtle, 0xFF8A8A8A, 0xFF6B6B6B)            \
  X(fgDisabled, 0xFF5C5C5C, 0xFFA3A3A3)          \
  X(fgOnAccent, 0xFFFFFFFF, 0xFFFFFFFF)          \
  X(fgOnInverse, 0xFF171717, 0xFFFAFAFA)         \
  X(accent, 0xFF0070F3, 0xFF0070F3)              \
  X(accentHover, 0xFF0062D6, 0xFF0062D6)         \
  X(accentPressed, 0xFF0052B4, 0xFF0052B4)       \
  X(accentText, 0xFF4D9BFF, 0xFF0062D6)          \
  X(accentSubtle, 0xFF0A1A33, 0xFFEFF6FF)        \
  X(accentBorder, 0xFF0B3A7A, 0xFFBCD7FF)        \
  X(focusRing, 0xFF4D9BFF, 0xFF0070F3)           \
  X(danger, 0xFFD13438, 0xFFD13438)              \
  X(dangerHover, 0xFFC42B30, 0xFFC42B30)         \
  X(dangerText, 0xFFFF7B7E, 0xFFC42B30)          \
  X(dangerSubtle, 0xFF2A0F11, 0xFFFFF2F2)        \
  X(dangerBorder, 0xFF5C1518, 0xFFFFC9CA)        \
  X(warning, 0xFFF5A623, 0xFFF5A623)             \
  X(warningText, 0xFFF7B541, 0xFF9A5B00)         \
  X(warningSubtle, 0xFF241703, 0xFFFFF8EB)       \
  X(warningBorder, 0xFF4A2C00, 0xFFFFDD99)       \
  X(fgOnWarning, 0xFF171717, 0xFF171717)         \
  X(success, 0xFF3DD68C, 0xFF1E9A5E)             \
  X(successText, 0xFF3DD68C, 0xFF137345)         \
  X(successSubtle, 0xFF061F14, 0xFFEDFCF4)       \
  X(successBorder, 0xFF0B3B25, 0xFFA6ECC8)       \
  X(critical, 0xFFC0267A, 0xFFC0267A)            \
  X(criticalText, 0xFFF472B6, 0xFFA01F67)        \
  X(criticalSubtle, 0xFF26081A, 0xFFFFF0F8)      \
  X(violet, 0xFF6A45F0, 0xFF6A45F0)              \
  X(violetText, 0xFFB7A8FF, 0xFF5A34D6)          \
  X(violetSubtle, 0xFF160F38, 0xFFF4F2FF)        \
  X(violetBorder, 0xFF2C1B6E, 0xFFD5CCFF)        \
  X(hueBlue, 0xFF4D9BFF, 0xFF0070F3)             \
  X(hueViolet, 0xFF9A86FF, 0xFF7C5CFF)           \
  X(hueLavender, 0xFFB7A8FF, 0xFF5A34D6)         \
  X(hueGreen, 0xFF6FDDA7, 0xFF157A4A)            \
  X(hueAmber, 0xFFFFC95C, 0xFF9A5B00)            \
  X(hueSky, 0xFF8DBBFF, 0xFF0062D6)              \
  X(hueTeal, 0xFF5FDDC8, 0xFF0F766E)             \
  X(hueGray, 0xFF8A8A8A, 0xFF6B6B6B)             \
  X(stateHover, 0xFF1C1C1C, 0xFFF4F4F4)          \
  X(statePressed, 0x1AFAFAFA, 0x17171717)        \
  X(stateSelected, 0xFF262626, 0xFFEDEDED)       \
  X(stateDragged, 0x29FAFAFA, 0x24171717)        \
  X(scrim, 0xCC000000, 0x4D0A0A0A)               \
  X(selection, 0x474D9BFF, 0x330070F3)           \
  X(skeletonBase, 0xFF1C1C1C, 0xFFEDEDED)        \
  X(skeletonHighlight, 0xFF262626, 0xFFF7F7F7)   \
  X(scrollbarThumb, 0x3DFAFAFA, 0x47171717)

struct QuorvelColors final : Extension<QuorvelColors> {
#define QUORVEL_COLOR_FIELD(name, dark, light) Argb name = dark;
  QUORVEL_COLOR_TOKENS(QUORVEL_COLOR_FIELD)
#undef QUORVEL_COLOR_FIELD

  // Any subset of tokens to replace: `colors.copyWith({.fg = 0xFF000000})`.
  struct Patch {
#define QUORVEL_COLOR_PATCH(name, dark, light) std::optional<Argb> name = std::nullopt;
    QUORVEL_COLOR_TOKENS(QUORVEL_COLOR_PATCH)
#undef QUORVEL_COLOR_PATCH
  };

  static const QuorvelColors& dark();
  static const QuorvelColors& light();
  // The dark or light constant with the 27 scheme-derived tokens replaced.
  static QuorvelColors fromColorScheme(const ColorScheme& scheme);

  QuorvelColors copyWith(const Patch& patch) const;
  std::shared_ptr<const QuorvelColors> lerpWith(const QuorvelColors& other, double t) const;
  bool operator==(const QuorvelColors& o) const;
};

}  // namespace quorvel
