#include "presentation/pages/entry_pages.h"

#include <memory>

#include "engine/errors.h"
#include "forms/widgets.h"

namespace zenquil {

void focusWhenMapped(Gtk::Widget& page, std::function<void()> focus, engine::Liveness::Token token) {
  auto connection = std::make_shared<sigc::connection>();
  *connection = page.signal_map().connect([connection, focus = std::move(focus), token] {
    connection->disconnect();
    engine::idle([focus, token] {
      if (token.alive()) focus();
    });
  });
}

void runBusy(const BusyForm& form, const std::function<engine::Future<engine::Unit>()>& start,
             std::function<void()> onSuccess) {
  if (form.focusWhileBusy != nullptr) {
    auto* window = dynamic_cast<Gtk::Window*>(form.focusWhileBusy->get_toplevel());
    if (window != nullptr && dynamic_cast<Gtk::Button*>(window->get_focus()) != nullptr) {
      form.focusWhileBusy->grab_focus();
    }
  }
  form.busy = true;
  form.error.clearText();
  form.rebuild();
  start().done(
      form.token,
      [form, onSuccess = std::move(onSuccess)](engine::Unit) {
        if (onSuccess) onSuccess();
        form.busy = false;
        form.rebuild();
      },
      [form](std::exception_ptr e) {
        form.error.show(engine::describe(e).text);
        form.busy = false;
        form.rebuild();
      });
}

}  // namespace zenquil
