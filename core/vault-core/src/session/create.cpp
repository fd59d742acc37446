// Creating a vault: a local one, or an account on the server with its first device.
#include "session/vault.h"

#include "api/totp.h"
#include "crypto/crypto.h"
#include "keyset/keyset.h"
#include "secret_key/secret_key.h"
#include "session/files.h"
#include "session/internal.h"

namespace vault_core::session {

using keys::SecretBytes;
using keys::SecretText;
using namespace detail;

namespace {

// Seals one account record under `key` with the wrap AAD of the ASK's key id.
Result<std::vector<uint8_t>> seal_record(crypto::KeyRef key, const Id16& ask_kid, const Uuid& account_id,
                                         std::string_view name, std::span<const uint8_t> plaintext) {
  QV_TRY_ASSIGN(auto env, error::crypto_ok(crypto::seal(key, wrap_aad(ask_kid, account_id, name), plaintext)));
  return env.to_bytes();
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

// ---- creation ----

Result<Created> Vault::create_local(const Config& config, SecretText password) {
  return detail::provision(config, kPlaceholderEmail, std::move(password), false);
}

Result<Created> Vault::create_account(const Config& config, std::string_view email, SecretText password) {
  if (email.find('@') == std::string_view::npos) return VaultError::Usage;
  return detail::provision(config, email, std::move(password), true);
}

Result<Created> detail::provision(const Config& config, std::string_view email, SecretText password, bool server_mode) {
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

  Vault vault = VaultAccess::make(std::move(k), std::move(client), config, std::move(engine));
  return Created{std::move(vault), emergency_kit::EmergencyKit{account_id, std::move(sk)}};
}

void Vault::lock(Vault vault) noexcept { (void)vault; }

uint64_t Vault::now() const { return clock_ ? clock_() : unix_secs(); }

bool Vault::confirm_secret_key(std::string_view typed) const {
  return emergency_kit::matches_device_secret(data_dir_, keys_.account_id, typed);
}

}  // namespace vault_core::session
