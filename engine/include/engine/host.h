// What the embedder (linked into the zenquil program) offers the UI library it
// loads, and the UI library's C entry point. Both sides are built from this one
// header with the same compiler and C++ runtime, so the interface is plain C++.
//
// The embedder calls the entry point once, from the GTK main loop after the
// application's activate handler has returned, with the command-line arguments
// after the program name. An entry point that throws ends the process with
// status 1 after the exception's text is written to standard error.
#pragma once

#include <functional>
#include <string>
#include <utility>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace engine {

// A native plugin registered by the runner under a name. The app casts it to
// the interface that the name promises (see file_chooser.h).
class Plugin {
 public:
  virtual ~Plugin() = default;
};

class Host {
 public:
  virtual ~Host() = default;

  // Installs (or replaces) the widget that fills the view. The first install
  // schedules the view's "first-frame" signal from an idle callback.
  virtual void set_root(GtkWidget* root) = 0;
  // The window holding the view (hidden until the first frame).
  virtual GtkWindow* toplevel() = 0;
  // The bundle's assets folder (absolute, "<exe dir>/data").
  virtual const std::string& assets_dir() const = 0;
  // The plugin registered under name, or nullptr when none is.
  virtual Plugin* plugin(const std::string& name) = 0;
  // The view's allocated size; 0x0 until the view is first allocated.
  virtual std::pair<int, int> view_size() const = 0;
  // Hooks run in registration order when the view goes (window closed), before
  // GTK tears down the widgets.
  virtual void on_shutdown(std::function<void()> hook) = 0;
};

}  // namespace engine

// The UI library's entry point, looked up by this name with dlsym.
#define ENGINE_APP_ENTRY_SYMBOL "zenquil_app_main"
extern "C" {
typedef void (*engine_app_main_fn)(engine::Host* host, int argc, char** argv);
}
