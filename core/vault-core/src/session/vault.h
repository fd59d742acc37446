// The open vault: its unwrapped keys, server client, item cache and search
// index, folder and sync engine. Every vault operation of the core is a method
// here; the caller holds the Vault exclusively for each call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "aad/aad.h"
#include "api/http_client.h"
#include "crypto/kdf.h"
#include "emergency_kit/emergency_kit.h"
#include "error/error.h"
#include "keys/keys.h"
#include "model/item_type.h"
#include "model/uuid.h"
#include "search/search.h"
#include "sync/engine.h"

namespace vault_core::session {

using error::Result;
using error::VaultError;
using error::VoidResult;
using model::Uuid;
using model::item_type::ItemType;

using Overview = std::map<std::string, std::string>;
using Id16 = aad::Id16;

// The e-mail stored for every vault without a server.
inline constexpr char kPlaceholderEmail[] = "local@offline.invalid";
// The cost every new vault is created with at least.
inline constexpr uint32_t kMinKdfM = 65536, kMinKdfT = 3, kMinKdfP = 1;

inline constexpr char kBootIdPath[] = "/proc/sys/kernel/random/boot_id";

struct Config {
  std::string server;
  std::string data_dir;
  uint32_t kdf_m = 65536;
  uint32_t kdf_t = 3;
  uint32_t kdf_p = 4;
  // Only C++ callers (tests) change these; nothing outside the process reaches them.
  api::ClientOptions client_options;
  std::string boot_id_path = kBootIdPath;
};

// The key a remembered device keeps in the operating system's secret store.
using KeystoreSecret = keys::SymKey;

// A keyset received from the server, opened with the unlock key.
struct OpenedKeyset {
  std::vector<uint8_t> ask_envelope, cmk_envelope, csk_envelope;
  std::string layout;
  keys::SymKey ask, cmk, csk;
  aad::Id16 ask_kid{}, cmk_kid{}, csk_kid{};
  model::Uuid container_id;
};

struct OpenKeys {
  std::string email;
  keys::SecretText totp_secret;
  keys::SymKey ask, cmk, csk;
  Id16 cmk_kid{}, csk_kid{}, ask_kid{};
  Uuid container_id, account_id, device_id;
};

struct LocalItem {
  std::vector<uint8_t> body;
  uint64_t version = 0;
  Overview overview;
  ItemType item_type = 0;
};

struct ItemDraft {
  Overview overview;
  std::map<std::string, keys::SecretText> secrets;
  ItemType item_type = 0;
};

struct VersionInfo {
  uint64_t version = 0;
  std::string title;
};

struct ItemListing {
  Uuid id;
  ItemType item_type = 0;
  Overview overview;
};

// One planned secret of a folder import, borrowed for one call.
struct ImportedSecret {
  std::string_view label;
  std::string_view path;
  std::span<const uint8_t> value;
  std::optional<std::string_view> env_name;
  std::optional<std::string_view> source;
};

enum class UpsertOutcome : uint8_t { Created = 0, Unchanged = 1, Revised = 2 };

class Vault;
struct Created;
namespace detail {
struct VaultAccess;
}

class Vault {
 public:
  static Result<Created> create_local(const Config& config, keys::SecretText password);
  static Result<Created> create_account(const Config& config, std::string_view email, keys::SecretText password);
  static Result<Vault> unlock(const Config& config, keys::SecretText password);
  static Result<Vault> unlock_with_code(const Config& config, keys::SecretText password, std::string_view code);
  // Releases the vault: keys are wiped, the store is closed, nothing is written or sent.
  static void lock(Vault vault) noexcept;

  // Remembered device (session/remembered.cpp).
  Result<KeystoreSecret> seal_for_keystore();
  static Result<Vault> unlock_with_wrap(const Config& config, std::span<const uint8_t, 32> key);

  // Joining and device management (session/devices.cpp).
  static Result<Vault> join_with_kit(const Config& config, std::string_view email, keys::SecretText password,
                                     std::string_view kit_text, std::string_view code);
  Result<std::vector<api::RemoteDevice>> devices();
  VoidResult revoke_device(const Uuid& device_id);
  VoidResult approve_device(const Uuid& enrol_id);
  static VoidResult delete_account(Vault vault);

  Vault(Vault&&) noexcept = default;
  Vault& operator=(Vault&&) noexcept = default;
  ~Vault() = default;

  bool confirm_secret_key(std::string_view typed) const;

  Result<Uuid> put_item(const ItemDraft& draft);
  VoidResult store_item(const Uuid& item_id, Overview overview, std::map<std::string, keys::SecretBytes> secrets);
  std::vector<ItemListing> list_items() const;
  std::vector<Uuid> list_vaults() const;
  Result<keys::SecretText> reveal_field(const Uuid& item_id, std::string_view field) const;
  std::vector<search::SearchHit> search(std::string_view query) const;
  Result<std::vector<VersionInfo>> history(const Uuid& item_id);
  Result<std::vector<Uuid>> conflicts();
  VoidResult rebuild();
  Result<sync::SyncReport> sync();

  // Runs `writes` in one transaction, committed also when they fail part way so
  // that what was written before the failure stays; the failure is the result.
  VoidResult write_batch(const std::function<VoidResult()>& writes);

  Result<UpsertOutcome> upsert_import(std::string_view project, std::string_view environment,
                                      const ImportedSecret& secret);
  VoidResult write_import(const Uuid& item_id, std::string_view project, std::string_view environment,
                          const ImportedSecret& secret);

  // Other managers' export files and this system's own export (session/exchange.cpp).
  Result<uint64_t> import_bytes(std::string_view format, std::span<const uint8_t> bytes);
  VoidResult export_to(const std::string& path);

  const OpenKeys& keys() const { return keys_; }
  const std::string& data_dir() const { return data_dir_; }
  const api::HttpClient& client() const { return client_; }
  api::HttpClient& client() { return client_; }
  sync::SyncEngine& engine() { return engine_; }
  const std::map<Uuid, LocalItem>& items() const { return items_; }

 private:
  Vault(OpenKeys keys, api::HttpClient client, const Config& config, sync::SyncEngine engine)
      : data_dir_(config.data_dir),
        boot_id_path_(config.boot_id_path),
        clock_(config.client_options.clock),
        client_(std::move(client)),
        engine_(std::move(engine)),
        keys_(std::move(keys)) {}

  uint64_t now() const;
  // store_item for a caller that knows the item's base version (a fresh
  // time-ordered id has none of its own rows yet: 0).
  VoidResult store_item_at(const Uuid& item_id, uint64_t base, Overview overview,
                           std::map<std::string, keys::SecretBytes> secrets);
  // The overview and secrets that write_import stores for one imported secret.
  static std::pair<Overview, std::map<std::string, keys::SecretBytes>> import_fields(std::string_view project,
                                                                                     std::string_view environment,
                                                                                     const ImportedSecret& secret);
  // Every change to items_ goes through these, which keep the import look-up with it.
  void remember(const Uuid& item_id, LocalItem item);
  void forget_items();

  // (project, environment, name) of an imported item -> the items that carry it.
  using ImportKey = std::tuple<std::string, std::string, std::string>;
  friend struct detail::VaultAccess;

  // Members are destroyed in reverse order, which gives the release order:
  // keys, the engine with its store, the client, the item map, the index, the folder.
  std::string data_dir_;
  std::string boot_id_path_;
  uint64_t (*clock_)() = nullptr;
  search::SearchIndex index_;
  std::map<Uuid, LocalItem> items_;
  std::map<ImportKey, std::set<Uuid>> by_import_key_;
  api::HttpClient client_;
  sync::SyncEngine engine_;
  OpenKeys keys_;
};

struct Created {
  Vault vault;
  emergency_kit::EmergencyKit kit;
};

uint64_t unix_secs();
// Opens a keyset from the server with the unlock key; every failure is Integrity.
Result<OpenedKeyset> open_keyset(const Uuid& account_id, crypto::KeyRef auk, std::span<const uint8_t> keyset);

}  // namespace vault_core::session
