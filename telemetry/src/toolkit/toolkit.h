// The SDK's attachment to the UI toolkit: start-up with publishable keys only,
// persistent storage, enrichment (locale, device class) and the two error
// hooks placed in front of the engine's framework and dispatcher handlers.
#pragma once

#include "integration/client.h"

#include <engine/errors.h>

namespace quorvel::toolkit {

inline constexpr const char* kToolkitName = "QuorvelToolkit";
inline constexpr const char* kHooksLogKey = "toolkit.capture";

struct ViewMetrics {
  double devicePixelRatio = 1;
  double physicalWidth = 0, physicalHeight = 0;
};

struct ToolkitRuntime {
  static void enrich(QuorvelClient& client);
  static std::string localeTag();  // e.g. "en-US"
  static std::string _deviceClass(const std::optional<ViewMetrics>& firstView);
  static std::optional<ViewMetrics> firstView();  // the first top-level window, if any
};

struct QuorvelToolkit {
  // Never fails and never waits on the network.
  static engine::Future<std::shared_ptr<QuorvelClient>> init(std::shared_ptr<QuorvelOptions> options);
  static void installErrorHooks(const std::shared_ptr<QuorvelClient>& client);
  static bool isWidgetBuildError(const engine::FrameworkErrorDetails& details);
  static bool hooksInstalled();
  static void _uninstallHooksForTests();

 private:
  static void _report(const std::shared_ptr<QuorvelClient>& client, std::exception_ptr error, const std::string& stack,
                      CaptureContext context) noexcept;
};

}  // namespace quorvel::toolkit
