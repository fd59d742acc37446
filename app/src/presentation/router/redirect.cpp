#include "presentation/router/redirect.h"

#include "presentation/router/routes.h"

namespace zenquil {

std::optional<std::string> redirect(bool unlocked, bool ready, std::string_view location) {
  std::string_view path = pathOf(location);
  bool atUnlock = path == UnlockRoute::path, atOnboarding = path == OnboardingRoute::path;
  if (!unlocked && !atUnlock && !atOnboarding && path != RecoveryRoute::path) return std::string(UnlockRoute::path);
  if (unlocked && !ready && !atOnboarding) return std::string(OnboardingRoute::path);
  if (unlocked && ready && (atUnlock || atOnboarding)) return std::string(HomeRoute::path);
  return std::nullopt;
}

}  // namespace zenquil
