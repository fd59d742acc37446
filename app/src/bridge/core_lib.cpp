#include "bridge/core_lib.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>

#include "engine/reply_ports.h"

namespace zenquil::bridge {
namespace {

std::string loader_error() {
  const char* e = dlerror();
  return e ? e : "unknown loader error";
}

// The core's shutdown callback is asked for once per process; the UI
// runtime runs it when it shuts down.
bool g_shutdown_callback_created = false;

}  // namespace

LibraryHandle open_core_library() {
  std::string note;
  std::string target = kCoreLibraryName;
  const char* dir = std::getenv(kCoreLibraryDirVariable);
  if (dir && *dir) {
    std::string path = dir;
    if (path.back() != '/') path += '/';
    path += kCoreLibraryName;
    struct stat st;
    // Anything at the path counts, a directory included: it then fails to load
    // and the bare name is not tried.
    if (::stat(path.c_str(), &st) == 0) target = path;
    else note = " (after trying " + path + " but it does not exist)";
  }
  dlerror();
  void* handle = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw LoadError("Failed to load the core library " + target + ": " + loader_error());
  return LibraryHandle{handle, "by open(" + target + ")" + note};
}

void* ExportBinding::lookup(const char* name, void*& cache, bool with_note) {
  if (cache) return cache;
  dlerror();
  void* sym = dlsym(library_.handle, name);
  if (!sym) {
    std::string message = "Failed to look up the symbol " + std::string(name) + ": " + loader_error();
    if (with_note)
      message += "\nThis often means that the core library was not loaded correctly; it was opened " +
                 library_.description + ".\nStack trace of the failed lookup:\n" + engine::capture_stack();
    throw LookupError(message);
  }
  cache = sym;
  return sym;
}

core_content_hash_fn ExportBinding::content_hash() {
  return reinterpret_cast<core_content_hash_fn>(lookup("core_content_hash", content_hash_, true));
}
core_store_post_message_fn ExportBinding::store_post_message() {
  return reinterpret_cast<core_store_post_message_fn>(lookup("core_store_post_message", store_post_message_, true));
}
core_init_host_api_fn ExportBinding::init_host_api() {
  return reinterpret_cast<core_init_host_api_fn>(lookup("core_init_host_api", init_host_api_, false));
}
core_create_shutdown_callback_fn ExportBinding::create_shutdown_callback() {
  return reinterpret_cast<core_create_shutdown_callback_fn>(
      lookup("core_create_shutdown_callback", create_shutdown_callback_, false));
}
core_dispatcher_primary_fn ExportBinding::dispatcher_primary() {
  return reinterpret_cast<core_dispatcher_primary_fn>(lookup("core_dispatcher_primary", dispatcher_primary_, false));
}
core_buffer_new_fn ExportBinding::buffer_new() {
  return reinterpret_cast<core_buffer_new_fn>(lookup("core_buffer_new", buffer_new_, false));
}
core_buffer_resize_fn ExportBinding::buffer_resize() {
  return reinterpret_cast<core_buffer_resize_fn>(lookup("core_buffer_resize", buffer_resize_, false));
}

uint8_t* CoreCallHandler::buffer_new(int32_t length) {
  // A call starts here: with no dispatcher it fails before a buffer exists
  // that nothing could hand back to the core.
  exports_.dispatcher_primary();
  return exports_.buffer_new()(length);
}

uint8_t* CoreCallHandler::buffer_resize(uint8_t* buffer, int32_t from_length, int32_t to_length) {
  return exports_.buffer_resize()(buffer, from_length, to_length);
}

void CoreCallHandler::call(int32_t op, uint8_t* buffer, int32_t buffer_len, int32_t data_len, OnReply on_reply) {
  core_dispatcher_primary_fn dispatch = exports_.dispatcher_primary();  // throws before a port exists
  int64_t port = engine::open_reply_port(std::move(on_reply));
  dispatch(op, port, buffer, buffer_len, data_len);
}

// ---- CoreLib --------------------------------------------------------------

struct CoreLib::State {
  std::unique_ptr<ExportBinding> exports;
  CoreLibWire wire;
  std::unique_ptr<CoreCallHandler> handler;
  std::unique_ptr<CoreLibApiImpl> api;
};

CoreLib& CoreLib::instance() {
  // Never destroyed: the bridge state lives until the process ends.
  static CoreLib* lib = new CoreLib;
  return *lib;
}

void CoreLib::start() {
  if (state_) throw StateError("The core library's bridge is already initialised; CoreLib.init must not run twice.");
  auto exports = std::make_unique<ExportBinding>(open_core_library());

  // Before the core holds anything of ours.
  const int32_t theirs = exports->content_hash()();
  if (theirs != coreApiContentHash)
    throw StateError("Content hash mismatch: the UI has " + std::to_string(coreApiContentHash) +
                     " and the core library has " + std::to_string(theirs) +
                     ", so the two are out of sync: rebuild together the UI and the core library from the same "
                     "sources. Note that an equal hash does not prove equal code.");

  auto handler = std::make_unique<CoreCallHandler>(*exports);
  auto api = std::make_unique<CoreLibApiImpl>(*handler);
  CoreLibWire wire{exports->library().handle};
  auto state = std::make_unique<State>(State{std::move(exports), wire, std::move(handler), std::move(api)});

  state->exports->store_post_message()(engine::post_function());
  (void)state->exports->init_host_api()(engine::host_api_table());
  if (!g_shutdown_callback_created) {
    cobalt_shutdown_fn shutdown = state->exports->create_shutdown_callback()();
    g_shutdown_callback_created = true;
    engine::set_core_shutdown(shutdown);
  }
  state_ = std::move(state);
  // The bridge has no native initialisers of its own to run.
}

engine::Future<engine::Unit> CoreLib::init() {
  try {
    start();
    return engine::make_ready(engine::Unit{});
  } catch (...) {
    return engine::make_failed<engine::Unit>(std::current_exception());
  }
}

CoreLibApiImpl& CoreLib::api() {
  if (!state_)
    throw StateError("The core library's bridge is not initialised; await CoreLib.init before calling an operation.");
  return *state_->api;
}

const std::string& CoreLib::library_description() const {
  if (!state_) throw StateError("The core library's bridge is not initialised.");
  return state_->exports->library().description;
}

}  // namespace zenquil::bridge
