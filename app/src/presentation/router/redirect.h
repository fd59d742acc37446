// The redirect that keeps the person on the screens the session state allows:
// locked → unlock, onboarding or recovery only; unlocked but waiting for the
// Emergency Kit step → onboarding only; ready → unlock and onboarding give way
// to home. A pure function of the state and the matched path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zenquil {

std::optional<std::string> redirect(bool unlocked, bool ready, std::string_view path);

}  // namespace zenquil
