// Unlocking with the password (and a typed or computed code).
#include "session/vault.h"

#include "api/totp.h"
#include "crypto/crypto.h"
#include "files/files.h"
#include "session/files.h"
#include "session/internal.h"
#include "text/unicode.h"

namespace vault_core::session {

using keys::SecretBytes;
using keys::SecretText;
using namespace detail;

// ---- unlock ----

Result<Vault> Vault::unlock(const Config& config, SecretText password) {
  return detail::unlock_inner(config, std::move(password), std::nullopt);
}

Result<Vault> Vault::unlock_with_code(const Config& config, SecretText password, std::string_view code) {
  if (!detail::six_digits(code)) return VaultError::Usage;
  return detail::unlock_inner(config, std::move(password), code);
}

Result<Vault> detail::unlock_inner(const Config& config, SecretText password, std::optional<std::string_view> code) {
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
  QV_TRY_ASSIGN(AccountRecords records, open_records(store, ask, ask_kid, account));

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
    QV_TRY_ASSIGN(
        std::string computed,
        api::totp_code(secret_text.view(), config.client_options.clock ? config.client_options.clock() : unix_secs()));
    login_code = SecretText::take(computed);
    totp_secret = std::move(secret_text);
  }

  QV_TRY_ASSIGN(std::string mode, store.mode());
  QV_TRY_ASSIGN(api::HttpClient client, detail::make_client(profile.server, records.seed, config.client_options));
  if (mode != kModeLocal && !profile.server.empty()) {
    // The keyset in the reply is not needed here: the keys come from the store.
    QV_TRY_ASSIGN(auto keyset,
                  client.login_with_code(profile.email, profile.device_id, uk.ak.bytes(), login_code.view()));
    (void)keyset;
  }
  login_code.clear();

  return open_vault(config, std::move(store), profile, layout, std::move(ask), std::move(records),
                    std::move(totp_secret), std::move(client));
}

}  // namespace vault_core::session
