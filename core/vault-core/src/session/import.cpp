// The folder import's writes: batches in one transaction and the upsert of one secret.
#include "session/vault.h"

#include "session/internal.h"
#include "sync/item.h"

namespace vault_core::session {

using keys::SecretBytes;
using namespace detail;

VoidResult Vault::write_batch(const std::function<VoidResult()>& writes) {
  QV_TRY_ASSIGN(auto tx, engine_.store().begin());
  VoidResult written = writes();
  VoidResult committed = tx.commit();
  if (!committed) {
    // The items held in memory may now be ahead of the file.
    (void)rebuild();
    return written ? committed : written;
  }
  return written;
}

// ---- folder import ----

Result<UpsertOutcome> Vault::upsert_import(std::string_view project, std::string_view environment,
                                           const ImportedSecret& secret) {
  if (secret.label.empty() || project.empty() || environment.empty() || secret.path.empty() ||
      secret.value.size() > sync::kMaxSecretValue)
    return VaultError::SchemaInvalid;

  // The item with the lowest id among those that carry the key, as a scan in id order finds it.
  const std::pair<const Uuid, LocalItem>* match = nullptr;
  auto found = by_import_key_.find(ImportKey(project, environment, secret.label));
  if (found != by_import_key_.end() && !found->second.empty()) match = &*items_.find(*found->second.begin());

  if (match == nullptr) {
    QV_TRY_ASSIGN(Uuid id, crypto_ok(Uuid::now_v7()));
    // A fresh time-ordered id has no records or queued changes, as in put_item:
    // no scan of the container for its version.
    auto [ov, secrets] = import_fields(project, environment, secret);
    QV_TRY(store_item_at(id, 0, std::move(ov), std::move(secrets)));
    return UpsertOutcome::Created;
  }

  const Uuid item_id = match->first;
  const LocalItem& item = match->second;
  QV_TRY_ASSIGN(auto opened,
                sync::open_secret_bytes(item_context(keys_, item_id, item.version, item.item_type), item.body));
  const std::string key = secret.env_name && !secret.env_name->empty() ? std::string(*secret.env_name) : "value";
  auto it = opened.find(key);
  bool unchanged = it != opened.end() && it->second.size() == secret.value.size() &&
                   keys::equal_ct(it->second.data(), secret.value.data(), secret.value.size());
  opened.clear();
  if (unchanged) return UpsertOutcome::Unchanged;
  QV_TRY(write_import(item_id, project, environment, secret));
  return UpsertOutcome::Revised;
}

VoidResult Vault::write_import(const Uuid& item_id, std::string_view project, std::string_view environment,
                               const ImportedSecret& secret) {
  auto [ov, secrets] = import_fields(project, environment, secret);
  return store_item(item_id, std::move(ov), std::move(secrets));
}

std::pair<Overview, std::map<std::string, SecretBytes>> Vault::import_fields(std::string_view project,
                                                                             std::string_view environment,
                                                                             const ImportedSecret& secret) {
  Overview ov;
  ov["name"] = std::string(secret.label);
  ov["project"] = std::string(project);
  ov["environment"] = std::string(environment);
  ov["path"] = std::string(secret.path);
  const bool has_env = secret.env_name && !secret.env_name->empty();
  if (has_env) ov["env_key"] = std::string(*secret.env_name);
  if (secret.source) ov["source"] = std::string(*secret.source);
  std::map<std::string, SecretBytes> secrets;
  secrets.emplace(has_env ? std::string(*secret.env_name) : std::string("value"),
                  SecretBytes(secret.value.data(), secret.value.size()));
  return {std::move(ov), std::move(secrets)};
}

}  // namespace vault_core::session
