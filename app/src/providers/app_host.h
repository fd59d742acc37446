// The embedder's host as the app's shared objects reach it (plugins, the
// window). Set once by the entry point; tests may set their own.
#pragma once

#include "engine/file_chooser.h"
#include "engine/host.h"

namespace zenquil {

void setAppHost(engine::Host* host);
engine::Host* appHost();  // nullptr until set
// The host's file-chooser plugin; nullptr without a host or without the plugin.
engine::FileChooser* appFileChooser();

}  // namespace zenquil
