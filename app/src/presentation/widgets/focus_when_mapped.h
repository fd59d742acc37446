// Where a page's first focus goes: the pages shown while no vault is open
// (unlock, onboarding, recovery) put it in a field once they are shown.
#pragma once

#include <gtkmm.h>

#include <functional>

#include "engine/async.h"

namespace zenquil {

// Runs focus once, after the page is first mapped and the router has finished
// swapping pages (the stack moves focus itself while it switches children).
void focusWhenMapped(Gtk::Widget& page, std::function<void()> focus, engine::Liveness::Token token);

}  // namespace zenquil
