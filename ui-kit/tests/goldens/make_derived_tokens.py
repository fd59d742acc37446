#!/usr/bin/env python3
"""Derived colour tokens for the app's seed, computed from the scheme goldens by the published rules
(alpha replacement, integer source-over blending, per-channel interpolation rounded to nearest, WCAG 2
contrast). Writes derived_tokens.json beside this script. Run: python3 make_derived_tokens.py"""
import json
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def ch(c, shift):
    return (c >> shift) & 0xFF


def argb(a, r, g, b):
    return (a << 24) | (r << 16) | (g << 8) | b


def with_alpha(c, alpha):
    return (c & 0x00FFFFFF) | (int(math.floor(max(0.0, min(1.0, alpha)) * 255 + 0.5)) << 24)


def mix(a, b, t):
    def one(x, y):
        return int(math.floor(max(0.0, min(255.0, x * (1 - t) + y * t)) + 0.5))
    return argb(*(one(ch(a, s), ch(b, s)) for s in (24, 16, 8, 0)))


def over(src, dst):
    sa = ch(src, 24)
    if sa == 0:
        return dst
    inv = 255 - sa
    da = ch(dst, 24)
    if da == 255:
        return argb(255, *((sa * ch(src, s) + inv * ch(dst, s)) // 255 for s in (16, 8, 0)))
    back = (da * inv) // 255
    out = sa + back
    return argb(out, *((ch(src, s) * sa + ch(dst, s) * back) // out for s in (16, 8, 0)))


def luminance(c):
    def lin(v):
        v /= 255.0
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
    return 0.2126 * lin(ch(c, 16)) + 0.7152 * lin(ch(c, 8)) + 0.0722 * lin(ch(c, 0))


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def derive(s, dark):
    base = s["onSurfaceVariant"]
    cand = mix(base, s["surface"], 0.18)
    backs = ([s["surfaceContainerLowest"], s["surfaceContainerLow"]] if dark
             else [s["surfaceContainerLow"], s["surfaceContainerLowest"]]) + [s["surfaceContainerHigh"]]
    subtle = base if any(contrast(cand, b) < 4.5 for b in backs) else cand
    canvas = s["surfaceContainerLowest"] if dark else s["surfaceContainerLow"]
    return {
        "bgCanvas": canvas,
        "bgBase": canvas,
        "surface": s["surfaceContainerLow"] if dark else s["surfaceContainerLowest"],
        "surfaceRaised": s["surfaceContainer"] if dark else s["surfaceContainerLowest"],
        "surfaceInset": s["surfaceContainerHigh"],
        "skeletonBase": s["surfaceContainerHigh"],
        "surfaceStrong": s["surfaceContainerHighest"],
        "skeletonHighlight": s["surfaceContainerHighest"],
        "surfaceInverse": s["inverseSurface"],
        "border": s["outlineVariant"],
        "borderStrong": over(with_alpha(s["outline"], 0.55), s["outlineVariant"]),
        "borderSubtle": over(with_alpha(s["outlineVariant"], 0.6), s["surface"]),
        "fg": s["onSurface"],
        "fgMuted": s["onSurfaceVariant"],
        "fgSubtle": subtle,
        "fgDisabled": with_alpha(s["onSurface"], 0.38),
        "fgOnAccent": s["onPrimary"],
        "fgOnInverse": s["inverseOnSurface"],
        "accent": s["primary"],
        "focusRing": s["primary"],
        "accentHover": mix(s["primary"], s["onPrimaryContainer"], 0.12),
        "accentPressed": mix(s["primary"], s["onPrimaryContainer"], 0.24),
        "accentText": s["primary"] if dark else mix(s["primary"], s["onPrimaryContainer"], 0.20),
        "accentSubtle": with_alpha(s["primaryContainer"], 0.35 if dark else 0.6),
        "accentBorder": with_alpha(s["primary"], 0.35),
        "stateSelected": with_alpha(s["primary"], 0.14 if dark else 0.10),
        "selection": with_alpha(s["primary"], 0.24),
    }


def main():
    goldens = json.load(open(os.path.join(HERE, "scheme_goldens.json")))
    out = {"seed": "FF0070F3", "contrast": 0}
    for case in goldens["cases"]:
        if case["seed"] == "FF0070F3" and case["contrast"] == 0:
            scheme = {k: int(v, 16) for k, v in case["colors"].items()}
            tokens = derive(scheme, case["dark"])
            out["dark" if case["dark"] else "light"] = {k: "%08X" % v for k, v in tokens.items()}
    with open(os.path.join(HERE, "derived_tokens.json"), "w") as f:
        json.dump(out, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
