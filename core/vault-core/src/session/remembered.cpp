// The remembered device: the ASK sealed under a key kept in the OS secret store,
// bound to the current boot and valid for 14 days.
#include "crypto/crypto.h"
#include "files/files.h"
#include "session/files.h"
#include "session/internal.h"
#include "text/unicode.h"

namespace vault_core::session {

using namespace detail;
using keys::SecretBytes;

namespace {

constexpr uint64_t kMaxAgeSecs = 1209600;  // 14 days

constexpr size_t kMaxBootId = 4096;

std::optional<std::string> read_boot_id(const std::string& path) {
  SecretBytes raw;
  if (files::read_regular(path, kMaxBootId, raw)) return std::nullopt;
  return std::string(text::trim_white_space(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())));
}

}  // namespace

Result<KeystoreSecret> Vault::seal_for_keystore() {
  auto boot_id = read_boot_id(boot_id_path_);
  if (!boot_id || boot_id->empty()) return VaultError::Temporary;
  auto key = KeystoreSecret::generate();
  if (!key) return VaultError::Temporary;
  Id16 kid;
  if (!keys::fill_random(kid.data(), kid.size())) return VaultError::Temporary;

  QV_TRY_ASSIGN(auto env, crypto_ok(crypto::seal(key->bytes(), device_aad(kid, keys_.account_id), keys_.ask.bytes())));
  store::LocalStore& store = engine_.store();
  QV_TRY(store.put_wrapped("device-ask", env.to_bytes()));

  nlohmann::json remember = {{"boot_id", *boot_id}, {"kid", keys::hex(kid)}, {"password_at", now()}};
  QV_TRY(store.put_wrapped("device-remember", as_bytes(remember.dump())));
  return std::move(*key);
}

Result<Vault> Vault::unlock_with_wrap(const Config& config, std::span<const uint8_t, 32> key) {
  QV_TRY_ASSIGN(store::LocalStore store, store::LocalStore::open(join(config.data_dir, kVaultDb)));
  QV_TRY_ASSIGN(store::AccountProfile profile, store.profile());

  QV_TRY_ASSIGN(auto remember_blob, store.wrapped("device-remember"));
  if (!remember_blob) return VaultError::Locked;
  auto remember = nlohmann::json::parse(remember_blob->begin(), remember_blob->end(), nullptr, false);
  if (remember.is_discarded()) return VaultError::Locked;
  std::string stored_boot;
  uint64_t password_at = 0;
  if (remember.is_object()) {
    if (auto it = remember.find("boot_id"); it != remember.end() && it->is_string()) stored_boot = *it;
    if (auto it = remember.find("password_at"); it != remember.end() && it->is_number_unsigned())
      password_at = it->get<uint64_t>();
  }

  auto boot_id = read_boot_id(config.boot_id_path);
  if (!boot_id) return VaultError::Locked;
  const uint64_t now = config.client_options.clock ? config.client_options.clock() : unix_secs();
  const uint64_t age = now > password_at ? now - password_at : 0;
  if (stored_boot.empty() || stored_boot != *boot_id || age > kMaxAgeSecs) return VaultError::Locked;

  QV_TRY_ASSIGN(Id16 kid, kid_of(remember, "kid"));
  QV_TRY_ASSIGN(auto device_ask, store.wrapped("device-ask"));
  if (!device_ask) return VaultError::Locked;
  auto env = crypto::Envelope::parse(*device_ask);
  if (!env) return VaultError::Locked;
  auto ask_plain =
      crypto::open(std::span<const uint8_t, 32>(key.data(), 32), device_aad(kid, profile.account_id), *env);
  if (!ask_plain || ask_plain->size() != 32) return VaultError::Locked;
  keys::SymKey ask(ask_plain->data());
  ask_plain->clear();

  QV_TRY_ASSIGN(auto layout_blob, store.wrapped("layout"));
  if (!layout_blob) return VaultError::Integrity;
  QV_TRY_ASSIGN(Layout layout, parse_layout(*layout_blob));
  const Uuid& account = profile.account_id;
  QV_TRY_ASSIGN(AccountRecords records, open_records(store, ask, layout.ask_kid, account));

  // A joined device has no "totp" record of its own; it opens with an empty TOTP secret.
  keys::SecretText totp;
  QV_TRY_ASSIGN(auto rec_totp, store.wrapped("totp"));
  if (rec_totp && sealed_under(*rec_totp, layout.ask_kid)) {
    QV_TRY_ASSIGN(SecretBytes totp_bytes, open_raw(ask.bytes(), layout.ask_kid, account, "totp", *rec_totp));
    totp = keys::SecretText(std::move(totp_bytes));
    if (!text::is_valid_utf8(totp.view())) return VaultError::Integrity;
  }

  QV_TRY_ASSIGN(api::HttpClient client, make_client(profile.server, records.seed, config.client_options));
  return open_vault(config, std::move(store), profile, layout, std::move(ask), std::move(records), std::move(totp),
                    std::move(client));
}

}  // namespace vault_core::session
