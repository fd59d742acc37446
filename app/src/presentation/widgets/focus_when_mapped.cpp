/*
 * Waits for the page's first map signal, drops the connection, then queues the focus call on the
 * engine's idle, where a dead token cancels it.
 */
#include "presentation/widgets/focus_when_mapped.h"

#include <memory>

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

}  // namespace zenquil
