// An engine project: where the UI library and its assets are, and the
// arguments its entry point receives. The default locations are beside the
// running executable (resolved through /proc/self/exe): lib/libzenquil_app.so
// and the assets folder data/.
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

#define ENGINE_TYPE_PROJECT (engine_project_get_type())
G_DECLARE_FINAL_TYPE(EngineProject, engine_project, ENGINE, PROJECT, GObject)

EngineProject* engine_project_new(void);

// Copies the null-terminated arguments (argv[1..] of the program).
void engine_project_set_entrypoint_arguments(EngineProject* project, char** arguments);

const gchar* engine_project_get_library_path(EngineProject* project);
const gchar* engine_project_get_assets_path(EngineProject* project);
// The copied arguments (never null; an empty list when none were set).
gchar** engine_project_get_entrypoint_arguments(EngineProject* project);

G_END_DECLS
