#include "frame/post.h"

#include <atomic>
#include <cstdio>
#include <new>

namespace cobalt_bridge::wire {

namespace {

struct ReplyPeer {
  uint8_t* data;
  int32_t capacity;
};

std::atomic<cobalt_post_fn> g_post{nullptr};
std::atomic<uint32_t> g_live_ui{0};

// Installed when the last UI instance ends: takes every reply, finalises it at
// once and delivers nothing. Returning true without finalising would leak it.
bool discard_post(int64_t, cobalt_message* message) {
  if (message != nullptr && message->finalizer != nullptr) message->finalizer(nullptr, message->peer);
  return true;
}

void shutdown_callback(void*) {
  uint32_t live = g_live_ui.load();
  do {
    if (live == 0) return;  // more shutdowns than instances: nothing to count down
  } while (!g_live_ui.compare_exchange_weak(live, live - 1));
  if (live == 1) g_post.store(&discard_post);
}

void warn_not_posted() noexcept {
  std::fputs("cobalt_bridge: a reply was not posted to the UI runtime (harmless while the UI is restarting)\n", stdout);
  std::fflush(stdout);
}

}  // namespace

void store_post_function(cobalt_post_fn post) noexcept { g_post.store(post); }

cobalt_shutdown_fn add_live_ui() noexcept {
  g_live_ui.fetch_add(1);
  return &shutdown_callback;
}

void free_reply(void* peer) noexcept {
  auto* p = static_cast<ReplyPeer*>(peer);
  if (p == nullptr) return;
  heap_buffers().release(p->data, p->capacity);
  delete p;
}

void post_reply(int64_t port, WireWriter&& reply, ReplyKind kind) noexcept {
  WireWriter::Buffer bytes = reply.release();
  auto* peer = new (std::nothrow) ReplyPeer{bytes.data, bytes.capacity};
  if (peer == nullptr) {
    heap_buffers().release(bytes.data, bytes.capacity);
    return;
  }
  cobalt_message message{COBALT_MESSAGE_EXTERNAL_BYTES, 0, bytes.data, bytes.size, peer, &core_free_reply_buffer};
  cobalt_post_fn post = g_post.load();
  bool delivered = post != nullptr && post(port, &message);
  if (delivered) return;
  free_reply(peer);
  if (kind == ReplyKind::Ordinary) warn_not_posted();
}

void post_fault(int64_t port, std::string_view message) noexcept {
  try {
    WireWriter w;
    encode_fault(w, message);
    post_reply(port, std::move(w), ReplyKind::Fault);
  } catch (...) {
    // Out of memory for the fault reply itself: the call ends without one.
  }
}

}  // namespace cobalt_bridge::wire
