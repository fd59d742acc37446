// Vault::import_bytes and Vault::export_to: the session side of the exchange
// module's import and export files.
#include "exchange/files.h"
#include "files/files.h"
#include "model/item_type.h"
#include "session/internal.h"
#include "sync/item.h"

namespace vault_core::session {

Result<ItemDraft> into_draft(exchange::ExportedItem item) {
  if (!model::item_type::is_valid(item.type_id)) return VaultError::SchemaInvalid;
  ItemDraft draft;
  draft.overview = std::move(item.overview);
  draft.secrets = std::move(item.secrets);
  draft.item_type = item.type_id;
  return draft;
}

Result<uint64_t> Vault::import_bytes(std::string_view format, std::span<const uint8_t> bytes) {
  QV_TRY_ASSIGN(std::vector<exchange::ExportedItem> items, exchange::parse_import(format, bytes));
  // Items stored before a failure stay stored and queued; the rest are released (and wiped).
  QV_TRY(write_batch([&]() -> VoidResult {
    for (exchange::ExportedItem& item : items) {
      QV_TRY_ASSIGN(ItemDraft draft, into_draft(std::move(item)));
      QV_TRY(put_item(draft));
    }
    return error::ok();
  }));
  return static_cast<uint64_t>(items.size());
}

VoidResult Vault::export_to(const std::string& path) {
  std::vector<exchange::ExportedItem> list;
  list.reserve(items_.size());
  // items_ is ordered by item id, which is the export order.
  for (const auto& [item_id, item] : items_) {
    sync::ItemContext ctx{keys_.cmk,          keys_.cmk_kid, keys_.csk,    keys_.csk_kid,
                          keys_.container_id, item_id,       item.version, item.item_type};
    QV_TRY_ASSIGN(sync::ItemPlain plain, sync::open_item(ctx, item.body));
    list.push_back(exchange::ExportedItem{std::move(plain.overview), std::move(plain.secrets), item.item_type});
  }
  QV_TRY_ASSIGN(keys::SecretBytes document, exchange::encode_vault_json(list));
  list.clear();
  if (files::write_private(path, document.span())) return VaultError::Temporary;
  return error::ok();
}

}  // namespace vault_core::session
