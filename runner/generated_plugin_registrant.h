#pragma once

#include "embedder/engine_plugin_registry.h"

// Registers the native plugins with the view's registry: the file chooser only.
// Hand-written; the file's name is the one the runner's layout gives it.
void register_plugins(EnginePluginRegistry* registry);
