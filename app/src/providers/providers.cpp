#include "providers/providers.h"

#include "providers/folder_picker.h"

namespace zenquil {
namespace {

template <class T>
std::function<T()> failing(const char* text) {
  return [text]() -> T { throw StateError(text); };
}

KitSaver& defaultKitSaver() {
  static KitSaver saver = [](std::vector<uint8_t>) {
    return engine::make_failed<bool>(std::make_exception_ptr(StateError("no Emergency Kit saver is installed")));
  };
  return saver;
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
const Provider<KitSaver> emergencyKitSaverProvider{"emergencyKitSaverProvider", [] { return defaultKitSaver(); }};

void setDefaultKitSaver(KitSaver saver) { defaultKitSaver() = std::move(saver); }

}  // namespace zenquil
