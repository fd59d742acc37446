#include "session/vault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "api/totp.h"
#include "files/files.h"
#include "crypto/crypto.h"
#include "keyset/keyset.h"
#include "secret_key/secret_key.h"
#include "session/files.h"
#include "session/internal.h"
#include "sync/item.h"
#include "text/codec.h"
#include "text/unicode.h"

namespace vault_core::session {

using error::to_vault;
using keys::SecretBytes;
using keys::SecretText;
using namespace detail;

namespace {

// audit.log gains one short line per local sync; a larger file is not ours.
constexpr size_t kMaxAuditLog = size_t{256} << 20;

// Seals one account record under `key` with the wrap AAD of the ASK's key id.
Result<std::vector<uint8_t>> seal_record(crypto::KeyRef key, const Id16& ask_kid, const Uuid& account_id,
                                         std::string_view name, std::span<const uint8_t> plaintext) {
  auto env = crypto::seal(key, wrap_aad(ask_kid, account_id, name), plaintext);
  if (!env) return to_vault(env.error());
  return env->to_bytes();
}

std::string layout_json(const Id16& ask_kid, const Id16& cmk_kid, const Uuid& container, const Id16& csk_kid) {
  // Compact, members in this fixed (sorted) order.
  return "{\"ask_kid\":\"" + keys::hex(ask_kid) + "\",\"cmk_kid\":\"" + keys::hex(cmk_kid) + "\",\"container\":\"" +
         container.to_string() + "\",\"csk_kid\":\"" + keys::hex(csk_kid) + "\"}";
}

Result<Id16> random_kid() {
  Id16 kid;
  if (!keys::fill_random(kid.data(), kid.size())) return VaultError::Temporary;
  return kid;
}

}  // namespace

// ---- account-record helpers ----

aad::Aad wrap_aad(const Id16& kid, const Uuid& account_id, std::string_view name) {
  aad::Aad a;
  a.kid = kid;
  a.purpose = aad::kAccountSecret;
  a.object_id = account_id.bytes;
  a.object_version = 1;
  a.name = std::string(name);
  return a;
}

aad::Aad device_aad(const Id16& kid, const Uuid& account_id) {
  aad::Aad a = wrap_aad(kid, account_id, "device-ask");
  a.purpose = aad::kDeviceWrap;
  return a;
}

Result<Id16> kid_of(const nlohmann::json& layout, std::string_view member) {
  if (!layout.is_object()) return VaultError::Integrity;
  auto it = layout.find(std::string(member));
  if (it == layout.end() || !it->is_string()) return VaultError::Integrity;
  const auto& s = it->get_ref<const std::string&>();
  Id16 kid;
  if (!text::hex_decode(s, kid.data(), kid.size())) return VaultError::Integrity;
  return kid;
}

Result<SecretBytes> open_raw(crypto::KeyRef key, const Id16& kid, const Uuid& account_id, std::string_view name,
                             std::span<const uint8_t> blob) {
  auto env = crypto::Envelope::parse(blob);
  if (!env) return VaultError::Integrity;
  auto plain = crypto::open(key, wrap_aad(kid, account_id, name), *env);
  if (!plain) return VaultError::Integrity;
  return std::move(plain).value();
}

Result<keys::SymKey> open_key(crypto::KeyRef key, const Id16& kid, const Uuid& account_id, std::string_view name,
                              std::span<const uint8_t> blob) {
  QV_TRY_ASSIGN(SecretBytes plain, open_raw(key, kid, account_id, name, blob));
  if (plain.size() != keys::kKeyBytes) return VaultError::Integrity;
  return keys::SymKey(plain.data());
}

VoidResult write_secret(const std::string& folder, std::span<const uint8_t, 16> secret_key) {
  if (files::write_private(join(folder, kDeviceSecret), secret_key)) return VaultError::Temporary;
  return error::ok();
}

VoidResult make_vault_folder(const std::string& folder) {
  if (files::make_private_dir(folder)) return VaultError::Temporary;
  return error::ok();
}

uint64_t unix_secs() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

// ---- creation ----

Result<Created> Vault::create_local(const Config& config, SecretText password) {
  return provision(config, kPlaceholderEmail, std::move(password), false);
}

Result<Created> Vault::create_account(const Config& config, std::string_view email, SecretText password) {
  if (email.find('@') == std::string_view::npos) return VaultError::Usage;
  return provision(config, email, std::move(password), true);
}

Result<Created> Vault::provision(const Config& config, std::string_view email, SecretText password,
                                 bool server_mode) {
  if (config.kdf_m < kMinKdfM || config.kdf_t < kMinKdfT || config.kdf_p < kMinKdfP) return VaultError::Usage;

  QV_TRY(make_vault_folder(config.data_dir));

  QV_TRY_ASSIGN(Uuid account_id, crypto_ok(Uuid::now_v7()));
  QV_TRY_ASSIGN(Uuid device_id, crypto_ok(Uuid::now_v7()));
  QV_TRY_ASSIGN(Uuid container_id, crypto_ok(Uuid::now_v7()));
  QV_TRY_ASSIGN(secret_key::SecretKey sk, crypto_ok(secret_key::SecretKey::generate()));

  crypto::KdfParams cost{config.kdf_m, config.kdf_t, config.kdf_p};
  QV_TRY_ASSIGN(keys::UnlockKeys uk,
                crypto_ok(crypto::derive_unlock(password.view(), sk.bytes(), account_id.bytes, cost)));
  password.clear();

  QV_TRY_ASSIGN(keys::SymKey ask, crypto_ok(keys::SymKey::generate()));
  QV_TRY_ASSIGN(keys::SymKey cmk, crypto_ok(keys::SymKey::generate()));
  QV_TRY_ASSIGN(keys::SymKey csk, crypto_ok(keys::SymKey::generate()));
  QV_TRY_ASSIGN(keys::Ed25519Secret seed, crypto_ok(keys::Ed25519Secret::generate()));
  QV_TRY_ASSIGN(keys::X25519Secret agree, crypto_ok(keys::X25519Secret::generate()));
  QV_TRY_ASSIGN(Id16 ask_kid, random_kid());
  QV_TRY_ASSIGN(Id16 cmk_kid, random_kid());
  QV_TRY_ASSIGN(Id16 csk_kid, random_kid());
  QV_TRY_ASSIGN(SecretText totp, crypto_ok(api::totp_secret()));

  std::array<uint8_t, 16> auth_salt;
  if (!keys::fill_random(auth_salt.data(), auth_salt.size())) return VaultError::Temporary;
  QV_TRY_ASSIGN(auto verifier_bytes, crypto_ok(crypto::auth_verifier(uk.ak.bytes(), auth_salt)));
  const SecretBytes verifier(verifier_bytes.data(), verifier_bytes.size());
  keys::wipe(verifier_bytes.data(), verifier_bytes.size());

  QV_TRY_ASSIGN(auto rec_ask, seal_record(uk.auk.bytes(), ask_kid, account_id, "ask", ask.bytes()));
  QV_TRY_ASSIGN(auto rec_cmk, seal_record(ask.bytes(), ask_kid, account_id, "cmk", cmk.bytes()));
  QV_TRY_ASSIGN(auto rec_csk, seal_record(ask.bytes(), ask_kid, account_id, "csk", csk.bytes()));
  QV_TRY_ASSIGN(auto rec_sign, seal_record(ask.bytes(), ask_kid, account_id, "sign", seed.bytes()));
  QV_TRY_ASSIGN(auto rec_totp, seal_record(ask.bytes(), ask_kid, account_id, "totp", totp.bytes().span()));
  std::string layout = layout_json(ask_kid, cmk_kid, container_id, csk_kid);
  QV_TRY_ASSIGN(auto sealed_layout, seal_record(ask.bytes(), ask_kid, account_id, "layout", as_bytes(layout)));

  keyset::KeysetParts parts{SecretBytes(rec_ask.data(), rec_ask.size()), SecretBytes(rec_cmk.data(), rec_cmk.size()),
                            SecretBytes(rec_csk.data(), rec_csk.size()),
                            SecretBytes(sealed_layout.data(), sealed_layout.size())};
  QV_TRY_ASSIGN(auto keyset_bytes, keyset::encode_keyset(parts));

  QV_TRY_ASSIGN(api::HttpClient client, detail::make_client(config.server, seed, config.client_options));
  if (server_mode) {
    api::Signup signup;
    signup.email = std::string(email);
    signup.ask_envelope = SecretBytes(keyset_bytes.data(), keyset_bytes.size());
    signup.totp_secret = totp.clone();
    signup.account_id = account_id;
    signup.device_id = device_id;
    signup.auth_verifier = verifier.clone();
    signup.auth_salt = SecretBytes(auth_salt.data(), auth_salt.size());
    signup.sign_public = seed.public_key();
    signup.agree_public = agree.public_key();
    signup.kdf = cost;
    QV_TRY(client.signup(signup));
  }

  QV_TRY(write_secret(config.data_dir, sk.bytes()));
  QV_TRY_ASSIGN(store::LocalStore store, store::LocalStore::open(join(config.data_dir, kVaultDb)));

  store::AccountProfile profile;
  profile.account_id = account_id;
  profile.device_id = device_id;
  profile.server = server_mode ? config.server : std::string();
  profile.email = std::string(email);
  profile.kdf_m = config.kdf_m;
  profile.kdf_t = config.kdf_t;
  profile.kdf_p = config.kdf_p;
  QV_TRY(store.set_profile(profile, auth_salt));
  QV_TRY(store.put_wrapped("ask", rec_ask));
  QV_TRY(store.put_wrapped("cmk", rec_cmk));
  QV_TRY(store.put_wrapped("csk", rec_csk));
  QV_TRY(store.put_wrapped("sign", rec_sign));
  QV_TRY(store.put_wrapped("totp", rec_totp));
  QV_TRY(store.put_wrapped("layout", as_bytes(layout)));
  // The mode is always written, so a folder that once held the other kind of vault is not left behind.
  QV_TRY(store.set_mode(server_mode ? "server" : kModeLocal));

  QV_TRY_ASSIGN(sync::SyncEngine engine, sync::SyncEngine::open(std::move(store), seed.clone(), device_id));

  OpenKeys k = open_keys(std::string(email), std::move(totp), std::move(ask), std::move(cmk), std::move(csk),
                         Layout{ask_kid, cmk_kid, csk_kid, container_id}, account_id, device_id);

  Vault vault(std::move(k), std::move(client), config, std::move(engine));
  return Created{std::move(vault), emergency_kit::EmergencyKit{account_id, std::move(sk)}};
}

void Vault::lock(Vault vault) noexcept { (void)vault; }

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

uint64_t Vault::now() const { return clock_ ? clock_() : unix_secs(); }

bool Vault::confirm_secret_key(std::string_view typed) const {
  return emergency_kit::matches_device_secret(data_dir_, keys_.account_id, typed);
}

// ---- unlock ----

Result<Vault> Vault::unlock(const Config& config, SecretText password) {
  return unlock_inner(config, std::move(password), std::nullopt);
}

Result<Vault> Vault::unlock_with_code(const Config& config, SecretText password, std::string_view code) {
  bool ok = code.size() == 6;
  for (char c : code) ok = ok && c >= '0' && c <= '9';
  if (!ok) return VaultError::Usage;
  return unlock_inner(config, std::move(password), code);
}

Result<Vault> Vault::unlock_inner(const Config& config, SecretText password, std::optional<std::string_view> code) {
  std::optional<SecretBytes> secret(std::in_place);
  if (files::read_regular(join(config.data_dir, kDeviceSecret), 16, *secret) || secret->size() != 16)
    return VaultError::Locked;

  QV_TRY_ASSIGN(store::LocalStore store, store::LocalStore::open(join(config.data_dir, kVaultDb)));
  QV_TRY_ASSIGN(store::AccountProfile profile, store.profile());

  crypto::KdfParams cost{profile.kdf_m, profile.kdf_t, profile.kdf_p};
  QV_TRY_ASSIGN(keys::UnlockKeys uk,
                crypto_ok(crypto::derive_unlock(password.view(), std::span<const uint8_t, 16>(secret->data(), 16),
                                                profile.account_id.bytes, cost)));
  password.clear();
  secret->clear();

  QV_TRY_ASSIGN(auto layout_blob, store.wrapped("layout"));
  if (!layout_blob) return VaultError::Integrity;
  QV_TRY_ASSIGN(Layout layout, parse_layout(*layout_blob));
  const Id16& ask_kid = layout.ask_kid;
  const Uuid& account = profile.account_id;
  QV_TRY_ASSIGN(auto rec_ask, required_record(store, "ask"));
  QV_TRY_ASSIGN(keys::SymKey ask, open_key(uk.auk.bytes(), ask_kid, account, "ask", rec_ask));
  QV_TRY_ASSIGN(auto rec_cmk, required_record(store, "cmk"));
  QV_TRY_ASSIGN(keys::SymKey cmk, open_key(ask.bytes(), ask_kid, account, "cmk", rec_cmk));
  QV_TRY_ASSIGN(auto rec_csk, required_record(store, "csk"));
  QV_TRY_ASSIGN(keys::SymKey csk, open_key(ask.bytes(), ask_kid, account, "csk", rec_csk));
  QV_TRY_ASSIGN(auto rec_sign, required_record(store, "sign"));
  QV_TRY_ASSIGN(SecretBytes seed_bytes, open_raw(ask.bytes(), ask_kid, account, "sign", rec_sign));
  if (seed_bytes.size() != 32) return VaultError::Integrity;
  keys::Ed25519Secret seed(seed_bytes.data());
  seed_bytes.clear();

  SecretText totp_secret;
  SecretText login_code;
  if (code) {
    login_code = SecretText(*code);
  } else {
    QV_TRY_ASSIGN(auto rec_totp, store.wrapped("totp"));
    if (!rec_totp || !sealed_under(*rec_totp, ask_kid)) return VaultError::Usage;
    QV_TRY_ASSIGN(SecretBytes totp_bytes, open_raw(ask.bytes(), ask_kid, account, "totp", *rec_totp));
    SecretText secret_text(std::move(totp_bytes));
    if (!text::is_valid_utf8(secret_text.view())) return VaultError::Integrity;
    QV_TRY_ASSIGN(std::string computed,
                  api::totp_code(secret_text.view(), config.client_options.clock ? config.client_options.clock() : unix_secs()));
    login_code = SecretText::take(computed);
    totp_secret = std::move(secret_text);
  }

  QV_TRY_ASSIGN(std::string mode, store.mode());
  QV_TRY_ASSIGN(api::HttpClient client, detail::make_client(profile.server, seed, config.client_options));
  if (mode != kModeLocal && !profile.server.empty()) {
    // The keyset in the reply is not needed here: the keys come from the store.
    QV_TRY_ASSIGN(auto keyset, client.login_with_code(profile.email, profile.device_id, uk.ak.bytes(),
                                                      login_code.view()));
    (void)keyset;
  }
  login_code.clear();

  QV_TRY_ASSIGN(sync::SyncEngine engine, sync::SyncEngine::open(std::move(store), std::move(seed), profile.device_id));

  OpenKeys k = open_keys(profile.email, std::move(totp_secret), std::move(ask), std::move(cmk), std::move(csk),
                         layout, profile.account_id, profile.device_id);

  Vault vault(std::move(k), std::move(client), config, std::move(engine));
  QV_TRY(vault.rebuild());
  return vault;
}

// ---- items ----

Result<Uuid> Vault::put_item(const ItemDraft& draft) {
  QV_TRY_ASSIGN(Uuid item_id, crypto_ok(Uuid::now_v7()));
  // A fresh time-ordered id has no records or queued changes: its base version is 0.
  const uint64_t base = 0;
  const uint64_t version = base + 1;
  QV_TRY_ASSIGN(auto body, sync::seal_item(item_context(keys_, item_id, version, draft.item_type), draft.overview,
                                           draft.secrets));
  QV_TRY(engine_.enqueue_with_base(keys_.container_id, item_id, draft.item_type, base, body));
  index_.insert(search::SearchHit{item_id, keys_.container_id, draft.item_type}, draft.overview);
  remember(item_id, LocalItem{std::move(body), version, draft.overview, draft.item_type});
  return item_id;
}

VoidResult Vault::store_item(const Uuid& item_id, Overview overview, std::map<std::string, SecretBytes> secrets) {
  constexpr ItemType kType = model::item_type::kEnvVarSet;
  QV_TRY_ASSIGN(uint64_t base, engine_.store().item_version(keys_.container_id, item_id));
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

Result<sync::SyncReport> Vault::sync() {
  QV_TRY_ASSIGN(std::string mode, engine_.store().mode());
  sync::SyncReport report;
  if (mode == kModeLocal) {
    QV_TRY_ASSIGN(report, engine_.commit_local(keys_.device_id));
    std::string path = join(data_dir_, kAuditLog);
    // A log that cannot be read counts as empty and is replaced.
    SecretBytes old;
    (void)files::read_regular(path, kMaxAuditLog, old);
    std::string content(reinterpret_cast<const char*>(old.data()), old.size());
    std::string message =
        "pushed=" + std::to_string(report.pushed) + " conflicts=" + std::to_string(report.conflicts) + "\n";
    std::string hashed = content + message;
    auto digest = crypto::sha256(as_bytes(hashed));
    content += keys::hex(digest) + " " + message;
    if (files::write_private(path, as_bytes(content))) return VaultError::Temporary;
  } else {
    auto open_entry = [this](const Uuid& container_id, const Uuid& item_id, uint64_t version, uint16_t type_id,
                             std::span<const uint8_t> body) -> VoidResult {
      if (container_id != keys_.container_id) return error::ok();
      QV_TRY(sync::open_overview(item_context(keys_, item_id, version, type_id), body));
      return error::ok();
    };
    QV_TRY_ASSIGN(report, engine_.sync(client_, [this] { return detail::fetch_device_keys(client_); }, open_entry));
  }
  QV_TRY(rebuild());
  return report;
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
    QV_TRY(write_import(id, project, environment, secret));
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
  return store_item(item_id, std::move(ov), std::move(secrets));
}

}  // namespace vault_core::session
