// The embedder's host as the app's shared objects reach it (plugins, the
// window). Set once by the entry point; tests may set their own.
#pragma once

#include "engine/host.h"

namespace zenquil {

void setAppHost(engine::Host* host);
engine::Host* appHost();  // nullptr until set

}  // namespace zenquil
