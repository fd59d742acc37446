#include "ui_kit/theme/theme_css.h"

#include <utility>
#include <vector>

#include "ui_kit/layout/widget_styles.h"
#include "ui_kit/theme/context.h"
#include "ui_kit/theme/css_text.h"

namespace quorvel {

namespace {

using css::colorText;
using css::number;
using css::px;

// One rule. Unless a rule sets them itself, it clears what the system theme paints on top of colours:
// gradients, shadows and icon shadows (without this, background-color alone does not show).
class Rule {
 public:
  Rule(std::string& out, std::string selector) : out_(out), selector_(std::move(selector)) {}
  Rule(const Rule&) = delete;
  ~Rule() {
    for (const char* reset : {"background-image", "box-shadow", "text-shadow", "-gtk-icon-shadow"})
      if (!has(reset)) props_.emplace_back(reset, "none");
    out_ += selector_ + " {";
    for (const auto& [k, v] : props_) out_ += " " + k + ": " + v + ";";
    out_ += " }\n";
  }
  Rule& set(const std::string& key, const std::string& value) {
    props_.emplace_back(key, value);
    return *this;
  }
  Rule& bg(Argb c) { return set("background-color", colorText(c)); }
  Rule& fg(Argb c) { return set("color", colorText(c)); }
  Rule& border(double width, Argb c) { return set("border", px(width) + " solid " + colorText(c)); }
  Rule& noBorder() { return set("border", "none"); }
  Rule& radius(double r) { return set("border-radius", px(r)); }
  Rule& font(const TextStyle& s, bool withColor = true) {
    if (!s.family.empty()) set("font-family", "\"" + s.family + "\"");
    set("font-size", px(s.sizePx));
    set("font-weight", std::to_string(s.weight));
    set("letter-spacing", px(s.letterSpacingPx));
    if (s.tabularFigures) set("font-feature-settings", "\"tnum\"");
    if (withColor) fg(s.color);
    return *this;
  }
  Rule& overlay(Argb c) {
    return set("background-image", "linear-gradient(" + colorText(c) + ", " + colorText(c) + ")");
  }

 private:
  bool has(const char* key) const {
    for (const auto& p : props_)
      if (p.first == key) return true;
    return false;
  }
  std::string& out_;
  std::string selector_;
  std::vector<std::pair<std::string, std::string>> props_;
};

// The toolkit's default button overlays: the foreground at 10 % focused, 8 % hovered, 10 % pressed.
// Emitted lowest priority first, so that the last matching rule is the first in the overlay order
// (disabled, pressed, hovered, focused); a disabled button keeps its colours and shows no overlay.
void button(std::string& out, const std::string& sel, const ButtonStyle& b) {
  const double border = b.side ? 1 : 0;
  {
    Rule r(out, sel);
    r.bg(b.background).fg(b.foreground).font(b.label, false).radius(b.radius);
    if (b.side) r.border(1, *b.side);
    else r.noBorder();
    // min-height counts the content box: a 1 px outline leaves 30 px inside a 32 px button.
    r.set("min-height", px(b.minHeight - 2 * border)).set("min-width", px(b.minWidth));
    r.set("padding", px(b.paddingV) + " " + px(b.paddingH - border));
    r.set("outline-style", "none");
  }
  Rule(out, sel + " label").fg(b.foreground).font(b.label, false);
  const std::pair<const char*, double> states[] = {{":focus", 0.10}, {":hover", 0.08}, {":active", 0.10}};
  for (const auto& [state, alpha] : states)
    Rule(out, sel + state).bg(b.background).fg(b.foreground).overlay(color::withAlpha(b.foreground, alpha));
  Rule(out, sel + ":disabled").bg(b.background).fg(b.foreground);
  Rule(out, sel + ":disabled label").fg(b.foreground);
}

void textClasses(std::string& out, const QuorvelThemeData& t) {
  const QuorvelTextStyles& styles = *quorvelTypography(&t)->styles;
  styles.forEach([&](const char*, const TextStyle& s) { Rule(out, "." + s.cssClass).font(s); });
  t.textTheme.forEach([&](const char* role, const TextStyle& s) { Rule(out, std::string(".t-") + role).font(s); });
  Rule(out, ".c-error").fg(t.scheme.error);
  Rule(out, ".c-on-error").fg(t.scheme.onError);
  Rule(out, ".c-on-surface").fg(t.scheme.onSurface);
}

}  // namespace

std::string generateStylesheet(const QuorvelThemeData& t) {
  const QuorvelColors& c = tColors(&t);
  const QuorvelRadii& radii = tRadii(&t);
  const ComponentThemes& k = t.components;
  const QuorvelElevation* elevation = t.ext<QuorvelElevation>();
  const std::string menuShadow = elevation ? cssShadows(elevation->level2) : "none";
  const std::string dialogShadow = elevation ? cssShadows(elevation->level3) : "none";
  const TextStyle& body = t.textTheme.bodyMedium;

  std::string out;
  out.reserve(24 * 1024);
  out += "/* generated */\n";
  // Colour changes of states (hover, focus, errors) are immediate; only a theme change animates.
  out += "* { transition: none; }\n";
  out += "." + std::string(kThemeAnimationClass) + ", ." + kThemeAnimationClass + " * { transition: background-color " +
         std::to_string(kThemeAnimationMs) + "ms linear, color " + std::to_string(kThemeAnimationMs) +
         "ms linear, border-color " + std::to_string(kThemeAnimationMs) + "ms linear; }\n";

  // Page, canvas and plain text.
  Rule(out, "window, window.background, .background, .zq-page").bg(t.scaffoldBackground).fg(c.fg).font(body, false);
  Rule(out, "label").set("color", "inherit");
  Rule(out, "label:disabled").fg(c.fgDisabled);
  Rule(out, "selection, label selection, entry selection, textview text selection").bg(c.selection).fg(c.fg);

  // Buttons without a kit class (menu buttons, spin buttons) look like outlined buttons.
  button(out, "button", k.outlined);
  button(out, "button.zq-filled", k.filled);
  button(out, "button.zq-elevated", k.elevated);
  button(out, "button.zq-outlined", k.outlined);
  button(out, "button.zq-text-btn", k.text);
  {
    Rule r(out, "button.zq-icon-btn");
    r.set("background-color", "transparent").fg(k.iconButton.foreground).noBorder().radius(radii.full);
    r.set("padding", "8px").set("min-width", "24px").set("min-height", "24px").set("outline-style", "none");
  }
  Rule(out, "button.zq-icon-btn:hover").bg(k.iconButton.hover).fg(k.iconButton.foreground);
  Rule(out, "button.zq-icon-btn:active")
      .bg(k.iconButton.hover)
      .fg(k.iconButton.foreground)
      .overlay(color::withAlpha(k.iconButton.foreground, 0.10));
  Rule(out, "button.zq-icon-btn:disabled").set("background-color", "transparent").fg(k.iconButton.foreground);

  // Surfaces.
  Rule(out, ".zq-card").bg(k.card.color).border(1, k.card.side).radius(k.card.radius);
  Rule(out, ".zq-appbar").bg(k.appBar.background).fg(k.appBar.foreground).set("min-height", px(56));
  Rule(out, ".zq-appbar-title").font(k.appBar.title.withColor(k.appBar.foreground));
  Rule(out, ".zq-dialog-card")
      .bg(k.dialog.background)
      .fg(c.fg)
      .border(1, k.dialog.border)
      .radius(k.dialog.radius)
      .set("box-shadow", dialogShadow);
  Rule(out, ".zq-scrim").bg(k.bottomSheet.barrier);
  textClasses(out, t);

  // Inputs. GTK draws an entry's hint in this named colour (its fallback is a fixed grey).
  out += "@define-color placeholder_text_color " + colorText(k.input.hint.color) + ";\n";
  {
    Rule r(out, "entry");
    r.bg(k.input.fill).fg(c.fg).border(k.input.borderWidth, k.input.enabledBorder).radius(k.input.radius);
    r.set("padding", px(k.input.paddingV - 1) + " " + px(k.input.paddingH - 1)).set("min-height", px(20));
    r.set("caret-color", colorText(k.textSelection.cursor)).font(body, false);
  }
  Rule(out, "entry:focus").set("border-color", colorText(k.input.focusedBorder));
  Rule(out, "entry.error").set("border-color", colorText(k.input.errorBorder));
  Rule(out, "entry:disabled").bg(k.input.fill).fg(c.fgDisabled);
  Rule(out, "entry image").fg(c.fgMuted);
  Rule(out, ".zq-field-label").font(k.input.label);
  Rule(out, ".zq-field-error").font(k.input.error);
  Rule(out, "textview, textview text").bg(k.input.fill).fg(c.fg).set("caret-color", colorText(k.textSelection.cursor));
  Rule(out, "textview border").bg(k.input.fill);

  // Check boxes, radios, switches.
  Rule(out, "check")
      .set("background-color", colorText(k.checkbox.fillUnselected))
      .border(1, k.checkbox.side)
      .radius(k.checkbox.radius)
      .fg(k.checkbox.check)
      .set("min-width", "16px")
      .set("min-height", "16px");
  Rule(out, "check:checked, check:indeterminate")
      .bg(k.checkbox.fillSelected)
      .set("border-color", colorText(k.checkbox.fillSelected))
      .fg(k.checkbox.check);
  Rule(out, "check:checked:disabled, check:indeterminate:disabled")
      .bg(k.checkbox.fillSelectedDisabled)
      .set("border-color", colorText(k.checkbox.fillSelectedDisabled))
      .fg(k.checkbox.check);
  Rule(out, "radio")
      .set("background-color", "transparent")
      .border(2, k.radio.fillUnselected)
      .radius(radii.full)
      .fg(k.radio.fillSelected)
      .set("min-width", "14px")
      .set("min-height", "14px");
  Rule(out, "radio:checked").set("border-color", colorText(k.radio.fillSelected)).fg(k.radio.fillSelected);
  Rule(out, "radio:checked:disabled")
      .set("border-color", colorText(k.radio.fillSelectedDisabled))
      .fg(k.radio.fillSelectedDisabled);
  const auto& sw = k.switchTheme;
  Rule(out, "switch")
      .bg(sw.trackUnselected)
      .border(1, sw.trackOutline)
      .radius(radii.full)
      .set("color", "transparent")
      .set("font-size", "0px");
  Rule(out, "switch:checked").bg(sw.trackSelected);
  Rule(out, "switch:checked:disabled").bg(sw.trackSelectedDisabled);
  Rule(out, "switch slider")
      .bg(sw.thumbUnselected)
      .noBorder()
      .radius(radii.full)
      .set("min-width", "20px")
      .set("min-height", "20px")
      .set("margin", "2px");
  Rule(out, "switch:checked slider").bg(sw.thumbSelected);
  Rule(out, "switch:checked:disabled slider").bg(sw.thumbSelectedDisabled);

  // Ranges.
  Rule(out, "scale trough, progressbar trough")
      .bg(c.surfaceInset)
      .noBorder()
      .radius(radii.full)
      .set("min-height", "4px")
      .set("min-width", "4px");
  Rule(out, "scale highlight, progressbar progress")
      .bg(c.fg)
      .noBorder()
      .radius(radii.full)
      .set("min-height", "4px")
      .set("min-width", "4px");
  Rule(out, "scale slider")
      .bg(c.fg)
      .noBorder()
      .radius(radii.full)
      .set("min-width", "16px")
      .set("min-height", "16px")
      .set("margin", "-6px");
  Rule(out, "progressbar text").fg(c.fgMuted);

  // Lists and trees.
  Rule(out, "treeview.view, list").bg(c.surface).fg(c.fg);
  Rule(out, "treeview.view:hover, list row:hover").bg(c.stateHover).fg(c.fg);
  Rule(out, "treeview.view:selected, list row:selected, row:selected").bg(c.stateSelected).fg(c.fg);
  Rule(out, "treeview.view header button")
      .bg(c.surface)
      .fg(c.fgMuted)
      .set("border-width", "0 0 1px 0")
      .set("border-style", "solid")
      .set("border-color", colorText(c.border))
      .radius(0);
  Rule(out, "row:selected label").fg(c.fg);

  // Menus, combo boxes, popovers, tooltips.
  Rule(out, "combobox button.combo").bg(k.input.fill).fg(c.fg).border(1, k.input.enabledBorder).radius(k.input.radius);
  Rule(out, "combobox arrow, menubutton arrow").fg(c.fgMuted);
  Rule(out, "menu, .menu, .context-menu, window.popup").bg(k.menu.background).fg(c.fg);
  Rule(out, "menu, .menu, .context-menu").border(1, k.menu.border).set("padding", "4px 0");
  Rule(out, "menuitem").fg(c.fg).set("background-color", "transparent").set("padding", "6px 12px").font(body, false);
  Rule(out, "menuitem:hover").bg(c.stateHover).fg(c.fg);
  Rule(out, "menuitem:disabled").fg(c.fgDisabled);
  Rule(out, "menuitem arrow, menuitem check, menuitem radio").fg(c.fg);
  Rule(out, "popover, popover.background")
      .bg(k.menu.background)
      .fg(c.fg)
      .border(1, k.menu.border)
      .radius(k.menu.radius)
      .set("box-shadow", menuShadow);
  Rule(out, "popover modelbutton").fg(c.fg).set("background-color", "transparent");
  Rule(out, "popover modelbutton:hover").bg(c.stateHover);
  Rule(out, "tooltip, tooltip.background")
      .bg(k.tooltip.background)
      .fg(k.tooltip.text.color)
      .border(1, k.tooltip.border)
      .radius(k.tooltip.radius);
  Rule(out, "tooltip label, tooltip *").font(k.tooltip.text);
  Rule(out, "tooltip decoration").set("background-color", "transparent");

  // Scrollbars, separators, frames.
  Rule(out, "scrollbar, scrollbar trough").set("background-color", colorText(k.scrollbar.track)).noBorder();
  Rule(out, "scrollbar slider, scrollbar slider:hover, scrollbar slider:active")
      .bg(k.scrollbar.thumb)
      .noBorder()
      .radius(k.scrollbar.radius)
      .set("min-width", px(k.scrollbar.thickness))
      .set("min-height", px(k.scrollbar.thickness))
      .set("margin", "0");
  Rule(out, "separator").bg(t.divider).set("min-width", "1px").set("min-height", "1px");
  Rule(out, "frame > border, scrolledwindow.frame").set("border-color", colorText(c.border));
  out += kitWidgetStylesheet(t);
  return out;
}

}  // namespace quorvel
