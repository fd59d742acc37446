#include "providers/providers.h"

#include "bridge/api.h"
#include "providers/folder_picker.h"
#include "providers/kit_saver.h"

namespace zenquil {
namespace {

template <class T>
std::function<T()> failing(const char* text) {
  return [text]() -> T { throw StateError(text); };
}

}  // namespace

const Provider<VaultSession*> vaultSessionProvider{"vaultSessionProvider",
                                                   failing<VaultSession*>("VaultSession is provided by ZenquilApp")};
const Provider<BiometricGate*> biometricGateProvider{
    "biometricGateProvider", failing<BiometricGate*>("BiometricGate is provided by ZenquilApp")};
const Provider<ClipboardGuard*> clipboardGuardProvider{
    "clipboardGuardProvider", failing<ClipboardGuard*>("ClipboardGuard is provided by ZenquilApp")};
const Provider<VaultSettings*> vaultSettingsProvider{
    "vaultSettingsProvider", failing<VaultSettings*>("VaultSettings is provided by ZenquilApp")};
const Provider<bool> armIdleTimerProvider{"armIdleTimerProvider", [] { return false; }};
const Provider<FolderPicker> importFolderPickerProvider{"importFolderPickerProvider",
                                                        [] { return FolderPicker(pickImportFolder); }};
const Provider<KitSaver> emergencyKitSaverProvider{"emergencyKitSaverProvider",
                                                   [] { return KitSaver(saveKitThroughHost); }};
const Provider<bridge::CoreLibApi*> bridgeClientProvider{"bridgeClientProvider", [] { return &bridge::coreLibApi(); }};

}  // namespace zenquil
