#include "app_main.h"

#include <gtkmm.h>

#include "engine/async.h"
#include "engine/reply_ports.h"
#include "presentation/pages/entry_pages.h"
#include "presentation/router/vault_router.h"
#include "providers/app_host.h"

namespace zenquil {

void app_main(engine::Host& host, int /*argc*/, char** /*argv*/) {
  // No Gtk::Main or Gtk::Application here: the runner owns GTK.
  Gtk::Main::init_gtkmm_internals();
  engine::init_ui_context();
  host.on_shutdown(engine::shutdown_replies);
  setAppHost(&host);
  registerEntryPages(appRoutes());
  // Until the application's start-up exists, an empty root.
  auto* root = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  root->show();
  host.set_root(GTK_WIDGET(root->gobj()));
}

}  // namespace zenquil
