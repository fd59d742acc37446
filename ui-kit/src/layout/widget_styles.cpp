#include "ui_kit/layout/widget_styles.h"

#include "ui_kit/theme/context.h"
#include "ui_kit/theme/css_text.h"
#include "ui_kit/theme/theme_css.h"

namespace quorvel {

namespace {

using css::colorText;
using css::px;

std::string rule(const std::string& selector, const std::string& body) { return selector + " { " + body + " }\n"; }
std::string bg(Argb c) { return "background-color: " + colorText(c) + ";"; }
std::string fg(Argb c) { return "color: " + colorText(c) + ";"; }
// An ink overlay on top of the entry's own background.
std::string overlay(Argb c) { return "background-image: linear-gradient(" + colorText(c) + ", " + colorText(c) + ");"; }
constexpr const char* kNoSystemLook =
    "background-image: none; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none;";

}  // namespace

std::string kitWidgetStylesheet(const QuorvelThemeData& t) {
  const QuorvelColors& c = tColors(&t);
  const QuorvelRadii& r = tRadii(&t);
  const std::string e = "button.zq-rail-entry";
  const std::string parts[] = {" label", " image"};
  auto content = [&](const std::string& sel, Argb color) {
    std::string out;
    for (const auto& p : parts) out += rule(sel + p, fg(color) + " text-shadow: none; -gtk-icon-shadow: none;");
    return out;
  };

  std::string out;
  // The rail: canvas colour, a 1 px line on the right inside the box, the top and bottom insets.
  out += rule(".zq-rail", bg(c.bgCanvas) + " " + kNoSystemLook + " border-style: solid; border-width: 0 1px 0 0; " +
                              "border-color: " + colorText(c.border) + "; padding: 10px 0 12px 0;");
  out += rule(".zq-rail scrolledwindow, .zq-rail viewport",
              std::string("background-color: transparent; border: none; ") + kNoSystemLook);

  // Entries. Backgrounds are emitted lowest priority first (hovered, pressed, selected, disabled), and the
  // pointer's overlays likewise (focused, hovered, pressed, disabled), so that the last matching rule is the
  // first match of the entry's order. Colours change without a transition.
  out += rule(e, "background-color: transparent; " + std::string(kNoSystemLook) +
                     " border: none; border-radius: " + px(r.sm) +
                     "; padding: 7px 0 5px 0; margin: 0; min-width: 0; min-height: 0; outline-style: none; " +
                     fg(c.fgMuted) + " transition: none;");
  out += content(e, c.fgMuted);
  // The system theme animates button colours; only a theme change may (in the toplevel's animation class).
  const std::string ms = std::to_string(kThemeAnimationMs) + "ms linear";
  out += rule("." + std::string(kThemeAnimationClass) + " " + e,
              "transition: background-color " + ms + ", color " + ms + ", border-color " + ms + ";");
  out += rule(e + ".state-hovered", bg(c.stateHover));
  out += rule(e + ".state-pressed", bg(c.statePressed));
  out += rule(e + ":selected", bg(c.stateSelected) + " " + fg(c.fg));
  out += content(e + ":selected", c.fg);
  out += rule(e + ":focus", "background-image: none;");
  out += rule(e + ":hover", overlay(c.stateHover));
  out += rule(e + ":active", overlay(c.statePressed));
  out += rule(e + ":disabled", "background-color: transparent; background-image: none; " + fg(c.fgDisabled));
  out += content(e + ":disabled", c.fgDisabled);

  // The labelled switch: its hover box, and no system focus outline (the kit's ring shows focus).
  out += rule(".zq-switch-hover", bg(c.stateHover) + " border-radius: " + px(r.sm) + ";");
  out += rule("switch.zq-app-switch", "outline-style: none;");
  return out;
}

}  // namespace quorvel
