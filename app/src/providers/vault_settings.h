// The idle time after which the signed-in shell locks the vault. Memory only:
// every start begins at 300 s.
#pragma once

#include <chrono>

#include "util/change_notifier.h"

namespace zenquil {

class VaultSettings : public ChangeNotifier {
 public:
  static constexpr std::chrono::seconds kDefaultIdle{300};
  explicit VaultSettings(std::chrono::seconds idle = kDefaultIdle) : idle_(idle) {}
  std::chrono::seconds idle() const { return idle_; }
  void setIdle(std::chrono::seconds idle) {
    idle_ = idle;
    notifyListeners();
  }

 private:
  std::chrono::seconds idle_;
};

}  // namespace zenquil
