// The application's route table: every location the router can show and the
// page each builds, in one list. The router takes it by value.
#pragma once

#include "presentation/router/vault_router.h"

namespace zenquil {

// "/unlock", "/onboarding" and "/recovery" at the top; "/home", "/vaults",
// "/devices", "/conflicts", "/items/:id", "/import" and "/settings" as the
// shell's children.
RouteTable appRouteTable();

}  // namespace zenquil
