// The C entry point the embedder looks up with dlsym.
#include "startup/app_main.h"

extern "C" __attribute__((visibility("default"))) void zenquil_app_main(engine::Host* host, int argc, char** argv) {
  zenquil::app_main(*host, argc, argv);
}

static_assert(sizeof(engine_app_main_fn) == sizeof(&zenquil_app_main));
