// Devices and sync on the open vault. Each holds the slot for the whole call,
// the server request included, so every other vault operation waits for it.
#include <optional>

#include "model/uuid.h"
#include "ops/ops.h"
#include "ops/session.h"
#include "ops/sync_counts.h"

namespace cobalt_bridge::api {

using vault_core::error::VaultError;
using vault_core::model::Uuid;
using vault_core::session::Vault;

OpResult<Empty> vault_approve_device(VaultApproveDeviceArgs args) {
  std::optional<Uuid> id = Uuid::parse(args.device_id);
  if (!id) return fail(VaultError::Usage);
  return with_vault([&](Vault& vault) -> OpResult<Empty> {
    auto approved = vault.approve_device(*id);
    if (!approved) return fail(approved.error());
    return Empty{};
  });
}

OpResult<Empty> vault_revoke_device(VaultRevokeDeviceArgs args) {
  std::optional<Uuid> id = Uuid::parse(args.device_id);
  if (!id) return fail(VaultError::Usage);
  return with_vault([&](Vault& vault) -> OpResult<Empty> {
    auto revoked = vault.revoke_device(*id);
    if (!revoked) return fail(revoked.error());
    return Empty{};
  });
}

OpResult<List<DeviceRow>> vault_devices(VaultDevicesArgs) {
  return with_vault([](Vault& vault) -> OpResult<List<DeviceRow>> {
    auto devices = vault.devices();
    if (!devices) return fail(devices.error());
    List<DeviceRow> rows;
    rows.reserve(devices->size());
    for (auto& d : *devices)
      rows.push_back(DeviceRow{d.device_id.to_string(), std::move(d.status), std::move(d.created_at), d.is_current});
    return rows;
  });
}

OpResult<SyncCounts> vault_sync(VaultSyncArgs) {
  return with_vault([](Vault& vault) -> OpResult<SyncCounts> {
    auto report = vault.sync();
    if (!report) return fail(report.error());
    return sync_counts(report->pushed, report->pulled, report->conflicts, report->offline);
  });
}

}  // namespace cobalt_bridge::api
