#include "bridge/core_lib_api.h"

#include <stdexcept>

#include "bridge/bridge_errors.h"
#include "cobalt_bridge.h"

namespace zenquil::bridge {
namespace {

// The writer's buffer functions are plain function pointers, so the handler
// of the call being encoded is reached through this (UI thread only).
thread_local CallHandler* tEncoding = nullptr;

uint8_t* coreAllocate(int32_t length) { return tEncoding->buffer_new(length); }
uint8_t* coreResize(uint8_t* buffer, int32_t from, int32_t to) { return tEncoding->buffer_resize(buffer, from, to); }
// Reached only when encoding throws before dispatch; the handler offers no
// free, so the abandoned block is at least wiped.
void coreAbandon(uint8_t* buffer, int32_t length) { cobalt_bridge::wire::wipe(buffer, static_cast<size_t>(length)); }

const cobalt_bridge::wire::BufferOps kCoreBuffers{coreAllocate, coreResize, coreAbandon};

constexpr int32_t kFirstBufferLength = 8;

// For protocol errors only. The UI links none of the core's libraries (only the
// wire codec), so it cannot share the keys module's copy.
std::string hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

struct EncodingScope {
  explicit EncodingScope(CallHandler& h) : previous(tEncoding) { tEncoding = &h; }
  ~EncodingScope() { tEncoding = previous; }
  CallHandler* previous;
};

}  // namespace

std::string_view readText(WireReader& r) {
  auto b = r.bytes();
  if (!r.ok()) return {};
  if (!cobalt_bridge::wire::is_valid_utf8(b.data(), b.size())) {
    r.fail(kNotUtf8);
    return {};
  }
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

namespace detail {

void dispatch(CallHandler& handler, int32_t op, const std::function<void(WireWriter&)>& encode,
              CallHandler::OnReply onReply) {
  WireWriter::Buffer buffer;
  {
    EncodingScope scope(handler);
    WireWriter w(kCoreBuffers, kFirstBufferLength);
    encode(w);
    buffer = w.release();
  }
  handler.call(op, buffer.data, buffer.capacity, buffer.size, std::move(onReply));
}

void settle(std::span<const uint8_t> reply, bool hasErrorDecoder, const std::function<void(WireReader&)>& decodeSuccess,
            const std::function<void(std::exception_ptr)>& fail) {
  if (reply.empty()) return fail(std::make_exception_ptr(ProtocolError("end of stream")));
  WireReader r(reply.subspan(1));
  auto failFormat = [&] { fail(std::make_exception_ptr(FormatError(r.fault()))); };
  switch (reply[0]) {
    case COBALT_REPLY_SUCCESS:
      decodeSuccess(r);
      if (!r.ok()) failFormat();
      return;
    case COBALT_REPLY_ERROR: {
      if (!hasErrorDecoder) {
        return fail(std::make_exception_ptr(
            ProtocolError("error reply for an operation without an error decoder: " + hex(reply))));
      }
      std::string text(readText(r));
      if (!r.ok()) return failFormat();
      return fail(std::make_exception_ptr(CoreError(text)));
    }
    case COBALT_REPLY_FAULT: {
      std::string message(readText(r));
      if (!r.ok()) return failFormat();
      return fail(std::make_exception_ptr(CoreFault(message)));
    }
    case COBALT_REPLY_END_OF_STREAM: return fail(std::make_exception_ptr(ProtocolError("end of stream")));
    default:
      return fail(std::make_exception_ptr(ProtocolError("unsupported reply action " + std::to_string(reply[0]))));
  }
}

}  // namespace detail

#define COBALT_RECORD(Name, fields)
#define COBALT_ARG_RECORD(Name, fields)
#define COBALT_OP(id_, name_, Name, Result_, Failure_, args)                        \
  engine::Future<Result_> CoreLibApiImpl::coreApi##Name(ZQ_PARAMS(args)) {          \
    return call<Result_>(handler_, id_, COBALT_FAILURE_##Failure_,                  \
                         [&]([[maybe_unused]] WireWriter& w) { ZQ_PUTS(w, args) }); \
  }
#include "wire/cobalt_ops.def"
#undef COBALT_OP
#undef COBALT_ARG_RECORD
#undef COBALT_RECORD

}  // namespace zenquil::bridge
