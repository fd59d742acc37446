// A local vault made by the core before the app starts, so that a journey that
// is not about onboarding opens at the unlock page of a vault it knows.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "keys/secure.h"
#include "model/item_type.h"
#include "session/vault.h"

namespace e2e::local_vault {

inline constexpr const char* kPassword = "journey-pass-8";

struct Item {
  std::string name;
  vault_core::model::item_type::ItemType type;
  std::string field;
  std::string value;
};

// The vault folder the app uses for a data home: what its unlock page prefills.
inline std::filesystem::path folder_for(const std::filesystem::path& xdg_data_home) {
  return xdg_data_home / "quorvel-vault";
}

// Creates the vault in `folder` with `items`, synced locally so they are applied
// versions. Answers "" or what failed.
inline std::string create(const std::filesystem::path& folder, const std::vector<Item>& items) {
  namespace session = vault_core::session;
  session::Config config;
  config.data_dir = folder.string();
  auto created = session::Vault::create_local(config, vault_core::keys::SecretText(kPassword));
  if (!created) return "create_local failed";
  session::Vault& vault = created->vault;
  for (const Item& item : items) {
    session::ItemDraft draft;
    draft.item_type = item.type;
    draft.overview = {{"name", item.name}};
    draft.secrets.emplace(item.field, vault_core::keys::SecretText(item.value));
    if (!vault.put_item(draft)) return "put_item failed for " + item.name;
  }
  if (!items.empty() && !vault.sync()) return "sync failed";
  session::Vault::lock(std::move(vault));
  return "";
}

}  // namespace e2e::local_vault
