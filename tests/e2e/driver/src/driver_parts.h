// What the driver's files share and a journey never sees.
#pragma once

#include <atspi/atspi.h>
#include <glib.h>

#include <functional>
#include <string>

#include "e2e/driver.h"

namespace e2e {

// The string, freed; nullptr reads as empty.
std::string take(gchar* s);
// Frees an error nobody reads.
void drop(GError* error);
// The name with '/' and ' ' made '_', for file names.
std::string clean(std::string s);
// Starts this process's accessibility client once (see driver.cpp).
void ensure_atspi();

// Whether the accessible has the state, read fresh.
bool has_state(AtspiAccessible* accessible, AtspiStateType state);
AtspiRole role_of(AtspiAccessible* accessible);
// Whether the role holds rows, whose children are not walked.
bool holds_rows(AtspiRole role);
// Each child of node in order, until visit answers true.
bool each_child(AtspiAccessible* node, const std::function<bool(AtspiAccessible*)>& visit);
// Depth first over showing accessibles; visit answers true to stop.
bool walk(AtspiAccessible* node, const std::function<bool(AtspiAccessible*)>& visit);
// The node's id (or name) and role, for failure messages.
std::string describe(const Node& node);

}  // namespace e2e
