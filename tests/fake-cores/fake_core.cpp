// One source for every fake core; FAKE_* definitions make the variants.
#include "fake_core.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "cobalt_bridge.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef FAKE_CONTENT_HASH
#define FAKE_CONTENT_HASH COBALT_CONTENT_HASH
#endif

namespace {

struct Peer {
  std::vector<uint8_t> bytes;
};

std::mutex g_mu;
std::string g_log;
std::set<Peer*> g_live;
fake_core_stats g_stats{0, 0, 0, 0, 0, 0, -1};
std::atomic<cobalt_post_fn> g_post{nullptr};

void record(const char* name) {
  std::lock_guard lock(g_mu);
  std::string entry(name);
  if (("," + g_log + ",").find("," + entry + ",") != std::string::npos) return;
  if (!g_log.empty()) g_log += ",";
  g_log += entry;
}

void finalise(void*, void* peer) {
  auto* p = static_cast<Peer*>(peer);
  {
    std::lock_guard lock(g_mu);
    if (g_live.erase(p) == 0) {
      ++g_stats.bad_finalise;
      return;
    }
    ++g_stats.finalised;
  }
  delete p;
}

// After the UI shut down: accept and discard, and still free the bytes.
bool discard(int64_t, cobalt_message* m) {
  if (m && m->finalizer) m->finalizer(nullptr, m->peer);
  return true;
}

void shutdown_callback(void*) {
  {
    std::lock_guard lock(g_mu);
    ++g_stats.shutdowns;
  }
  g_post.store(&discard);
}

#ifndef FAKE_OMIT_DISPATCHER
void post_reply(int64_t port, const std::vector<uint8_t>& bytes) {
  auto* peer = new Peer{bytes};
  {
    std::lock_guard lock(g_mu);
    g_live.insert(peer);
    ++g_stats.replies_made;
  }
  cobalt_message m{
      COBALT_MESSAGE_EXTERNAL_BYTES, 0, peer->bytes.data(), static_cast<int64_t>(peer->bytes.size()), peer, finalise};
  cobalt_post_fn post = g_post.load();
  if (!post || !post(port, &m)) {
    {
      std::lock_guard lock(g_mu);
      ++g_stats.refused;
    }
    finalise(nullptr, peer);
  }
  std::memset(&m, 0, sizeof m);  // the host must have copied what it needs
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
#endif

}  // namespace

FAKE_EXPORT int32_t core_content_hash(void) {
  record("core_content_hash");
  return FAKE_CONTENT_HASH;
}

FAKE_EXPORT uint8_t* core_buffer_new(int32_t length) {
  record("core_buffer_new");
  return static_cast<uint8_t*>(std::calloc(1, length > 0 ? length : 1));
}

FAKE_EXPORT uint8_t* core_buffer_resize(uint8_t* buffer, int32_t from_length, int32_t to_length) {
  record("core_buffer_resize");
  auto* out = static_cast<uint8_t*>(std::calloc(1, to_length > 0 ? to_length : 1));
  std::memcpy(out, buffer, std::min(from_length, to_length));
  std::free(buffer);
  return out;
}

FAKE_EXPORT void core_buffer_free(uint8_t* buffer, int32_t) { std::free(buffer); }

FAKE_EXPORT intptr_t core_init_host_api(const cobalt_host_api* api) {
  record("core_init_host_api");
  std::lock_guard lock(g_mu);
  g_stats.host_api_major = api ? api->major : -2;
  return api && api->major == COBALT_HOST_API_MAJOR ? 0 : -1;
}

#ifndef FAKE_OMIT_POST
FAKE_EXPORT void core_store_post_message(cobalt_post_fn post) {
  record("core_store_post_message");
  g_post.store(post);
}
#endif

FAKE_EXPORT cobalt_shutdown_fn core_create_shutdown_callback(void) {
  record("core_create_shutdown_callback");
  return &shutdown_callback;
}

FAKE_EXPORT void core_free_reply_buffer(void* host_data, void* peer) { finalise(host_data, peer); }

#ifndef FAKE_OMIT_DISPATCHER
FAKE_EXPORT void core_dispatcher_primary(int32_t, int64_t port, uint8_t* buffer, int32_t, int32_t data_len) {
  record("core_dispatcher_primary");
  uint8_t mode = fake_core::kFromThread, times = 1;
  uint32_t delay = 0;
  std::vector<uint8_t> reply{COBALT_REPLY_SUCCESS};
  if (data_len >= 6) {
    mode = buffer[0];
    delay = le32(buffer + 1);
    times = buffer[5];
    reply.assign(buffer + 6, buffer + data_len);
  }
  std::free(buffer);  // the buffer is the core's from here on
  if (mode == fake_core::kInsideDispatcher) {
    for (int i = 0; i < times; ++i) post_reply(port, reply);
  } else if (mode == fake_core::kFromThread || mode == fake_core::kUnknownPort) {
    if (mode == fake_core::kUnknownPort) port += 1000000;
    {
      std::lock_guard lock(g_mu);
      ++g_stats.threads_running;
    }
    std::thread([port, delay, times, reply] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      for (int i = 0; i < times; ++i) post_reply(port, reply);
      std::lock_guard lock(g_mu);
      --g_stats.threads_running;
    }).detach();
  }
}
#endif

FAKE_EXPORT const char* fake_core_call_log(void) {
  static thread_local std::string copy;
  std::lock_guard lock(g_mu);
  copy = g_log;
  return copy.c_str();
}

FAKE_EXPORT fake_core_stats fake_core_read_stats(void) {
  std::lock_guard lock(g_mu);
  return g_stats;
}
