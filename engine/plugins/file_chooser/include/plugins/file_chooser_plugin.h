// The native file-chooser plugin (engine::FileChooser over
// GtkFileChooserNative), registered under engine::kFileChooserPlugin.
#pragma once

#include <memory>

#include "embedder/engine_plugin_registry.h"
#include "engine/file_chooser.h"

std::unique_ptr<engine::FileChooser> file_chooser_plugin_new();
void file_chooser_plugin_register_with_registrar(EnginePluginRegistrar* registrar);
