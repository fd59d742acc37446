#include "session/vault_session.h"

#include <limits>

#include "bridge/bridge_errors.h"

namespace zenquil {

using engine::Unit;

int64_t saturateToInt64(uint64_t v) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return v > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(v);
}

void VaultSession::opened(const std::string& folder, std::optional<SecretText> kit, bool ready, bool local) {
  vaultPath_ = folder;
  pendingKit_ = std::move(kit);
  unlocked_ = true;
  ready_ = ready;
  localCreated_ = local;
  notifyListeners();
}

void VaultSession::closed(bool byLock) {
  // A lock keeps `ready` and forgets the local create; a deleted account does
  // the opposite.
  unlocked_ = false;
  pendingKit_.reset();
  if (byLock) {
    localCreated_ = false;
  } else {
    ready_ = false;
  }
  notifyListeners();
}

namespace {

std::vector<ItemSummary> summaries(const std::vector<bridge::ItemRow>& rows) {
  std::vector<ItemSummary> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back({r.id, r.kind, r.title});
  return out;
}

}  // namespace

VaultSession::Future<Unit> CoreVaultSession::afterOpen(Future<Unit> call, std::string folder) {
  return call.then([this, folder = std::move(folder)](Unit) {
    opened(folder, std::nullopt, true, localCreated_);
    return Unit{};
  });
}

VaultSession::Future<Unit> CoreVaultSession::lock() {
  return api_.coreApiVaultLock().then([this](Unit) {
    closed(true);
    return Unit{};
  });
}

VaultSession::Future<Unit> CoreVaultSession::unlock(const std::string& server, const std::string& folder,
                                                    const SecretText& password) {
  return afterOpen(api_.coreApiVaultUnlock(server, folder, password), folder);
}

VaultSession::Future<Unit> CoreVaultSession::unlockWithCode(const std::string& server, const std::string& folder,
                                                            const SecretText& password, const SecretText& code) {
  return afterOpen(api_.coreApiVaultUnlockWithCode(server, folder, password, code), folder);
}

VaultSession::Future<Unit> CoreVaultSession::unlockRemembered(const std::string& server, const std::string& folder) {
  return afterOpen(api_.coreApiVaultUnlockRemembered(server, folder), folder);
}

VaultSession::Future<Unit> CoreVaultSession::joinWithKit(const std::string& server, const std::string& folder,
                                                         const std::string& email, const SecretText& password,
                                                         const SecretText& kit, const SecretText& code) {
  return afterOpen(api_.coreApiVaultJoin(server, folder, email, password, kit, code), folder);
}

VaultSession::Future<Unit> CoreVaultSession::createAccount(const std::string& server, const std::string& folder,
                                                           const std::string& email, const SecretText& password) {
  return api_.coreApiVaultCreateAccount(server, folder, email, password).then([this, folder](SecretText kit) {
    opened(folder, std::move(kit), false, false);
    return Unit{};
  });
}

VaultSession::Future<Unit> CoreVaultSession::createLocal(const std::string& folder, const SecretText& password) {
  return api_.coreApiVaultCreateLocal(folder, password).then([this, folder](SecretText kit) {
    opened(folder, std::move(kit), false, true);
    return Unit{};
  });
}

VaultSession::Future<bool> CoreVaultSession::confirmSecretKey(const SecretText& secretKey) {
  return api_.coreApiVaultConfirmSecretKey(secretKey).then([this](bool matches) {
    if (matches) {
      pendingKit_.reset();
      ready_ = true;
      notifyListeners();
    }
    return matches;
  });
}

VaultSession::Future<Unit> CoreVaultSession::deleteAccount() {
  return api_.coreApiVaultDeleteAccount().then([this](Unit) {
    closed(false);
    return Unit{};
  });
}

VaultSession::Future<std::vector<ItemSummary>> CoreVaultSession::listItems() {
  return api_.coreApiVaultListItems().then([](std::vector<bridge::ItemRow> rows) { return summaries(rows); });
}

VaultSession::Future<std::vector<ItemSummary>> CoreVaultSession::search(const std::string& query) {
  return api_.coreApiVaultSearch(query).then([](std::vector<bridge::ItemRow> rows) { return summaries(rows); });
}

VaultSession::Future<std::string> CoreVaultSession::putItem(int kind, const std::string& title,
                                                            const std::string& secretField,
                                                            const SecretText& secretValue) {
  std::vector<bridge::OverviewField> overview{{"name", title}};
  std::vector<bridge::SecretField> secrets{{secretField, secretValue}};
  return api_.coreApiVaultPutItem(kind, overview, secrets);
}

VaultSession::Future<std::vector<HistoryEntry>> CoreVaultSession::history(const std::string& itemId) {
  return api_.coreApiVaultHistory(itemId).then([](std::vector<bridge::HistoryRow> rows) {
    std::vector<HistoryEntry> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back({saturateToInt64(r.version), r.title});
    return out;
  });
}

VaultSession::Future<std::vector<DeviceSummary>> CoreVaultSession::devices() {
  return api_.coreApiVaultDevices().then([](std::vector<bridge::DeviceRow> rows) {
    std::vector<DeviceSummary> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back({r.id, r.status, r.created_at, r.is_current});
    return out;
  });
}

VaultSession::Future<Unit> CoreVaultSession::syncNow() {
  // The core answers an unreachable server with counts and the offline flag;
  // nothing was exchanged, so it is the core's Offline failure, not a sync.
  return api_.coreApiVaultSync().then([](bridge::SyncCounts counts) {
    if (counts.offline) throw bridge::CoreError("offline");
    return Unit{};
  });
}

VaultSession::Future<FolderPreview> CoreVaultSession::previewImportFolder(const std::string& dir,
                                                                          const std::string& manifest, bool expandEnv,
                                                                          bool allowCollisions) {
  return api_.coreApiVaultPreviewImportDir(dir, manifest, expandEnv, allowCollisions).then([](bridge::ImportTree tree) {
    FolderPreview out;
    for (const auto& r : tree.rows) out.rows.push_back({r.label, saturateToInt64(r.size), r.env_name, r.from_env});
    out.emptyDirs = std::move(tree.empty_dirs);
    out.skippedSymlinks = std::move(tree.skipped_symlinks);
    for (auto& c : tree.clashes) out.collisions.push_back({std::move(c.env_name), std::move(c.labels)});
    out.blocked = tree.blocked;
    return out;
  });
}

VaultSession::Future<FolderImportResult> CoreVaultSession::importFolder(const std::string& dir,
                                                                        const std::string& project,
                                                                        const std::string& env,
                                                                        const std::string& manifest, bool expandEnv,
                                                                        bool allowCollisions) {
  return api_.coreApiVaultImportDir(dir, project, env, manifest, expandEnv, allowCollisions)
      .then([](bridge::ImportSummary summary) {
        FolderImportResult out{summary.created, summary.unchanged, summary.revised, {}};
        for (auto& w : summary.written) out.rows.push_back({std::move(w.label), std::move(w.status)});
        return out;
      });
}

}  // namespace zenquil
