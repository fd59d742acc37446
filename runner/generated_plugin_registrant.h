#pragma once

#include "embedder/engine_plugin_registry.h"

// Registers the native plugins with the view's registry: the file chooser only.
void register_plugins(EnginePluginRegistry* registry);
