/*
 * Runs the program as a GTK application with one engine view in a window that stays hidden until
 * the view reports its first frame. The command line handler keeps the arguments, registers the
 * application, which runs startup, and then activates it, which builds the window. The arguments
 * must therefore be stored before activation hands them to the engine project.
 */
#include "my_application.h"

#include "embedder/engine_view.h"
#include "generated_plugin_registrant.h"

struct _MyApplication {
  GtkApplication parent_instance;
  char** entrypoint_arguments;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

// Shows the window once the UI has its first frame ready.
static void first_frame_cb(MyApplication*, EngineView* view) {
  gtk_widget_show(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));
  gtk_window_set_default_size(window, 1280, 720);
  gtk_window_set_title(window, "zenquil");

  g_autoptr(EngineProject) project = engine_project_new();
  engine_project_set_entrypoint_arguments(project, self->entrypoint_arguments);

  EngineView* view = engine_view_new(project);
  GdkRGBA background_color;
  gdk_rgba_parse(&background_color, "#000000");
  engine_view_set_background_color(view, &background_color);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // Connected before the view is realised, so that an early first frame is not missed. The swapped
  // form passes self first, as the callback expects.
  g_signal_connect_swapped(view, "first-frame", G_CALLBACK(first_frame_cb), self);
  // Realising the view also realises the window around it, without mapping either on the screen.
  gtk_widget_realize(GTK_WIDGET(view));

  register_plugins(ENGINE_PLUGIN_REGISTRY(view));

  gtk_widget_grab_focus(GTK_WIDGET(view));
}

// Returning TRUE tells GLib the command line is dealt with, so it parses no options itself:
// "--help" reaches the entry point like other arguments. For {"zenquil", "--flag"} the stored copy
// is {"--flag"}, null-terminated.
static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments, int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  // The program name is not the entry point's.
  self->entrypoint_arguments = g_strdupv(*arguments + 1);

  g_autoptr(GError) error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }

  g_application_activate(application);
  *exit_status = 0;

  return TRUE;
}

static void my_application_startup(GApplication* application) {
  // The parent's startup comes first because it initialises GTK.
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
  // Both parts of the windows' WM_CLASS are the application id (GDK's own class
  // is the id capitalised), so the launcher entry's StartupWMClass names them exactly.
  // GTK is initialised by now, and no window exists yet.
  gdk_set_program_class(ZENQUIL_APP_ID);
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  // Dispose can run more than once; clearing the pointer makes a second run harmless.
  g_clear_pointer(&self->entrypoint_arguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

// GObject zeroes new instances, so the arguments start out null.
static void my_application_init(MyApplication*) {}

MyApplication* my_application_new() {
  g_set_prgname(ZENQUIL_APP_ID);
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", ZENQUIL_APP_ID, "flags",
                                     G_APPLICATION_NON_UNIQUE, nullptr));
}
