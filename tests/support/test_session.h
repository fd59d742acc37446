// The tests' and benchmarks' base session: every operation fails at once with
// its own name, except lock(), which counts and locks as the core's session
// does. A fake overrides only what it scripts and sets the state directly.
// NoNavigation: a navigator for pages under test that navigate nowhere.
#pragma once

#include <string>
#include <utility>

#include "engine/async.h"
#include "engine/errors.h"
#include "presentation/router/routes.h"
#include "session/vault_session.h"

namespace zenquil {

class TestSession : public VaultSession {
 public:
  using Unit = engine::Unit;

  void set(bool unlocked, bool ready) {
    unlocked_ = unlocked;
    ready_ = ready;
  }
  // Unlocked and ready, with the listeners told.
  void signIn() {
    set(true, true);
    notifyListeners();
  }
  void notify() { notifyListeners(); }
  void setVaultPath(std::string path) { vaultPath_ = std::move(path); }

  int locks = 0;

  Future<Unit> lock() override {
    ++locks;
    closed(true);
    return engine::make_ready(Unit{});
  }

  static std::exception_ptr failure(const std::string& text) { return std::make_exception_ptr(engine::Error(text)); }

#define ZQ_FAILS(T, name, ...) \
  Future<T> name(__VA_ARGS__) override { return engine::make_failed<T>(failure(#name)); }
  ZQ_FAILS(Unit, unlock, const std::string&, const std::string&, const SecretText&)
  ZQ_FAILS(Unit, unlockWithCode, const std::string&, const std::string&, const SecretText&, const SecretText&)
  ZQ_FAILS(Unit, unlockRemembered, const std::string&, const std::string&)
  ZQ_FAILS(Unit, createAccount, const std::string&, const std::string&, const std::string&, const SecretText&)
  ZQ_FAILS(Unit, createLocal, const std::string&, const SecretText&)
  ZQ_FAILS(Unit, joinWithKit, const std::string&, const std::string&, const std::string&, const SecretText&,
           const SecretText&, const SecretText&)
  ZQ_FAILS(bool, confirmSecretKey, const SecretText&)
  ZQ_FAILS(Unit, deleteAccount)
  ZQ_FAILS(std::vector<ItemSummary>, listItems)
  ZQ_FAILS(std::vector<ItemSummary>, search, const std::string&)
  ZQ_FAILS(std::string, putItem, int, const std::string&, const std::string&, const SecretText&)
  ZQ_FAILS(std::vector<HistoryEntry>, history, const std::string&)
  ZQ_FAILS(std::vector<DeviceSummary>, devices)
  ZQ_FAILS(Unit, syncNow)
  ZQ_FAILS(FolderPreview, previewImportFolder, const std::string&, const std::string&, bool, bool)
  ZQ_FAILS(FolderImportResult, importFolder, const std::string&, const std::string&, const std::string&,
           const std::string&, bool, bool)
#undef ZQ_FAILS
};

class NoNavigation final : public Navigator {
 public:
  void go(const std::string&) override {}
  void push(const std::string&) override {}
  bool canPop() const override { return false; }
  void pop() override {}
};

}  // namespace zenquil
