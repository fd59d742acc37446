// CoreLib: opens libcobalt_bridge.so once, binds its exports by name, refuses a
// library built from another version of the bridge interface, hands the core
// the UI runtime's post function and host table, and keeps the bridge state
// for the rest of the process. Everything here runs on the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bridge/call_handler.h"
#include "bridge/core_lib_api.h"
#include "bridge/state_error.h"
#include "cobalt_bridge.h"
#include "engine/async.h"
#include "engine/errors.h"

namespace zenquil::bridge {

// One definition serves both sides: the core returns the same constant.
inline constexpr int32_t coreApiContentHash = COBALT_CONTENT_HASH;
inline constexpr const char* kCoreLibraryName = "libcobalt_bridge.so";
// Names the folder to load the core library from (empty counts as unset).
inline constexpr const char* kCoreLibraryDirVariable = "COBALT_BRIDGE_DIR";

// The system loader refused the library.
class LoadError : public engine::Error {
 public:
  using engine::Error::Error;
};
// An export is missing from the library.
class LookupError : public engine::Error {
 public:
  using engine::Error::Error;
};

// The opened library and how it was found; never closed.
struct LibraryHandle {
  void* handle = nullptr;
  std::string description;  // "by open(<path>)" [" (after trying <path> but it does not exist)"]
};

// Finds and opens the library: the COBALT_BRIDGE_DIR folder when the file
// exists there, else the bare name through the loader's own search. A file
// that exists in the folder but fails to load ends the search. Throws LoadError.
LibraryHandle open_core_library();

// The seven exports, each looked up on first use and kept.
class ExportBinding {
 public:
  explicit ExportBinding(LibraryHandle library) : library_(std::move(library)) {}

  // These two carry the library's description and a stack trace when missing.
  core_content_hash_fn content_hash();
  core_store_post_message_fn store_post_message();
  core_init_host_api_fn init_host_api();
  core_create_shutdown_callback_fn create_shutdown_callback();
  core_dispatcher_primary_fn dispatcher_primary();
  core_buffer_new_fn buffer_new();
  core_buffer_resize_fn buffer_resize();

  const LibraryHandle& library() const { return library_; }

 private:
  void* lookup(const char* name, void*& cache, bool with_note);

  LibraryHandle library_;
  void* content_hash_ = nullptr;
  void* store_post_message_ = nullptr;
  void* init_host_api_ = nullptr;
  void* create_shutdown_callback_ = nullptr;
  void* dispatcher_primary_ = nullptr;
  void* buffer_new_ = nullptr;
  void* buffer_resize_ = nullptr;
};

// Kept because the bridge's shape names it: the opened library's handle, which
// nothing reads; it carries no behaviour.
struct CoreLibWire {
  void* library = nullptr;
};

// The call handler over the exports and the UI runtime's reply ports.
class CoreCallHandler final : public CallHandler {
 public:
  explicit CoreCallHandler(ExportBinding& exports) : exports_(exports) {}
  uint8_t* buffer_new(int32_t length) override;
  uint8_t* buffer_resize(uint8_t* buffer, int32_t from_length, int32_t to_length) override;
  void call(int32_t op, uint8_t* buffer, int32_t buffer_len, int32_t data_len, OnReply on_reply) override;

 private:
  ExportBinding& exports_;
};

class CoreLib {
 public:
  static CoreLib& instance();

  // Completes (from the main loop) once the library is open, its content hash
  // matches and the core holds the post function; fails with StateError,
  // LoadError or LookupError.
  engine::Future<engine::Unit> init();

  // The API object; StateError before a successful init.
  CoreLibApiImpl& api();
  bool initialised() const { return state_ != nullptr; }
  // How the library was found (for messages); StateError before init.
  const std::string& library_description() const;

 private:
  struct State;
  CoreLib() = default;
  void start();
  std::unique_ptr<State> state_;
};

}  // namespace zenquil::bridge
