// A session whose previews, imports and account deletions the test answers
// through the main loop; every other operation fails at once.
#pragma once

#include <deque>
#include <stdexcept>

#include "engine/async.h"
#include "presentation/router/routes.h"
#include "session/vault_session.h"

namespace zenquil {

using engine::Unit;

struct PreviewCall {
  std::string folder, manifest;
  bool expandEnv, allowCollisions;
  engine::Promise<FolderPreview> answer;
};
struct ImportCall {
  std::string folder, project, environment, manifest;
  bool expandEnv, allowCollisions;
  engine::Promise<FolderImportResult> answer;
};

class FakeSession final : public VaultSession {
 public:
  std::deque<PreviewCall> previews;
  std::deque<ImportCall> imports;
  std::deque<engine::Promise<Unit>> deletes;
  void setVaultPath(std::string path) { vaultPath_ = std::move(path); }

  Future<Unit> deleteAccount() override {
    deletes.emplace_back();
    return deletes.back().future();
  }

  Future<FolderPreview> previewImportFolder(const std::string& folder, const std::string& manifest, bool expand,
                                            bool allow) override {
    previews.push_back({folder, manifest, expand, allow, {}});
    return previews.back().answer.future();
  }
  Future<FolderImportResult> importFolder(const std::string& folder, const std::string& project,
                                          const std::string& environment, const std::string& manifest, bool expand,
                                          bool allow) override {
    imports.push_back({folder, project, environment, manifest, expand, allow, {}});
    return imports.back().answer.future();
  }
#define ZQ_UNUSED(T, name, ...) \
  Future<T> name(__VA_ARGS__) override { return engine::make_failed<T>(std::make_exception_ptr(std::runtime_error(#name))); }
  ZQ_UNUSED(Unit, lock)
  ZQ_UNUSED(Unit, unlock, const std::string&, const std::string&, const SecretText&)
  ZQ_UNUSED(Unit, unlockWithCode, const std::string&, const std::string&, const SecretText&, const SecretText&)
  ZQ_UNUSED(Unit, unlockRemembered, const std::string&, const std::string&)
  ZQ_UNUSED(Unit, createAccount, const std::string&, const std::string&, const std::string&, const SecretText&)
  ZQ_UNUSED(Unit, createLocal, const std::string&, const SecretText&)
  ZQ_UNUSED(Unit, joinWithKit, const std::string&, const std::string&, const std::string&, const SecretText&,
            const SecretText&, const SecretText&)
  ZQ_UNUSED(bool, confirmSecretKey, const SecretText&)
  ZQ_UNUSED(std::vector<ItemSummary>, listItems)
  ZQ_UNUSED(std::vector<ItemSummary>, search, const std::string&)
  ZQ_UNUSED(std::string, putItem, int, const std::string&, const std::string&, const SecretText&)
  ZQ_UNUSED(std::vector<HistoryEntry>, history, const std::string&)
  ZQ_UNUSED(std::vector<DeviceSummary>, devices)
  ZQ_UNUSED(Unit, syncNow)
#undef ZQ_UNUSED
};

// Pages under test that navigate nowhere.
class NoNavigation final : public Navigator {
 public:
  void go(const std::string&) override {}
  void push(const std::string&) override {}
  bool canPop() const override { return false; }
  void pop() override {}
};

}  // namespace zenquil
