// Confirmation by the platform's local-authentication service. This system
// registers no handler for it, so LocalAuthGate answers false without showing
// anything; it never fails.
#pragma once

#include <optional>
#include <string>

#include "engine/async.h"
#include "engine/host.h"

namespace zenquil {

class BiometricGate {
 public:
  virtual ~BiometricGate() = default;
  virtual engine::Future<bool> confirm() = 0;
};

inline constexpr const char* kLocalAuthPlugin = "local_auth";

// What a "local_auth" plugin would offer; none is registered on Linux.
class LocalAuthPlugin : public engine::Plugin {
 public:
  struct Options {
    bool biometricOnly = true;
    bool sensitiveTransaction = true;
    bool stickyAuth = false;
    bool useErrorDialogs = false;
  };
  // true: confirmed; none: no answer.
  virtual engine::Future<std::optional<bool>> authenticate(const std::string& reason, const Options& options) = 0;
};

class LocalAuthGate final : public BiometricGate {
 public:
  static constexpr const char* kReason = "Unlock Quorvel Vault";
  engine::Future<bool> confirm() override;
};

}  // namespace zenquil
