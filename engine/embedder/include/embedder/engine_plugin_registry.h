// The plugin registry of an engine view: native plugins registered by name,
// which the UI library reaches through engine::Host::plugin().
#pragma once

#include <glib-object.h>

namespace engine {
class Plugin;
}

G_BEGIN_DECLS

#define ENGINE_TYPE_PLUGIN_REGISTRAR (engine_plugin_registrar_get_type())
G_DECLARE_FINAL_TYPE(EnginePluginRegistrar, engine_plugin_registrar, ENGINE, PLUGIN_REGISTRAR, GObject)

#define ENGINE_TYPE_PLUGIN_REGISTRY (engine_plugin_registry_get_type())
G_DECLARE_INTERFACE(EnginePluginRegistry, engine_plugin_registry, ENGINE, PLUGIN_REGISTRY, GObject)

struct _EnginePluginRegistryInterface {
  GTypeInterface g_iface;
  EnginePluginRegistrar* (*get_registrar_for_plugin)(EnginePluginRegistry* registry, const gchar* name);
};

// A new registrar (release it with g_object_unref) for the plugin called name.
EnginePluginRegistrar* engine_plugin_registry_get_registrar_for_plugin(EnginePluginRegistry* registry,
                                                                       const gchar* name);

// Registers plugin under the registrar's name; the registry takes ownership.
// Does nothing but delete the plugin when the registry is gone.
void engine_plugin_registrar_add_plugin(EnginePluginRegistrar* registrar, engine::Plugin* plugin);

G_END_DECLS
