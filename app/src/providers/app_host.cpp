/*
 * Holds a global host pointer without owning it; the plugin is looked up on each call, so a new
 * host counts at once.
 */
#include "providers/app_host.h"

namespace zenquil {
namespace {
engine::Host* gHost = nullptr;
}

void setAppHost(engine::Host* host) { gHost = host; }
engine::Host* appHost() { return gHost; }

engine::FileChooser* appFileChooser() {
  engine::Host* host = appHost();
  return host ? dynamic_cast<engine::FileChooser*>(host->plugin(engine::kFileChooserPlugin)) : nullptr;
}

}  // namespace zenquil
