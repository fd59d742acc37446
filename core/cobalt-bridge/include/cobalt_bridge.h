/* The boundary between the UI application and the core library
 * libcobalt_bridge.so: the message a reply travels in, the UI runtime's post
 * function and native-interface table, the ten exported functions, the
 * operation ids and the content hash of the interface.
 *
 * Every operation is one asynchronous call: the UI fills an argument buffer
 * that the core allocated (core_buffer_new, core_buffer_resize), hands it to
 * core_dispatcher_primary with an operation id and a reply port, and later
 * receives exactly one reply message on that port. The byte layouts are those
 * of the wire codec (cobalt_wire); the operations and their layouts are
 * defined once in cobalt_ops.def, from which COBALT_CONTENT_HASH and the
 * COBALT_OP_* ids are generated. */
#ifndef COBALT_BRIDGE_H
#define COBALT_BRIDGE_H

#include <stdbool.h>
#include <stdint.h>

#include "cobalt_bridge_table.h" /* COBALT_CONTENT_HASH, COBALT_OP_COUNT, COBALT_OP_* */

#ifdef __cplusplus
extern "C" {
#endif

#define COBALT_HOST_API_MAJOR 1
#define COBALT_MESSAGE_EXTERNAL_BYTES 1

/* First byte of every reply. */
#define COBALT_REPLY_SUCCESS 0
#define COBALT_REPLY_ERROR 1
#define COBALT_REPLY_END_OF_STREAM 2 /* reserved for streams; never sent */
#define COBALT_REPLY_FAULT 3

typedef void (*cobalt_finalizer_fn)(void* host_data /* ignored */, void* peer);

typedef struct cobalt_message {
  int32_t kind;        /* 1: external byte array */
  int32_t reserved;    /* 0 */
  const uint8_t* data; /* action byte, then payload */
  int64_t length;
  void* peer;                    /* owner record, passed to the finaliser */
  cobalt_finalizer_fn finalizer; /* core_free_reply_buffer */
} cobalt_message;

/* Valid only during the call. true: the host owns data and peer and calls
   finalizer(NULL, peer) exactly once, from any thread. false: the host kept
   nothing and the core finalises. Callable from any thread, and still callable
   (answering false) after the host shut down. */
typedef bool (*cobalt_post_fn)(int64_t port, cobalt_message* message);
typedef void (*cobalt_shutdown_fn)(void* unused);

typedef struct cobalt_host_api_entry {
  const char* name;
  void (*fn)(void);
} cobalt_host_api_entry;

typedef struct cobalt_host_api {
  int32_t major, minor;                   /* major must equal COBALT_HOST_API_MAJOR (1) */
  const cobalt_host_api_entry* functions; /* ends with {NULL, NULL} */
} cobalt_host_api;

#if defined(COBALT_BRIDGE_BUILDING)
#define COBALT_EXPORT __attribute__((visibility("default")))
#else
#define COBALT_EXPORT
#endif

/* Decodes the arguments on the calling thread, releases the buffer, queues the
   call on the worker pool and returns; the one reply arrives on port. A buffer
   that does not decode is answered with a Fault reply from the calling thread.
   An id outside 1..COBALT_OP_COUNT ends the process. */
COBALT_EXPORT void core_dispatcher_primary(int32_t func_id, int64_t port, uint8_t* buffer, int32_t buffer_len,
                                           int32_t data_len);
/* There are no synchronous operations: any call ends the process. */
COBALT_EXPORT void core_dispatcher_sync(int32_t func_id, uint8_t* buffer, int32_t buffer_len, int32_t data_len)
    __attribute__((noreturn));
COBALT_EXPORT int32_t core_content_hash(void);
/* Zero-filled; a length of 0 gives a non-null pointer that must not be read or written. */
COBALT_EXPORT uint8_t* core_buffer_new(int32_t length);
/* Keeps the first min(from, to) bytes, zero-fills the rest; the old pointer is invalid afterwards. */
COBALT_EXPORT uint8_t* core_buffer_resize(uint8_t* buffer, int32_t from_length, int32_t to_length);
COBALT_EXPORT void core_buffer_free(uint8_t* buffer, int32_t length);
/* -1 when api->major is not COBALT_HOST_API_MAJOR (nothing stored), else 0. */
COBALT_EXPORT intptr_t core_init_host_api(const cobalt_host_api* api);
/* Every later reply goes through post; a second call replaces the first. */
COBALT_EXPORT void core_store_post_message(cobalt_post_fn post);
/* Counts one more live UI instance; the returned function is called when it ends. */
COBALT_EXPORT cobalt_shutdown_fn core_create_shutdown_callback(void);
/* The finaliser attached to every reply. */
COBALT_EXPORT void core_free_reply_buffer(void* host_data, void* peer);

/* The same functions as pointer types, for hosts that look them up with dlsym. */
typedef void (*core_dispatcher_primary_fn)(int32_t, int64_t, uint8_t*, int32_t, int32_t);
typedef void (*core_dispatcher_sync_fn)(int32_t, uint8_t*, int32_t, int32_t);
typedef int32_t (*core_content_hash_fn)(void);
typedef uint8_t* (*core_buffer_new_fn)(int32_t);
typedef uint8_t* (*core_buffer_resize_fn)(uint8_t*, int32_t, int32_t);
typedef void (*core_buffer_free_fn)(uint8_t*, int32_t);
typedef intptr_t (*core_init_host_api_fn)(const cobalt_host_api*);
typedef void (*core_store_post_message_fn)(cobalt_post_fn);
typedef cobalt_shutdown_fn (*core_create_shutdown_callback_fn)(void);
typedef void (*core_free_reply_buffer_fn)(void*, void*);

#ifdef __cplusplus
}
#endif

#endif /* COBALT_BRIDGE_H */
