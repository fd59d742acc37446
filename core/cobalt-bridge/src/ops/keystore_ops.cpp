// The remembered device: whether the Secret Service can be used for a folder,
// storing the open vault's wrap key there, and opening the vault with it.
// The status and the read before unlocking never take the slot; storing holds
// it across the Secret Service write.
#include <string>

#include "keyring/keyring.h"
#include "ops/ops.h"
#include "ops/session.h"

namespace cobalt_bridge::api {

using vault_core::error::Result;
using vault_core::error::VaultError;
using vault_core::session::Config;
using vault_core::session::KeystoreSecret;
using vault_core::session::Vault;

Text vault_keystore_status(VaultKeystoreStatusArgs args) { return Text(keyring::keystore_status(args.vault_dir)); }

OpResult<Empty> vault_remember_device(VaultRememberDeviceArgs args) {
  return with_vault([&](Vault& vault) -> OpResult<Empty> {
    // The remembered-device record stays in the vault if the store fails; the
    // next successful call replaces it.
    Result<KeystoreSecret> key = vault.seal_for_keystore();
    if (!key) return fail(key.error());
    if (!keyring::store_key(args.vault_dir, *key)) return fail(VaultError::Temporary);
    return Empty{};
  });
}

OpResult<Empty> vault_unlock_remembered(VaultUnlockRememberedArgs args) {
  // "temporary failure" without a usable store; "vault is locked" when the
  // entry cannot be read or does not hold a 32-byte key. The key is wiped when
  // the lambda returns, before the swap.
  Result<Vault> opened = [&]() -> Result<Vault> {
    Result<KeystoreSecret> key = keyring::read_key(args.vault_dir);
    if (!key) return key.error();
    Config config = vault_config(args.server, args.vault_dir);
    return Vault::unlock_with_wrap(config, key->bytes());
  }();
  return swap_in(std::move(opened));
}

}  // namespace cobalt_bridge::api
