#pragma once
// The GTK stylesheet of one theme: the kit's classes (buttons, cards, app bars, dialog cards, one class per
// text style and text role, scheme colours for screens) and the GTK nodes screens use, so that no widget
// falls back to the system theme's colours. Installed at GTK_STYLE_PROVIDER_PRIORITY_APPLICATION.
//
// Classes: button.zq-filled, .zq-elevated, .zq-outlined, .zq-text-btn, .zq-icon-btn; .zq-card; .zq-appbar with
// .zq-appbar-title; .zq-dialog-card and .zq-scrim; .zq-page; .t-<style> (t-body, t-body-strong, t-mono-sm …)
// and .t-<role> (t-headline-medium, t-title-small …); .c-error, .c-on-error, .c-on-surface; entry.error with
// .zq-field-label and .zq-field-error for a text field's captions; the named colour placeholder_text_color,
// which GTK draws an entry's hint in.
#include <string>

#include "ui_kit/theme/theme.h"

namespace quorvel {

// The class on a toplevel while a theme change animates (background, text and border colours, 200 ms).
inline constexpr const char* kThemeAnimationClass = "zq-theme-anim";
inline constexpr int kThemeAnimationMs = 200;

std::string generateStylesheet(const QuorvelThemeData& theme);

}  // namespace quorvel
