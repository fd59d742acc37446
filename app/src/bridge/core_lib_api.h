// CoreLibApi: one method per core operation (coreApiVault<Operation>), each
// answering a future of the operation's result, expanded from cobalt_ops.def.
// CoreLibApiImpl implements them over a CallHandler: the arguments go straight
// into a core-allocated buffer, which is handed to the dispatcher, and the one
// reply is decoded by its first byte. Nothing is validated before sending and
// nothing is logged.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "bridge/call_handler.h"
#include "bridge/codec.h"
#include "bridge/records.h"
#include "engine/async.h"

namespace zenquil::bridge {

class CoreLibApi {
 public:
  virtual ~CoreLibApi() = default;
#define COBALT_RECORD(Name, fields)
#define COBALT_ARG_RECORD(Name, fields)
#define COBALT_OP(id_, name_, Name, Result_, Failure_, args) \
  virtual engine::Future<Result_> coreApi##Name(ZQ_PARAMS(args)) = 0;
#include "wire/cobalt_ops.def"
#undef COBALT_OP
#undef COBALT_ARG_RECORD
#undef COBALT_RECORD
};

class CoreLibApiImpl final : public CoreLibApi {
 public:
  explicit CoreLibApiImpl(CallHandler& handler) : handler_(handler) {}
  CallHandler& handler() { return handler_; }
#define COBALT_RECORD(Name, fields)
#define COBALT_ARG_RECORD(Name, fields)
#define COBALT_OP(id_, name_, Name, Result_, Failure_, args) \
  engine::Future<Result_> coreApi##Name(ZQ_PARAMS(args)) override;
#include "wire/cobalt_ops.def"
#undef COBALT_OP
#undef COBALT_ARG_RECORD
#undef COBALT_RECORD

 private:
  CallHandler& handler_;
};

namespace detail {

// Writes the arguments into a core buffer (8 bytes at first, grown by the
// core's resize to the larger of twice the size and what a write needs) and
// hands it to the dispatcher; the handler keeps no pointer to it afterwards.
void dispatch(CallHandler& handler, int32_t op, const std::function<void(WireWriter&)>& encode,
              CallHandler::OnReply onReply);

// Settles a call from its reply's first byte. decodeSuccess reads the payload
// after the action byte (and resolves only when the reader is still ok).
void settle(std::span<const uint8_t> reply, bool hasErrorDecoder, const std::function<void(WireReader&)>& decodeSuccess,
            const std::function<void(std::exception_ptr)>& fail);

}  // namespace detail

template <class R, class Encode>
engine::Future<R> call(CallHandler& handler, int32_t op, bool hasErrorDecoder, Encode&& encode) {
  engine::Promise<R> promise;
  engine::Future<R> future = promise.future();
  try {
    detail::dispatch(handler, op, encode, [promise, hasErrorDecoder](std::span<const uint8_t> reply) mutable {
      detail::settle(
          reply, hasErrorDecoder,
          [&promise](WireReader& r) {
            R value{};
            get(r, value);
            if (r.ok()) promise.resolve(std::move(value));
          },
          [&promise](std::exception_ptr e) { promise.reject(std::move(e)); });
    });
  } catch (...) {
    promise.reject(std::current_exception());
  }
  return future;
}

}  // namespace zenquil::bridge
