// The signed-in pages of this folder family, as children of the shell route.
#pragma once

#include "presentation/router/vault_router.h"

namespace zenquil {

void addSignedInPages(RouteTable& table);

}  // namespace zenquil
