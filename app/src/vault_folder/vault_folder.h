// Where the person's vault lives by default. Kept apart from the providers so
// that the telemetry opt-in, which sits beside the vault, needs nothing else of the app.
#pragma once

#include <string>

namespace zenquil {

// XDG_DATA_HOME (when set and not empty) + "/quorvel-vault", else HOME (else
// USERPROFILE, else ".") + "/.local/share/quorvel-vault". Read afresh each time.
std::string defaultVaultDirectory();
// Whether defaultVaultDirectory() + "/vault.db" exists.
bool vaultExistsOnDisk();

}  // namespace zenquil
