// The engine view: the GTK container that hosts the UI library's widgets and
// is also its plugin registry.
//
// Once the application's activate handler has returned, the view loads the
// UI library (dlopen, RTLD_NOW | RTLD_LOCAL) and calls its entry point once
// from the main loop with the project's arguments. A library that does not
// load, lacks the entry point, or whose entry point throws ends the process
// with status 1 after the reason is written to standard error.
//
// "first-frame" is emitted once, from an idle callback after the UI library
// has installed its first root widget. It does not wait for a size
// allocation or a draw: a hidden GTK 3 window never sizes its children.
#pragma once

#include <gtk/gtk.h>

#include "embedder/engine_plugin_registry.h"
#include "embedder/engine_project.h"

G_BEGIN_DECLS

#define ENGINE_TYPE_VIEW (engine_view_get_type())
G_DECLARE_FINAL_TYPE(EngineView, engine_view, ENGINE, VIEW, GtkBin)

EngineView* engine_view_new(EngineProject* project);

// Painted behind the UI (a per-widget style, so the theme cannot override it).
void engine_view_set_background_color(EngineView* view, const GdkRGBA* color);

G_END_DECLS
