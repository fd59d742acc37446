// The UI library's start-up, called by its C entry point.
#pragma once

#include <string>

#include "engine/host.h"

namespace zenquil {

class ZenquilApp;

// Prepares gtkmm inside this dlopened library, records the UI context, ties
// the reply queue's shutdown to the view's, then runs the three start-up steps
// in one guard (fonts from the host's assets folder, the core library,
// telemetry). A failure shows the start-up error screen and nothing else
// happens; otherwise the session, the clipboard guard and the application
// root are created and the root is installed.
void app_main(engine::Host& host, int argc, char** argv);

// The running application root, or null (before start-up ends, or when it failed).
ZenquilApp* runningApp();
// The text on the start-up error screen, or empty when none is shown.
const std::string& startupErrorText();

}  // namespace zenquil
