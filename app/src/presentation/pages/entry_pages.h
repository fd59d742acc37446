// What the pages shown while no vault is open (unlock, onboarding, recovery)
// share.
#pragma once

#include <gtkmm.h>

#include <functional>

#include "engine/async.h"

namespace zenquil {

class ErrorLine;

// Runs focus once, after the page is first mapped and the router has finished
// swapping pages (the stack moves focus itself while it switches children).
void focusWhenMapped(Gtk::Widget& page, std::function<void()> focus, engine::Liveness::Token token);

// An open, create or join call: busy is set and the error line cleared while
// it runs; at its end (while the page lives) onSuccess runs or the failure's
// text is shown, then busy is cleared. rebuild follows every change.
struct BusyForm {
  bool& busy;
  ErrorLine& error;
  std::function<void()> rebuild;
  engine::Liveness::Token token;
  // Takes the focus when a button held it: a focused button that turns
  // insensitive would otherwise hand the focus to the first field.
  Gtk::Widget* focusWhileBusy = nullptr;
};
void runBusy(const BusyForm& form, const std::function<engine::Future<engine::Unit>()>& start,
             std::function<void()> onSuccess = {});

}  // namespace zenquil
