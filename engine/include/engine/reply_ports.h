// The UI runtime's half of the core bridge: one-shot reply ports, the post
// function handed to the core (core_store_post_message), the native-interface
// table (core_init_host_api) and the reply queue drained on the GTK main loop.
//
// The post function may be called from any thread; it copies the message's
// fields, enqueues them and returns true (false after shutdown, so the core
// finalises). The queue is drained from an idle source on the UI context;
// each reply goes to its port's handler, which runs once on the UI thread
// with the bytes (valid only during the call), and the port is erased. Every
// accepted reply has its finaliser run exactly once: after its handler, for a
// port nobody waits on, for a second reply to a finished port, and at
// shutdown (queued replies are then finalised undelivered). Port ids are
// never reused. The queue is never destroyed by a static destructor.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "cobalt_bridge.h"

namespace engine {

using ReplyHandler = std::function<void(std::span<const uint8_t> reply)>;

// UI thread: a new port whose handler runs for its first reply only.
int64_t open_reply_port(ReplyHandler handler);
// UI thread: forgets a port; a later reply for it is finalised unread.
void close_reply_port(int64_t port);

// The function and table handed to the core.
cobalt_post_fn post_function();
const cobalt_host_api* host_api_table();

// Registers the core's shutdown callback, run first by shutdown_replies().
void set_core_shutdown(cobalt_shutdown_fn fn);

// UI thread, from the embedder's shutdown hook: runs the core's shutdown
// callback, stops accepting posts, then finalises what is queued. Idempotent.
void shutdown_replies();
bool replies_shut_down();

}  // namespace engine
