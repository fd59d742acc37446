#include "generated_plugin_registrant.h"

#include "plugins/file_chooser_plugin.h"

void register_plugins(EnginePluginRegistry* registry) {
  g_autoptr(EnginePluginRegistrar) file_chooser_registrar =
      engine_plugin_registry_get_registrar_for_plugin(registry, engine::kFileChooserPlugin);
  file_chooser_plugin_register_with_registrar(file_chooser_registrar);
}
