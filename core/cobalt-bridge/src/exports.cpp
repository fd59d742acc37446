// The ten exported functions. Each one catches everything: no exception may
// cross into the UI runtime.
#include <openssl/crypto.h>

#include <mutex>
#include <string>
#include <vector>

#include "cobalt_bridge.h"
#include "frame/buffers.h"
#include "frame/dispatch.h"
#include "frame/post.h"

namespace {

// The UI runtime's native functions, kept as core_init_host_api received them.
// None of the operations needs them.
struct HostApi {
  std::mutex mu;
  int32_t minor = 0;
  std::vector<std::pair<std::string, void (*)(void)>> functions;
};

HostApi& host_api() {
  static HostApi* api = new HostApi;
  return *api;
}

// A table without its terminator must not walk off into memory.
constexpr size_t kMaxHostFunctions = 65536;

// Workers may still be deriving or hashing when the host process exits (a
// window closed during an unlock); OpenSSL's own exit handler would free its
// locks under them. Its state is left for the process's end to reclaim.
__attribute__((constructor)) void keep_crypto_until_exit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

}  // namespace

extern "C" {

void core_dispatcher_primary(int32_t func_id, int64_t port, uint8_t* buffer, int32_t buffer_len, int32_t data_len) {
  cobalt_bridge::wire::dispatch_primary(func_id, port, buffer, buffer_len, data_len);
}

void core_dispatcher_sync(int32_t func_id, uint8_t*, int32_t, int32_t) {
  cobalt_bridge::wire::unreachable_call("there are no synchronous operations", func_id);
}

int32_t core_content_hash(void) { return COBALT_CONTENT_HASH; }

uint8_t* core_buffer_new(int32_t length) { return cobalt_bridge::wire::buffer_new(length); }

uint8_t* core_buffer_resize(uint8_t* buffer, int32_t from_length, int32_t to_length) {
  return cobalt_bridge::wire::buffer_resize(buffer, from_length, to_length);
}

void core_buffer_free(uint8_t* buffer, int32_t length) { cobalt_bridge::wire::buffer_free(buffer, length); }

intptr_t core_init_host_api(const cobalt_host_api* api) {
  if (api == nullptr || api->major != COBALT_HOST_API_MAJOR) return -1;
  try {
    std::vector<std::pair<std::string, void (*)(void)>> functions;
    for (const cobalt_host_api_entry* e = api->functions; e != nullptr && e->name != nullptr; ++e) {
      if (functions.size() == kMaxHostFunctions) break;
      functions.emplace_back(e->name, e->fn);
    }
    HostApi& stored = host_api();
    std::lock_guard<std::mutex> lock(stored.mu);
    stored.minor = api->minor;
    stored.functions = std::move(functions);
    return 0;
  } catch (...) {
    return -1;
  }
}

void core_store_post_message(cobalt_post_fn post) { cobalt_bridge::wire::store_post_function(post); }

cobalt_shutdown_fn core_create_shutdown_callback(void) { return cobalt_bridge::wire::add_live_ui(); }

void core_free_reply_buffer(void*, void* peer) { cobalt_bridge::wire::free_reply(peer); }

}  // extern "C"
