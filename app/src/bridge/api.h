// The bridge's top-level functions, one per core operation (vaultApproveDevice
// ... vaultUnlockWithCode), expanded from cobalt_ops.def. Each forwards to the
// CoreLibApi method of the same operation on CoreLib's API object; before a
// successful CoreLib::init it fails with the not-initialised error and sends
// nothing.
#pragma once

#include "bridge/core_lib_api.h"

namespace zenquil::bridge {

// The functions' names, keyed by the table's CamelCase names (the table
// cannot lower a first letter; a missing entry fails the build).
#define ZQ_API_NAME_VaultApproveDevice vaultApproveDevice
#define ZQ_API_NAME_VaultConfirmSecretKey vaultConfirmSecretKey
#define ZQ_API_NAME_VaultConflicts vaultConflicts
#define ZQ_API_NAME_VaultCreateAccount vaultCreateAccount
#define ZQ_API_NAME_VaultCreateLocal vaultCreateLocal
#define ZQ_API_NAME_VaultDeleteAccount vaultDeleteAccount
#define ZQ_API_NAME_VaultDevices vaultDevices
#define ZQ_API_NAME_VaultExportTo vaultExportTo
#define ZQ_API_NAME_VaultGeneratePassword vaultGeneratePassword
#define ZQ_API_NAME_VaultHistory vaultHistory
#define ZQ_API_NAME_VaultImportBytes vaultImportBytes
#define ZQ_API_NAME_VaultImportDir vaultImportDir
#define ZQ_API_NAME_VaultJoin vaultJoin
#define ZQ_API_NAME_VaultKeystoreStatus vaultKeystoreStatus
#define ZQ_API_NAME_VaultListItems vaultListItems
#define ZQ_API_NAME_VaultListVaults vaultListVaults
#define ZQ_API_NAME_VaultLock vaultLock
#define ZQ_API_NAME_VaultPreviewImportDir vaultPreviewImportDir
#define ZQ_API_NAME_VaultPutItem vaultPutItem
#define ZQ_API_NAME_VaultRememberDevice vaultRememberDevice
#define ZQ_API_NAME_VaultRevealField vaultRevealField
#define ZQ_API_NAME_VaultRevokeDevice vaultRevokeDevice
#define ZQ_API_NAME_VaultSearch vaultSearch
#define ZQ_API_NAME_VaultSync vaultSync
#define ZQ_API_NAME_VaultUnlock vaultUnlock
#define ZQ_API_NAME_VaultUnlockRemembered vaultUnlockRemembered
#define ZQ_API_NAME_VaultUnlockWithCode vaultUnlockWithCode

#define COBALT_RECORD(Name, fields)
#define COBALT_ARG_RECORD(Name, fields)
#define COBALT_OP(id_, name_, Name, Result_, Failure_, args) \
  engine::Future<Result_> COBALT_CAT(ZQ_API_NAME_, Name)(ZQ_PARAMS(args));
#include "wire/cobalt_ops.def"
#undef COBALT_OP
#undef COBALT_ARG_RECORD
#undef COBALT_RECORD

// The API the functions above use: CoreLib's, unless a test installed one.
CoreLibApi& coreLibApi();
void setCoreLibApiForTesting(CoreLibApi* api);

}  // namespace zenquil::bridge
