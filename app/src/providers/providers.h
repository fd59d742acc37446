// The seven providers through which pages reach the application's shared
// objects, and the two places several screens start from: the default vault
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

// The saver the kit provider answers by default; the kit module installs the
// real one (saveEmergencyKitPdf) at start-up.
void setDefaultKitSaver(KitSaver saver);

inline constexpr const char* kDefaultServer = "http://127.0.0.1:8082";

}  // namespace zenquil
