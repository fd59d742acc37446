// The UI library's start-up, called by its C entry point.
#pragma once

#include "engine/host.h"

namespace zenquil {

// Prepares gtkmm inside this dlopened library, records the UI context, ties
// the reply queue's shutdown to the view's, and installs the root widget.
void app_main(engine::Host& host, int argc, char** argv);

}  // namespace zenquil
