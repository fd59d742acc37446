#include "embedder/engine_project.h"

#include <cstdio>
#include <cstdlib>

struct _EngineProject {
  GObject parent_instance;
  gchar* library_path;
  gchar* assets_path;
  gchar** arguments;
};

G_DEFINE_TYPE(EngineProject, engine_project, G_TYPE_OBJECT)

namespace {

// The folder of the running executable; the bundle's layout is relative to it.
gchar* executable_dir() {
  g_autoptr(GError) error = nullptr;
  g_autofree gchar* exe = g_file_read_link("/proc/self/exe", &error);
  if (exe == nullptr) {
    // Without it nothing can be located; a window that never fills is worse.
    std::fprintf(stderr, "zenquil: cannot resolve /proc/self/exe: %s\n", error->message);
    std::exit(1);
  }
  return g_path_get_dirname(exe);
}

void engine_project_finalize(GObject* object) {
  EngineProject* self = ENGINE_PROJECT(object);
  g_free(self->library_path);
  g_free(self->assets_path);
  g_strfreev(self->arguments);
  G_OBJECT_CLASS(engine_project_parent_class)->finalize(object);
}

}  // namespace

static void engine_project_class_init(EngineProjectClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = engine_project_finalize;
}

static void engine_project_init(EngineProject* self) {
  g_autofree gchar* dir = executable_dir();
  g_autofree gchar* bundled = g_build_filename(dir, "lib", "libzenquil_app.so", nullptr);
  if (g_file_test(bundled, G_FILE_TEST_EXISTS)) {
    // The bundle: lib/ and data/ beside the executable.
    self->library_path = g_steal_pointer(&bundled);
    self->assets_path = g_build_filename(dir, "data", nullptr);
  } else {
    // The installed tree: <prefix>/bin/zenquil, <prefix>/lib/zenquil/, <prefix>/share/zenquil/.
    g_autofree gchar* prefix = g_path_get_dirname(dir);
    self->library_path = g_build_filename(prefix, "lib", "zenquil", "libzenquil_app.so", nullptr);
    self->assets_path = g_build_filename(prefix, "share", "zenquil", nullptr);
  }
  self->arguments = g_new0(gchar*, 1);
}

EngineProject* engine_project_new(void) { return ENGINE_PROJECT(g_object_new(ENGINE_TYPE_PROJECT, nullptr)); }

void engine_project_set_entrypoint_arguments(EngineProject* self, char** arguments) {
  g_return_if_fail(ENGINE_IS_PROJECT(self));
  g_strfreev(self->arguments);
  self->arguments = arguments != nullptr ? g_strdupv(arguments) : g_new0(gchar*, 1);
}

const gchar* engine_project_get_library_path(EngineProject* self) { return self->library_path; }
const gchar* engine_project_get_assets_path(EngineProject* self) { return self->assets_path; }
gchar** engine_project_get_entrypoint_arguments(EngineProject* self) { return self->arguments; }
