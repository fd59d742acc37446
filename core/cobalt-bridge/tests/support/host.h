// A small stand-in for the UI runtime, for tests and benchmarks: it opens the
// built libcobalt_bridge.so with dlopen, binds the exports by name, writes
// argument buffers with the codec into core-allocated memory exactly as the UI
// does, and implements the post function with a thread-safe queue from which
// replies are taken by port.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cobalt_bridge.h"
#include "sys/cpus.h"
#include "wire/table.h"
#include "wire/wire.h"

namespace cobalt_test {

namespace wire = cobalt_bridge::wire;

// How many workers the pool starts: one per CPU in the affinity mask, counted
// as the pool counts them (under taskset -c 0 that is one, whatever the machine has).
inline size_t pool_workers() { return vault_core::sys::available_cpus(); }

struct Reply {
  int64_t port = 0;
  std::vector<uint8_t> bytes;  // action byte, then payload
  std::thread::id thread;      // the thread that posted it
  uint64_t order = 0;          // arrival order, from 1

  uint8_t action() const { return bytes.empty() ? 0xFF : bytes[0]; }
};

class Host {
 public:
  // The library opened and bound; no post function stored.
  static Host& loaded();
  // loaded(), with the host's post function stored once.
  static Host& attached();

  // Stores the host's post function (again).
  void attach();

  core_dispatcher_primary_fn dispatcher_primary = nullptr;
  core_dispatcher_sync_fn dispatcher_sync = nullptr;
  core_content_hash_fn content_hash = nullptr;
  core_buffer_new_fn buffer_new = nullptr;
  core_buffer_resize_fn buffer_resize = nullptr;
  core_buffer_free_fn buffer_free = nullptr;
  core_init_host_api_fn init_host_api = nullptr;
  core_store_post_message_fn store_post_message = nullptr;
  core_create_shutdown_callback_fn create_shutdown_callback = nullptr;
  core_free_reply_buffer_fn free_reply_buffer = nullptr;

  // The core's buffer exports, for a WireWriter that writes into core memory.
  const wire::BufferOps& core_buffers() const { return buffers_; }

  int64_t new_port();
  // The post function answers false for this port from now on.
  void refuse(int64_t port);

  // Writes the arguments as the UI does (core_buffer_new(8), then resizes) and
  // dispatches them; returns the reply port.
  // A port given as 0 is a new one.
  template <typename Op>
  int64_t call(const typename Op::Args& args, int64_t port = 0) {
    wire::WireWriter w(buffers_, 8);
    wire::encode(w, args);
    return dispatch(Op::id, std::move(w), port);
  }
  int64_t dispatch(int32_t func_id, wire::WireWriter&& args, int64_t port = 0);
  // Dispatches raw bytes in a core buffer of buffer_len bytes (default: the
  // data's size) and reports data_len (default: the data's size).
  int64_t send(int32_t func_id, std::span<const uint8_t> data, std::optional<int32_t> buffer_len = std::nullopt,
               std::optional<int32_t> data_len = std::nullopt, int64_t port = 0);

  // Takes the reply of port from the queue (copying its bytes and running its
  // finaliser), waiting up to timeout.
  std::optional<Reply> take(int64_t port, std::chrono::milliseconds timeout = std::chrono::seconds(120));
  // Whether a reply for port has been posted and not yet taken.
  bool pending(int64_t port);
  // How many times the post function has been called.
  uint64_t posts();

  template <typename Op>
  static bool decode(const Reply& reply, wire::DecodedReply<typename Op::Result>& out, std::string& problem) {
    return wire::decode_reply<typename Op::Result>(reply.bytes, out, problem);
  }

 private:
  Host();
  static bool post(int64_t port, cobalt_message* message);

  struct Posted {
    int64_t port;
    const uint8_t* data;
    int64_t length;
    void* peer;
    cobalt_finalizer_fn finalizer;
    std::thread::id thread;
    uint64_t order;
  };

  void* library_ = nullptr;
  wire::BufferOps buffers_{};
  std::mutex mu_;
  std::condition_variable arrived_;
  std::deque<Posted> queue_;
  std::set<int64_t> refused_;
  uint64_t posts_ = 0;
  int64_t next_port_ = 1;
  bool attached_ = false;
};

}  // namespace cobalt_test
