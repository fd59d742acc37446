// The UI's one view of the vault open in the core: five state values that
// decide which screens may be shown, and the seventeen operations screens open,
// create, lock and use a vault with. State changes only after a call
// succeeds, then listeners are notified once; failures pass through untouched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/core_lib_api.h"
#include "engine/async.h"
#include "secret/secret_text.h"
#include "util/change_notifier.h"

namespace zenquil {

struct ItemSummary {
  std::string id;
  int kind = 0;
  std::string title;
  bool operator==(const ItemSummary&) const = default;
};

struct DeviceSummary {
  std::string id;
  std::string status;
  std::string createdAt;
  bool isCurrent = false;
  bool operator==(const DeviceSummary&) const = default;
};

struct HistoryEntry {
  int64_t version = 0;
  std::string title;
  bool operator==(const HistoryEntry&) const = default;
};

struct FolderPreviewRow {
  std::string label;
  int64_t size = 0;
  std::string envName;
  bool fromEnv = false;
  bool operator==(const FolderPreviewRow&) const = default;
};

struct EnvCollision {
  std::string envName;
  std::vector<std::string> labels;
  bool operator==(const EnvCollision&) const = default;
};

struct FolderPreview {
  std::vector<FolderPreviewRow> rows;
  std::vector<std::string> emptyDirs;
  std::vector<std::string> skippedSymlinks;
  std::vector<EnvCollision> collisions;
  bool blocked = false;
  bool operator==(const FolderPreview&) const = default;
};

struct FolderImportRow {
  std::string label;
  std::string status;
  bool operator==(const FolderImportRow&) const = default;
};

struct FolderImportResult {
  int64_t created = 0;
  int64_t unchanged = 0;
  int64_t revised = 0;
  std::vector<FolderImportRow> rows;
  bool operator==(const FolderImportResult&) const = default;
};

// u64 values above the signed maximum saturate; they never wrap negative.
int64_t saturateToInt64(uint64_t v);

class VaultSession : public ChangeNotifier {
 public:
  using Unit = engine::Unit;
  template <class T>
  using Future = engine::Future<T>;

  bool unlocked() const { return unlocked_; }
  bool ready() const { return ready_; }
  bool localCreated() const { return localCreated_; }
  const std::optional<SecretText>& pendingKit() const { return pendingKit_; }
  const std::string& vaultPath() const { return vaultPath_; }

  virtual Future<Unit> lock() = 0;
  virtual Future<Unit> unlock(const std::string& server, const std::string& folder, const SecretText& password) = 0;
  virtual Future<Unit> unlockWithCode(const std::string& server, const std::string& folder, const SecretText& password,
                                      const SecretText& code) = 0;
  virtual Future<Unit> unlockRemembered(const std::string& server, const std::string& folder) = 0;
  virtual Future<Unit> createAccount(const std::string& server, const std::string& folder, const std::string& email,
                                     const SecretText& password) = 0;
  virtual Future<Unit> createLocal(const std::string& folder, const SecretText& password) = 0;
  virtual Future<Unit> joinWithKit(const std::string& server, const std::string& folder, const std::string& email,
                                   const SecretText& password, const SecretText& kit, const SecretText& code) = 0;
  virtual Future<bool> confirmSecretKey(const SecretText& secretKey) = 0;
  virtual Future<Unit> deleteAccount() = 0;
  virtual Future<std::vector<ItemSummary>> listItems() = 0;
  virtual Future<std::vector<ItemSummary>> search(const std::string& query) = 0;
  virtual Future<std::string> putItem(int kind, const std::string& title, const std::string& secretField,
                                      const SecretText& secretValue) = 0;
  virtual Future<std::vector<HistoryEntry>> history(const std::string& itemId) = 0;
  virtual Future<std::vector<DeviceSummary>> devices() = 0;
  virtual Future<Unit> syncNow() = 0;
  virtual Future<FolderPreview> previewImportFolder(const std::string& dir, const std::string& manifest, bool expandEnv,
                                                    bool allowCollisions) = 0;
  virtual Future<FolderImportResult> importFolder(const std::string& dir, const std::string& project,
                                                  const std::string& env, const std::string& manifest, bool expandEnv,
                                                  bool allowCollisions) = 0;

 protected:
  // The state a successful open or create leaves.
  void opened(const std::string& folder, std::optional<SecretText> kit, bool ready, bool local);
  void closed(bool byLock);

  bool unlocked_ = false;
  bool ready_ = false;
  bool localCreated_ = false;
  std::optional<SecretText> pendingKit_;
  std::string vaultPath_;
};

// The one implementation, over the bridge API. It lives as long as the
// process, so its continuations may hold it.
class CoreVaultSession final : public VaultSession {
 public:
  explicit CoreVaultSession(bridge::CoreLibApi& api) : api_(api) {}

  Future<Unit> lock() override;
  Future<Unit> unlock(const std::string& server, const std::string& folder, const SecretText& password) override;
  Future<Unit> unlockWithCode(const std::string& server, const std::string& folder, const SecretText& password,
                              const SecretText& code) override;
  Future<Unit> unlockRemembered(const std::string& server, const std::string& folder) override;
  Future<Unit> createAccount(const std::string& server, const std::string& folder, const std::string& email,
                             const SecretText& password) override;
  Future<Unit> createLocal(const std::string& folder, const SecretText& password) override;
  Future<Unit> joinWithKit(const std::string& server, const std::string& folder, const std::string& email,
                           const SecretText& password, const SecretText& kit, const SecretText& code) override;
  Future<bool> confirmSecretKey(const SecretText& secretKey) override;
  Future<Unit> deleteAccount() override;
  Future<std::vector<ItemSummary>> listItems() override;
  Future<std::vector<ItemSummary>> search(const std::string& query) override;
  Future<std::string> putItem(int kind, const std::string& title, const std::string& secretField,
                              const SecretText& secretValue) override;
  Future<std::vector<HistoryEntry>> history(const std::string& itemId) override;
  Future<std::vector<DeviceSummary>> devices() override;
  Future<Unit> syncNow() override;
  Future<FolderPreview> previewImportFolder(const std::string& dir, const std::string& manifest, bool expandEnv,
                                            bool allowCollisions) override;
  Future<FolderImportResult> importFolder(const std::string& dir, const std::string& project, const std::string& env,
                                          const std::string& manifest, bool expandEnv, bool allowCollisions) override;

 private:
  Future<Unit> afterOpen(Future<Unit> call, std::string folder);
  bridge::CoreLibApi& api_;
};

}  // namespace zenquil
