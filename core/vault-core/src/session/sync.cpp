// Vault::sync: the local sequencer with its audit line, or the server sync with the page check.
#include "session/vault.h"

#include "crypto/crypto.h"
#include "files/files.h"
#include "session/files.h"
#include "session/internal.h"
#include "sync/item.h"

namespace vault_core::session {

using keys::SecretBytes;
using namespace detail;

namespace {

// audit.log gains one short line per local sync; a larger file is not ours.
constexpr size_t kMaxAuditLog = size_t{256} << 20;

}  // namespace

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
    QV_TRY_ASSIGN(report, engine_.sync(
                              client_, [this] { return detail::fetch_device_keys(client_); }, open_entry));
  }
  QV_TRY(rebuild());
  return report;
}

}  // namespace vault_core::session
