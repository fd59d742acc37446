// The eight providers through which pages reach the application's shared
// objects (the bridge client among them), and the two places several screens start from: the default vault
// folder and the default server address.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/async.h"
#include "providers/provider_scope.h"
// The default vault folder, which the screens that start from it reach through here.
#include "vault_folder/vault_folder.h"

namespace zenquil {

class VaultSession;
class BiometricGate;
class ClipboardGuard;
class VaultSettings;
namespace bridge {
class CoreLibApi;
}

using FolderPicker = std::function<engine::Future<std::optional<std::string>>()>;
// Takes the PDF bytes; answers whether a file was written.
using KitSaver = std::function<engine::Future<bool>(std::vector<uint8_t> pdf)>;

extern const Provider<VaultSession*> vaultSessionProvider;
extern const Provider<BiometricGate*> biometricGateProvider;
extern const Provider<ClipboardGuard*> clipboardGuardProvider;
extern const Provider<VaultSettings*> vaultSettingsProvider;
extern const Provider<bool> armIdleTimerProvider;
extern const Provider<FolderPicker> importFolderPickerProvider;
extern const Provider<KitSaver> emergencyKitSaverProvider;
// The core's operations that no session method covers; by default
// bridge::coreLibApi(). Tests provide a fake.
extern const Provider<bridge::CoreLibApi*> bridgeClientProvider;
inline bridge::CoreLibApi& bridgeClient(const ProviderScope& scope) { return *scope.read(bridgeClientProvider); }

inline constexpr const char* kDefaultServer = "http://127.0.0.1:8082";

}  // namespace zenquil
