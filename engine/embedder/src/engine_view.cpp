#include "embedder/engine_view.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/host.h"

namespace {

enum { SIGNAL_FIRST_FRAME, N_SIGNALS };
guint view_signals[N_SIGNALS];

[[noreturn]] void fail_start(const std::string& reason) {
  std::fprintf(stderr, "zenquil: %s\n", reason.c_str());
  std::fflush(stderr);
  std::exit(1);
}

// What the view keeps besides its GTK state; the view owns it.
struct ViewState final : engine::Host {
  explicit ViewState(EngineView* v) : view(v) {}

  void set_root(GtkWidget* root) override;
  GtkWindow* toplevel() override {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    return gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  }
  const std::string& assets_dir() const override { return assets_path; }
  engine::Plugin* plugin(const std::string& name) override {
    auto it = plugins.find(name);
    return it == plugins.end() ? nullptr : it->second.get();
  }
  std::pair<int, int> view_size() const override { return {width, height}; }
  void on_shutdown(std::function<void()> hook) override { shutdown_hooks.push_back(std::move(hook)); }

  void run_shutdown_hooks();

  EngineView* view;
  std::string library_path;
  std::string assets_path;
  std::vector<std::string> arguments;
  std::map<std::string, std::unique_ptr<engine::Plugin>> plugins;
  std::vector<std::function<void()>> shutdown_hooks;
  GtkCssProvider* background = nullptr;
  int width = 0;
  int height = 0;
  bool root_installed = false;
  bool shut_down = false;
  guint start_source = 0;
  guint first_frame_source = 0;
};

}  // namespace

struct _EngineView {
  GtkBin parent_instance;
  ViewState* state;
};

struct _EnginePluginRegistrar {
  GObject parent_instance;
  GWeakRef view;
  gchar* name;
};

G_DEFINE_INTERFACE(EnginePluginRegistry, engine_plugin_registry, G_TYPE_OBJECT)
G_DEFINE_TYPE(EnginePluginRegistrar, engine_plugin_registrar, G_TYPE_OBJECT)

static void engine_view_registry_iface_init(EnginePluginRegistryInterface* iface);
G_DEFINE_TYPE_WITH_CODE(EngineView, engine_view, GTK_TYPE_BIN,
                        G_IMPLEMENT_INTERFACE(ENGINE_TYPE_PLUGIN_REGISTRY, engine_view_registry_iface_init))

// ---- registry -------------------------------------------------------------

static void engine_plugin_registry_default_init(EnginePluginRegistryInterface*) {}

EnginePluginRegistrar* engine_plugin_registry_get_registrar_for_plugin(EnginePluginRegistry* registry,
                                                                       const gchar* name) {
  g_return_val_if_fail(ENGINE_IS_PLUGIN_REGISTRY(registry), nullptr);
  return ENGINE_PLUGIN_REGISTRY_GET_IFACE(registry)->get_registrar_for_plugin(registry, name);
}

static void engine_plugin_registrar_finalize(GObject* object) {
  EnginePluginRegistrar* self = ENGINE_PLUGIN_REGISTRAR(object);
  g_weak_ref_clear(&self->view);
  g_free(self->name);
  G_OBJECT_CLASS(engine_plugin_registrar_parent_class)->finalize(object);
}

static void engine_plugin_registrar_class_init(EnginePluginRegistrarClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = engine_plugin_registrar_finalize;
}

static void engine_plugin_registrar_init(EnginePluginRegistrar* self) { g_weak_ref_init(&self->view, nullptr); }

void engine_plugin_registrar_add_plugin(EnginePluginRegistrar* self, engine::Plugin* plugin) {
  std::unique_ptr<engine::Plugin> owned(plugin);
  g_return_if_fail(ENGINE_IS_PLUGIN_REGISTRAR(self));
  g_autoptr(GObject) view = G_OBJECT(g_weak_ref_get(&self->view));
  if (view == nullptr) return;
  ENGINE_VIEW(view)->state->plugins[self->name] = std::move(owned);
}

static EnginePluginRegistrar* engine_view_get_registrar_for_plugin(EnginePluginRegistry* registry, const gchar* name) {
  auto* registrar = ENGINE_PLUGIN_REGISTRAR(g_object_new(ENGINE_TYPE_PLUGIN_REGISTRAR, nullptr));
  g_weak_ref_set(&registrar->view, registry);
  registrar->name = g_strdup(name);
  return registrar;
}

static void engine_view_registry_iface_init(EnginePluginRegistryInterface* iface) {
  iface->get_registrar_for_plugin = engine_view_get_registrar_for_plugin;
}

// ---- start-up and the first frame ----------------------------------------

static gboolean emit_first_frame(gpointer data) {
  EngineView* self = ENGINE_VIEW(data);
  self->state->first_frame_source = 0;
  if (!self->state->shut_down) g_signal_emit(self, view_signals[SIGNAL_FIRST_FRAME], 0);
  return G_SOURCE_REMOVE;
}

void ViewState::set_root(GtkWidget* root) {
  if (shut_down || root == nullptr) return;
  GtkContainer* container = GTK_CONTAINER(view);
  if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(view))) gtk_container_remove(container, old);
  gtk_container_add(container, root);
  gtk_widget_show(root);
  if (!root_installed) {
    root_installed = true;
    first_frame_source = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, emit_first_frame, g_object_ref(view), g_object_unref);
  }
}

// Runs once from the main loop, after activate has registered the plugins.
static gboolean start_app(gpointer data) {
  EngineView* self = ENGINE_VIEW(data);
  ViewState* state = self->state;
  state->start_source = 0;
  if (state->shut_down) return G_SOURCE_REMOVE;

  // Never closed: the library's threads and registered GTypes outlive any
  // point at which unloading it would be safe.
  void* library = dlopen(state->library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) fail_start(dlerror());
  dlerror();
  auto entry = reinterpret_cast<engine_app_main_fn>(dlsym(library, ENGINE_APP_ENTRY_SYMBOL));
  if (entry == nullptr) {
    const char* error = dlerror();
    fail_start(error != nullptr ? error : ENGINE_APP_ENTRY_SYMBOL " is null in " + state->library_path);
  }

  std::vector<char*> argv;
  argv.reserve(state->arguments.size() + 1);
  for (std::string& argument : state->arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  try {
    entry(state, static_cast<int>(state->arguments.size()), argv.data());
  } catch (const std::exception& e) {
    fail_start(std::string("the UI library's entry point failed: ") + e.what());
  } catch (...) {
    fail_start("the UI library's entry point failed with an unknown exception");
  }
  return G_SOURCE_REMOVE;
}

void ViewState::run_shutdown_hooks() {
  if (shut_down) return;
  shut_down = true;
  // A hook may register another; index rather than iterate.
  for (size_t i = 0; i < shutdown_hooks.size(); ++i) {
    std::function<void()> hook = std::move(shutdown_hooks[i]);
    try {
      hook();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zenquil: a shutdown hook failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "zenquil: a shutdown hook failed with an unknown exception\n");
    }
  }
  shutdown_hooks.clear();
}

EngineView* engine_view_new(EngineProject* project) {
  g_return_val_if_fail(ENGINE_IS_PROJECT(project), nullptr);
  auto* self = ENGINE_VIEW(g_object_new(ENGINE_TYPE_VIEW, nullptr));
  ViewState* state = self->state;
  state->library_path = engine_project_get_library_path(project);
  state->assets_path = engine_project_get_assets_path(project);
  for (gchar** arg = engine_project_get_entrypoint_arguments(project); *arg != nullptr; ++arg)
    state->arguments.emplace_back(*arg);
  state->start_source = g_idle_add_full(G_PRIORITY_DEFAULT, start_app, g_object_ref(self), g_object_unref);
  return self;
}

void engine_view_set_background_color(EngineView* self, const GdkRGBA* color) {
  g_return_if_fail(ENGINE_IS_VIEW(self) && color != nullptr);
  ViewState* state = self->state;
  GtkStyleContext* context = gtk_widget_get_style_context(GTK_WIDGET(self));
  if (state->background == nullptr) {
    state->background = gtk_css_provider_new();
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(state->background),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // gdk_rgba_to_string writes numbers without the locale.
  g_autofree gchar* text = gdk_rgba_to_string(color);
  g_autofree gchar* css = g_strconcat("engine-view { background-color: ", text, "; }", nullptr);
  gtk_css_provider_load_from_data(state->background, css, -1, nullptr);
  gtk_widget_queue_draw(GTK_WIDGET(self));
}

// ---- GTK ------------------------------------------------------------------

static void engine_view_get_preferred_width(GtkWidget* widget, gint* minimum, gint* natural) {
  *minimum = *natural = 0;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  if (child != nullptr && gtk_widget_get_visible(child)) gtk_widget_get_preferred_width(child, minimum, natural);
}

static void engine_view_get_preferred_height(GtkWidget* widget, gint* minimum, gint* natural) {
  *minimum = *natural = 0;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  if (child != nullptr && gtk_widget_get_visible(child)) gtk_widget_get_preferred_height(child, minimum, natural);
}

static void engine_view_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  ViewState* state = ENGINE_VIEW(widget)->state;
  gtk_widget_set_allocation(widget, allocation);
  state->width = allocation->width;
  state->height = allocation->height;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  if (child != nullptr && gtk_widget_get_visible(child)) gtk_widget_size_allocate(child, allocation);
}

static gboolean engine_view_draw(GtkWidget* widget, cairo_t* cr) {
  gtk_render_background(gtk_widget_get_style_context(widget), cr, 0, 0, gtk_widget_get_allocated_width(widget),
                        gtk_widget_get_allocated_height(widget));
  return GTK_WIDGET_CLASS(engine_view_parent_class)->draw(widget, cr);
}

// The app's shutdown hooks run while its widgets still exist.
static void engine_view_destroy(GtkWidget* widget) {
  EngineView* self = ENGINE_VIEW(widget);
  if (self->state != nullptr) {
    self->state->run_shutdown_hooks();
    if (self->state->start_source != 0) g_source_remove(self->state->start_source);
    if (self->state->first_frame_source != 0) g_source_remove(self->state->first_frame_source);
    self->state->start_source = self->state->first_frame_source = 0;
  }
  GTK_WIDGET_CLASS(engine_view_parent_class)->destroy(widget);
}

static void engine_view_finalize(GObject* object) {
  EngineView* self = ENGINE_VIEW(object);
  if (self->state->background != nullptr) g_object_unref(self->state->background);
  delete self->state;
  self->state = nullptr;
  G_OBJECT_CLASS(engine_view_parent_class)->finalize(object);
}

// The view can take the focus (it holds it at start, before the root exists),
// and GTK's default moves Tab onto a focusable container instead of into its
// children, so Tab would stop on the view for good: moves go into the root.
static gboolean engine_view_focus(GtkWidget* widget, GtkDirectionType direction) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  return child != nullptr && gtk_widget_child_focus(child, direction);
}

static void engine_view_class_init(EngineViewClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = engine_view_finalize;
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->destroy = engine_view_destroy;
  widget_class->get_preferred_width = engine_view_get_preferred_width;
  widget_class->get_preferred_height = engine_view_get_preferred_height;
  widget_class->size_allocate = engine_view_size_allocate;
  widget_class->draw = engine_view_draw;
  widget_class->focus = engine_view_focus;
  gtk_widget_class_set_css_name(widget_class, "engine-view");

  view_signals[SIGNAL_FIRST_FRAME] = g_signal_new("first-frame", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0,
                                                  nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}

static void engine_view_init(EngineView* self) {
  self->state = new ViewState(self);
  gtk_widget_set_has_window(GTK_WIDGET(self), FALSE);
  gtk_widget_set_can_focus(GTK_WIDGET(self), TRUE);
}
