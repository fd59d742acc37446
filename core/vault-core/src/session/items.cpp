// Items: saving, listing, revealing, history, and the rebuild of the item map and index.
#include "session/vault.h"

#include "session/internal.h"
#include "sync/item.h"

namespace vault_core::session {

using keys::SecretBytes;
using keys::SecretText;
using namespace detail;

namespace {

std::optional<std::tuple<std::string, std::string, std::string>> import_key(const Overview& ov) {
  auto p = ov.find("project"), e = ov.find("environment"), n = ov.find("name");
  if (p == ov.end() || e == ov.end() || n == ov.end()) return std::nullopt;
  return std::make_tuple(p->second, e->second, n->second);
}

}  // namespace

void Vault::remember(const Uuid& item_id, LocalItem item) {
  auto [it, fresh] = items_.try_emplace(item_id);
  if (!fresh) {
    if (auto old = import_key(it->second.overview)) {
      auto k = by_import_key_.find(*old);
      if (k != by_import_key_.end()) {
        k->second.erase(item_id);
        if (k->second.empty()) by_import_key_.erase(k);
      }
    }
  }
  if (auto key = import_key(item.overview)) by_import_key_[*key].insert(item_id);
  it->second = std::move(item);
}

void Vault::forget_items() {
  items_.clear();
  by_import_key_.clear();
}

// ---- items ----

Result<Uuid> Vault::put_item(const ItemDraft& draft) {
  QV_TRY_ASSIGN(Uuid item_id, crypto_ok(Uuid::now_v7()));
  // A fresh time-ordered id has no records or queued changes: its base version is 0.
  const uint64_t base = 0;
  const uint64_t version = base + 1;
  QV_TRY_ASSIGN(auto body,
                sync::seal_item(item_context(keys_, item_id, version, draft.item_type), draft.overview, draft.secrets));
  QV_TRY(engine_.enqueue_with_base(keys_.container_id, item_id, draft.item_type, base, body));
  index_.insert(search::SearchHit{item_id, keys_.container_id, draft.item_type}, draft.overview);
  remember(item_id, LocalItem{std::move(body), version, draft.overview, draft.item_type});
  return item_id;
}

VoidResult Vault::store_item(const Uuid& item_id, Overview overview, std::map<std::string, SecretBytes> secrets) {
  QV_TRY_ASSIGN(uint64_t base, engine_.store().item_version(keys_.container_id, item_id));
  return store_item_at(item_id, base, std::move(overview), std::move(secrets));
}

VoidResult Vault::store_item_at(const Uuid& item_id, uint64_t base, Overview overview,
                                std::map<std::string, SecretBytes> secrets) {
  constexpr ItemType kType = model::item_type::kEnvVarSet;
  const uint64_t version = base + 1;
  auto body = sync::seal_item_bytes(item_context(keys_, item_id, version, kType), overview, secrets);
  secrets.clear();  // each value wipes itself
  if (!body) return body.error();
  QV_TRY(engine_.enqueue_with_base(keys_.container_id, item_id, kType, base, *body));
  index_.insert(search::SearchHit{item_id, keys_.container_id, kType}, overview);
  remember(item_id, LocalItem{std::move(body).value(), version, std::move(overview), kType});
  return error::ok();
}

std::vector<ItemListing> Vault::list_items() const {
  std::vector<ItemListing> out;
  out.reserve(items_.size());
  for (const auto& [id, item] : items_) out.push_back(ItemListing{id, item.item_type, item.overview});
  return out;
}

std::vector<Uuid> Vault::list_vaults() const { return {keys_.container_id}; }

Result<SecretText> Vault::reveal_field(const Uuid& item_id, std::string_view field) const {
  auto it = items_.find(item_id);
  if (it == items_.end()) return VaultError::NotFound;
  const LocalItem& item = it->second;
  QV_TRY_ASSIGN(sync::ItemPlain plain,
                sync::open_item(item_context(keys_, item_id, item.version, item.item_type), item.body));
  auto f = plain.secrets.find(std::string(field));
  if (f == plain.secrets.end()) return VaultError::NotFound;
  return f->second.clone();
}

std::vector<search::SearchHit> Vault::search(std::string_view query) const { return index_.query(query); }

Result<std::vector<VersionInfo>> Vault::history(const Uuid& item_id) {
  QV_TRY_ASSIGN(auto bodies, engine_.store().item_bodies(keys_.container_id, item_id));
  std::vector<VersionInfo> out;
  for (const store::StoredBody& b : bodies) {
    if (!model::item_type::is_valid(b.type_id)) continue;
    const uint64_t version = b.base_version + 1;
    QV_TRY_ASSIGN(Overview ov, sync::open_overview(item_context(keys_, item_id, version, b.type_id), b.ciphertext));
    auto name = ov.find("name");
    out.push_back(VersionInfo{version, name == ov.end() ? std::string() : name->second});
  }
  return out;
}

Result<std::vector<Uuid>> Vault::conflicts() { return engine_.store().conflicts(); }

VoidResult Vault::rebuild() {
  store::LocalStore& store = engine_.store();
  QV_TRY_ASSIGN(auto bodies, store.latest_bodies(keys_.container_id));
  QV_TRY_ASSIGN(auto queued, store.outbox(keys_.container_id));

  forget_items();
  index_.clear();

  auto load = [&](const Uuid& item_id, uint64_t base, uint16_t type_id, std::vector<uint8_t> body) -> VoidResult {
    const uint64_t version = base + 1;
    QV_TRY_ASSIGN(Overview ov, sync::open_overview(item_context(keys_, item_id, version, type_id), body));
    index_.insert(search::SearchHit{item_id, keys_.container_id, type_id}, ov);
    remember(item_id, LocalItem{std::move(body), version, std::move(ov), type_id});
    return error::ok();
  };

  for (store::StoredBody& b : bodies) {
    if (!model::item_type::is_valid(b.type_id)) continue;
    QV_TRY(load(b.item_id, b.base_version, b.type_id, std::move(b.ciphertext)));
  }

  // Queued changes not yet in the log stay visible: per item the one with the
  // highest base version, when it is newer than what the log holds.
  std::map<Uuid, size_t> newest;
  std::vector<Uuid> order;
  for (size_t i = 0; i < queued.size(); ++i) {
    auto [it, fresh] = newest.try_emplace(queued[i].item_id, i);
    if (fresh) order.push_back(queued[i].item_id);
    else if (queued[i].base_version >= queued[it->second].base_version) it->second = i;
  }
  for (const Uuid& item_id : order) {
    sync::PushOp& op = queued[newest[item_id]];
    if (!model::item_type::is_valid(op.type_id)) continue;
    auto applied = items_.find(item_id);
    if (applied != items_.end() && applied->second.version > op.base_version) continue;
    QV_TRY(load(item_id, op.base_version, op.type_id, std::move(op.ciphertext)));
  }
  return error::ok();
}

}  // namespace vault_core::session
