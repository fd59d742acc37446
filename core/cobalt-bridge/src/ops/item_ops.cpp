// Item operations on the open vault: listing, searching, creating, revealing,
// history, import and export, conflicts and vault ids. Each holds the slot for
// its whole core call; id texts are parsed and the item kind is checked first.
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "model/item_type.h"
#include "model/uuid.h"
#include "ops/ops.h"
#include "ops/session.h"

namespace cobalt_bridge::api {

using vault_core::error::VaultError;
using vault_core::model::Uuid;
using vault_core::session::ItemDraft;
using vault_core::session::Overview;
using vault_core::session::Vault;

namespace {

ItemRow item_row(const Uuid& id, uint16_t kind, const Overview& overview) {
  ItemRow row;
  row.id = id.to_string();
  row.kind = kind;
  if (auto it = overview.find("name"); it != overview.end()) row.title = it->second;
  return row;
}

List<Text> id_texts(const std::vector<Uuid>& ids) {
  List<Text> out;
  out.reserve(ids.size());
  for (const Uuid& id : ids) out.push_back(id.to_string());
  return out;
}

}  // namespace

OpResult<List<ItemRow>> vault_list_items(VaultListItemsArgs) {
  return with_vault([](Vault& vault) -> OpResult<List<ItemRow>> {
    List<ItemRow> rows;
    for (const auto& item : vault.list_items()) rows.push_back(item_row(item.id, item.item_type, item.overview));
    return rows;
  });
}

OpResult<List<ItemRow>> vault_search(VaultSearchArgs args) {
  return with_vault([&](Vault& vault) -> OpResult<List<ItemRow>> {
    // The item listing is the item cache in id order, one entry per id, so the
    // cache's own map finds a hit's entry directly; a hit with no entry is left out.
    const auto& items = vault.items();
    List<ItemRow> rows;
    for (const auto& hit : vault.search(args.query)) {
      auto it = items.find(hit.item_id);
      if (it == items.end()) continue;
      rows.push_back(item_row(it->first, it->second.item_type, it->second.overview));
    }
    return rows;
  });
}

OpResult<Text> vault_put_item(VaultPutItemArgs args) {
  if (!vault_core::model::item_type::is_valid(args.kind)) return fail(VaultError::SchemaInvalid);
  ItemDraft draft;
  draft.item_type = args.kind;
  for (OverviewField& field : args.overview)
    draft.overview.insert_or_assign(std::move(field.key), std::move(field.value));
  // A value displaced by a later field with the same key is wiped by the move-assignment.
  for (SecretField& field : args.secrets) draft.secrets.insert_or_assign(std::move(field.key), std::move(field.value));
  return with_vault([&](Vault& vault) -> OpResult<Text> {
    auto id = vault.put_item(draft);
    if (!id) return fail(id.error());
    return id->to_string();
  });
}

OpResult<Secret> vault_reveal_field(VaultRevealFieldArgs args) {
  std::optional<Uuid> id = Uuid::parse(args.item_id);
  if (!id) return fail(VaultError::Usage);
  return with_vault([&](Vault& vault) -> OpResult<Secret> {
    auto value = vault.reveal_field(*id, args.field);
    if (!value) return fail(value.error());
    return std::move(*value);
  });
}

OpResult<List<HistoryRow>> vault_history(VaultHistoryArgs args) {
  std::optional<Uuid> id = Uuid::parse(args.item_id);
  if (!id) return fail(VaultError::Usage);
  return with_vault([&](Vault& vault) -> OpResult<List<HistoryRow>> {
    auto versions = vault.history(*id);
    if (!versions) return fail(versions.error());
    List<HistoryRow> rows;
    rows.reserve(versions->size());
    for (auto& v : *versions) rows.push_back(HistoryRow{v.version, std::move(v.title)});
    return rows;
  });
}

OpResult<Empty> vault_export_to(VaultExportToArgs args) {
  return with_vault([&](Vault& vault) -> OpResult<Empty> {
    auto written = vault.export_to(args.path);
    if (!written) return fail(written.error());
    return Empty{};
  });
}

OpResult<uint32_t> vault_import_bytes(VaultImportBytesArgs args) {
  return with_vault([&](Vault& vault) -> OpResult<uint32_t> {
    auto imported = vault.import_bytes(args.format, args.bytes.span());
    if (!imported) return fail(imported.error());
    if (*imported > std::numeric_limits<uint32_t>::max()) return fail(VaultError::SchemaInvalid);
    return static_cast<uint32_t>(*imported);
  });
}

OpResult<List<Text>> vault_conflicts(VaultConflictsArgs) {
  return with_vault([](Vault& vault) -> OpResult<List<Text>> {
    auto ids = vault.conflicts();
    if (!ids) return fail(ids.error());
    return id_texts(*ids);
  });
}

OpResult<List<Text>> vault_list_vaults(VaultListVaultsArgs) {
  return with_vault([](Vault& vault) -> OpResult<List<Text>> { return id_texts(vault.list_vaults()); });
}

}  // namespace cobalt_bridge::api
