// One-shot reply ports and the queue that carries the core's replies from its
// threads to the UI thread.
//
// The queue and the port table live on the heap and are never freed: a core
// worker may still call the post function while static destructors run.
#include "engine/reply_ports.h"

#include <glib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/errors.h"

namespace engine {
namespace detail {
GMainContext* ui_main_context();
}

namespace {

struct Reply {
  int64_t port;
  const uint8_t* data;
  int64_t length;
  void* peer;
  cobalt_finalizer_fn finalizer;

  void finalize() noexcept {
    if (finalizer) finalizer(nullptr, peer);
  }
};

struct Queue {
  std::mutex mu;
  std::deque<Reply> replies;
  bool armed = false;  // an idle source is attached and will drain
  bool accepting = true;
};

Queue& queue() {
  static Queue* q = new Queue;
  return *q;
}

// UI thread only.
struct Ports {
  std::unordered_map<int64_t, ReplyHandler> open;
  int64_t next = 1;
  cobalt_shutdown_fn core_shutdown = nullptr;
  bool shut_down = false;
};

Ports& ports() {
  static Ports* p = new Ports;
  return *p;
}

void deliver(Reply& r) {
  auto& table = ports().open;
  auto it = table.find(r.port);
  if (it != table.end()) {
    ReplyHandler handler = std::move(it->second);
    table.erase(it);
    try {
      handler(std::span<const uint8_t>(r.data, static_cast<size_t>(r.length)));
    } catch (...) {
      report_uncaught(std::current_exception());
    }
  }
  r.finalize();
}

gboolean drain(gpointer) {
  std::deque<Reply> batch;
  {
    std::lock_guard lock(queue().mu);
    batch.swap(queue().replies);
    queue().armed = false;
  }
  for (auto& r : batch) deliver(r);
  return G_SOURCE_REMOVE;
}

bool post(int64_t port, cobalt_message* message) {
  if (!message || message->kind != COBALT_MESSAGE_EXTERNAL_BYTES || message->length < 0 ||
      (message->length > 0 && !message->data))
    return false;
  Reply r{port, message->data, message->length, message->peer, message->finalizer};
  bool attach = false;
  {
    std::lock_guard lock(queue().mu);
    if (!queue().accepting) return false;
    queue().replies.push_back(r);
    if (!queue().armed) queue().armed = attach = true;
  }
  if (attach) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, drain, nullptr, nullptr);
    g_source_attach(source, detail::ui_main_context());
    g_source_unref(source);
  }
  return true;
}

const cobalt_host_api_entry kHostFunctions[] = {
    {"post_message", reinterpret_cast<void (*)(void)>(&post)},
    {nullptr, nullptr},
};
const cobalt_host_api kHostApi = {COBALT_HOST_API_MAJOR, 0, kHostFunctions};

}  // namespace

int64_t open_reply_port(ReplyHandler handler) {
  int64_t id = ports().next++;
  if (!ports().shut_down) ports().open.emplace(id, std::move(handler));
  return id;
}

void close_reply_port(int64_t port) { ports().open.erase(port); }

cobalt_post_fn post_function() { return &post; }

const cobalt_host_api* host_api_table() { return &kHostApi; }

void set_core_shutdown(cobalt_shutdown_fn fn) { ports().core_shutdown = fn; }

void shutdown_replies() {
  Ports& p = ports();
  if (p.shut_down) return;
  p.shut_down = true;
  if (cobalt_shutdown_fn fn = p.core_shutdown) {
    p.core_shutdown = nullptr;
    fn(nullptr);
  }
  std::deque<Reply> left;
  {
    std::lock_guard lock(queue().mu);
    queue().accepting = false;
    left.swap(queue().replies);
  }
  for (auto& r : left) r.finalize();
  // Handlers may hold widgets' state; drop them now rather than never.
  auto open = std::move(p.open);
  p.open.clear();
}

bool replies_shut_down() { return ports().shut_down; }

}  // namespace engine
