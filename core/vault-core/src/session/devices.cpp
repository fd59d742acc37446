// Joining a further device with the Emergency Kit, and the account's devices.
#include <cstdlib>
#include <filesystem>

#include "crypto/crypto.h"
#include "keyset/keyset.h"
#include "session/files.h"
#include "session/internal.h"
#include "text/unicode.h"

namespace vault_core::session {

using namespace detail;
using keys::SecretBytes;
using keys::SecretText;

namespace {

// Joining accepts a server-reported cost only within these bounds; beyond them
// the derivation would exhaust memory or run for hours.
constexpr uint32_t kJoinMaxMemKib = 4u * 1024 * 1024;
constexpr uint32_t kJoinMaxPasses = 64;
constexpr uint32_t kJoinMaxLanes = 64;

}  // namespace

Result<OpenedKeyset> open_keyset(const Uuid& account_id, crypto::KeyRef auk, std::span<const uint8_t> keyset_bytes) {
  auto parts = keyset::decode_keyset(keyset_bytes);
  if (!parts) return VaultError::Integrity;
  const SecretBytes& ask_env = parts->ask;
  if (ask_env.size() < crypto::kEnvelopeMin || ask_env.size() > crypto::kEnvelopeMax || ask_env[0] != 'Q' ||
      ask_env[1] != 'V')
    return VaultError::Integrity;
  OpenedKeyset out;
  std::copy(ask_env.data() + 3, ask_env.data() + 19, out.ask_kid.begin());

  auto ask = open_key(auk, out.ask_kid, account_id, "ask", ask_env.span());
  if (!ask) return VaultError::Integrity;
  auto layout_plain = open_raw(ask->bytes(), out.ask_kid, account_id, "layout", parts->layout.span());
  if (!layout_plain) return VaultError::Integrity;
  auto cmk = open_key(ask->bytes(), out.ask_kid, account_id, "cmk", parts->cmk.span());
  if (!cmk) return VaultError::Integrity;
  auto csk = open_key(ask->bytes(), out.ask_kid, account_id, "csk", parts->csk.span());
  if (!csk) return VaultError::Integrity;

  auto layout =
      nlohmann::json::parse(layout_plain->data(), layout_plain->data() + layout_plain->size(), nullptr, false);
  if (layout.is_discarded() || !layout.is_object()) return VaultError::Integrity;
  auto container = layout.find("container");
  if (container == layout.end() || !container->is_string()) return VaultError::Integrity;
  auto container_id = Uuid::parse(container->get_ref<const std::string&>());
  if (!container_id) return VaultError::Integrity;
  auto cmk_kid = kid_of(layout, "cmk_kid");
  auto csk_kid = kid_of(layout, "csk_kid");
  if (!cmk_kid || !csk_kid) return VaultError::Integrity;
  std::string_view layout_text(reinterpret_cast<const char*>(layout_plain->data()), layout_plain->size());
  if (!text::is_valid_utf8(layout_text)) return VaultError::Integrity;

  out.ask_envelope.assign(ask_env.data(), ask_env.data() + ask_env.size());
  out.cmk_envelope.assign(parts->cmk.data(), parts->cmk.data() + parts->cmk.size());
  out.csk_envelope.assign(parts->csk.data(), parts->csk.data() + parts->csk.size());
  out.layout = std::string(layout_text);
  out.ask = std::move(*ask);
  out.cmk = std::move(*cmk);
  out.csk = std::move(*csk);
  out.cmk_kid = *cmk_kid;
  out.csk_kid = *csk_kid;
  out.container_id = *container_id;
  return out;
}

Result<Vault> Vault::join_with_kit(const Config& config, std::string_view email, SecretText password,
                                   std::string_view kit_text, std::string_view code) {
  if (!detail::six_digits(code)) return VaultError::Usage;
  if (email.find('@') == std::string_view::npos) return VaultError::Usage;
  auto kit = emergency_kit::EmergencyKit::parse_printable(kit_text);
  if (!kit) return VaultError::Usage;

  QV_TRY_ASSIGN(Uuid device_id, crypto_ok(Uuid::now_v7()));
  auto seed = keys::Ed25519Secret::generate();
  if (!seed) return VaultError::Temporary;
  auto agree = keys::X25519Secret::generate();
  if (!agree) return VaultError::Temporary;

  QV_TRY_ASSIGN(api::HttpClient client, api::HttpClient::create(config.server, seed->clone(), config.client_options));
  QV_TRY_ASSIGN(crypto::KdfParams kdf, client.login_start(email));
  if (kdf.m_kib > kJoinMaxMemKib || kdf.t > kJoinMaxPasses || kdf.p > kJoinMaxLanes) return VaultError::Locked;
  auto uk = crypto::derive_unlock(password.view(), kit->secret_key.bytes(), kit->account_id.bytes, kdf);
  password.clear();
  if (!uk) return VaultError::Locked;

  QV_TRY_ASSIGN(auto keyset_bytes, client.enrol_active(email, uk->ak.bytes(), device_id, code, agree->public_key()));
  QV_TRY_ASSIGN(OpenedKeyset keyset, open_keyset(kit->account_id, uk->auk.bytes(), keyset_bytes));

  return finish_join(JoinState{config, std::string(email), kit->account_id, std::move(kit->secret_key), kdf, device_id,
                               std::move(*seed), std::move(keyset), std::move(client), SecretText()});
}

Result<Vault> finish_join(JoinState s) {
  QV_TRY(make_vault_folder(s.config.data_dir));
  QV_TRY(write_secret(s.config.data_dir, s.secret_key.bytes()));

  auto sign_env = crypto::seal(s.keyset.ask.bytes(), wrap_aad(s.keyset.ask_kid, s.account_id, "sign"), s.seed.bytes());
  if (!sign_env) return VaultError::Temporary;

  QV_TRY_ASSIGN(store::LocalStore store, store::LocalStore::open(join(s.config.data_dir, kVaultDb)));
  store::AccountProfile profile;
  profile.account_id = s.account_id;
  profile.device_id = s.device_id;
  profile.server = s.config.server;
  profile.email = s.email;
  profile.kdf_m = s.kdf.m_kib;
  profile.kdf_t = s.kdf.t;
  profile.kdf_p = s.kdf.p;
  const std::array<uint8_t, 16> no_salt{};
  QV_TRY(store.set_profile(profile, no_salt));
  QV_TRY(store.put_wrapped("ask", s.keyset.ask_envelope));
  QV_TRY(store.put_wrapped("cmk", s.keyset.cmk_envelope));
  QV_TRY(store.put_wrapped("csk", s.keyset.csk_envelope));
  QV_TRY(store.put_wrapped("sign", sign_env->to_bytes()));
  QV_TRY(store.put_wrapped("layout", as_bytes(s.keyset.layout)));
  // A folder that held a local vault before must not stay in local mode.
  QV_TRY(store.set_mode(kModeServer));

  QV_TRY_ASSIGN(sync::SyncEngine engine, sync::SyncEngine::open(std::move(store), s.seed.clone(), s.device_id));
  QV_TRY_ASSIGN(auto signers, s.client.active_signers());
  for (const api::ActiveSigner& signer : signers) {
    if (!crypto::is_valid_point(signer.sign_public)) return VaultError::Integrity;
    QV_TRY(engine.store().trust(signer.device_id, signer.sign_public));
  }

  const Layout layout{s.keyset.ask_kid, s.keyset.cmk_kid, s.keyset.csk_kid, s.keyset.container_id};
  OpenKeys k = open_keys(s.email, std::move(s.totp_secret), std::move(s.keyset.ask), std::move(s.keyset.cmk),
                         std::move(s.keyset.csk), layout, s.account_id, s.device_id);

  Vault vault = VaultAccess::make(std::move(k), std::move(s.client), s.config, std::move(engine));
  QV_TRY_ASSIGN(sync::SyncReport report, vault.sync());
  (void)report;  // an unreachable server is not a failure here
  QV_TRY(vault.rebuild());
  return vault;
}

Result<std::vector<api::RemoteDevice>> Vault::devices() {
  QV_TRY_ASSIGN(std::string mode, engine_.store().mode());
  if (mode == kModeLocal) return std::vector<api::RemoteDevice>{{keys_.device_id, "active", "", true}};
  QV_TRY_ASSIGN(auto list, client_.list_devices());
  for (api::RemoteDevice& d : list) d.is_current = d.device_id == keys_.device_id;
  return list;
}

VoidResult Vault::revoke_device(const Uuid& device_id) {
  if (device_id == keys_.device_id) return VaultError::Usage;
  return client_.revoke_device(device_id);
}

VoidResult Vault::approve_device(const Uuid& enrol_id) { return client_.approve_with_wrap(enrol_id, std::nullopt); }

VoidResult Vault::delete_account(Vault vault) {
  QV_TRY_ASSIGN(std::string mode, vault.engine_.store().mode());
  if (mode != kModeLocal) QV_TRY(vault.client_.delete_account());
  const std::string folder = vault.data_dir_;
  Vault::lock(std::move(vault));  // closes the database before its files go
  // Only the vault's own files, then the folder if that leaves it empty: the
  // folder is typed by the person and may hold other things (even be $HOME).
  static const char* const kFiles[] = {"vault.db",      "vault.db-journal", "vault.db-wal",    "vault.db-shm",
                                       "device-secret", "audit.log",        "telemetry-opt-in"};
  std::error_code ec;
  for (const char* name : kFiles) std::filesystem::remove(std::filesystem::path(folder) / name, ec);
  const char* home = std::getenv("HOME");
  bool is_home = home != nullptr && std::filesystem::equivalent(folder, home, ec);
  if (!is_home && std::filesystem::is_empty(folder, ec)) std::filesystem::remove(folder, ec);
  return error::ok();
}

}  // namespace vault_core::session
