#pragma once
// The stylesheet rules of the kit's own widgets (the navigation rail and its entries, the labelled switch),
// appended to each theme's generated stylesheet so that they follow a theme change with everything else.
//
// Classes: .zq-rail; button.zq-rail-entry with :selected, .state-hovered, .state-pressed (states a caller
// forces), :hover and :active (the pointer's own feedback) and :disabled; .zq-switch-hover; switch.zq-app-switch.
#include <string>

#include "ui_kit/theme/theme.h"

namespace quorvel {

std::string kitWidgetStylesheet(const QuorvelThemeData& theme);

}  // namespace quorvel
