// The one id a widget carries for tests and assistive tools: the kit's, so the
// app's widgets and the kit's own are named the same way.
#pragma once

#include "ui_kit/layout/widget_id.h"

namespace zenquil {

using quorvel::setWidgetId;

}  // namespace zenquil
