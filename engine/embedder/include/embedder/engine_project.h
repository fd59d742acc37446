// An engine project: where the UI library and its assets are, and the
// arguments its entry point receives. The locations follow the running
// executable (resolved through /proc/self/exe) and nothing else: the bundle's
// lib/libzenquil_app.so and data/ beside it when that library is there, else
// the installed tree's ../lib/zenquil/libzenquil_app.so and ../share/zenquil/.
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
