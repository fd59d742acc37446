// Journeys that run once per brightness: the light theme (no preference) and
// the dark one (GTK_THEME=Adwaita:dark), as parameters of a TEST_P.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace e2e_theme {

struct Theme {
  const char* name;
  bool dark;
};

inline void PrintTo(const Theme& theme, std::ostream* os) { *os << theme.name; }

inline auto both() { return testing::Values(Theme{"light", false}, Theme{"dark", true}); }

inline std::string name(const testing::TestParamInfo<Theme>& info) { return info.param.name; }

}  // namespace e2e_theme
