#include "biometric/biometric_gate.h"

#include "providers/app_host.h"

namespace zenquil {

engine::Future<bool> LocalAuthGate::confirm() {
  engine::Host* host = appHost();
  auto* plugin = host ? dynamic_cast<LocalAuthPlugin*>(host->plugin(kLocalAuthPlugin)) : nullptr;
  if (plugin == nullptr) return engine::make_ready(false);
  try {
    return plugin->authenticate(kReason, LocalAuthPlugin::Options{})
        .then([](std::optional<bool> answer) { return answer.value_or(false); })
        .recover([](std::exception_ptr) { return false; });
  } catch (...) {
    return engine::make_ready(false);
  }
}

}  // namespace zenquil
