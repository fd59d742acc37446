#include "frame/dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "frame/buffers.h"
#include "frame/handler.h"
#include "frame/post.h"
#include "ops/ops.h"

namespace cobalt_bridge::wire {

namespace {

// Copies a fault message; out of memory leaves it as it was.
void keep_message(std::string& to, const char* message) noexcept {
  try {
    to = message;
  } catch (...) {
  }
}

template <typename T>
struct IsOpResult : std::false_type {};
template <typename T>
struct IsOpResult<api::OpResult<T>> : std::true_type {};

template <typename Outcome>
WireWriter encode_reply(const Outcome& outcome) {
  WireWriter w;
  if constexpr (IsOpResult<Outcome>::value) {
    if (outcome.ok()) encode_success(w, outcome.value());
    else encode_error(w, outcome.error());
  } else {
    encode_success(w, outcome);
  }
  return w;
}

// One accepted call: its port, its decoded arguments and its operation.
template <typename Args, typename Outcome>
class Call final : public Task {
 public:
  using Operation = Outcome (*)(Args);
  Call(int64_t port, Operation op) : port_(port), op_(op) {}

  Args args;

  void run() noexcept override {
    WireWriter reply;
    std::string fault;
    bool fault_raised = true;
    try {
      Outcome outcome = op_(std::move(args));
      reply = encode_reply(outcome);
      fault_raised = false;
    } catch (const std::exception& e) {
      keep_message(fault, e.what());
    } catch (...) {
      keep_message(fault, "unknown failure inside the operation");
    }
    if (!fault_raised) post_reply(port_, std::move(reply), ReplyKind::Ordinary);
    else post_fault(port_, fault);
  }

 private:
  int64_t port_;
  Operation op_;
};

template <typename Args, typename Outcome>
void run_call(int64_t port, uint8_t* buffer, int32_t buffer_len, int32_t data_len, Outcome (*op)(Args)) noexcept {
  ArgumentBuffer owned(buffer, buffer_len);
  std::string fault;
  try {
    BridgeHandler& handler = BridgeHandler::instance();
    auto call = std::make_unique<Call<Args, Outcome>>(port, op);
    WireReader reader(buffer, buffer_len, data_len);
    decode(reader, call->args);
    if (reader.finish()) {
      owned.release();
      handler.submit(std::move(call));
      return;
    }
    keep_message(fault, reader.fault().c_str());
  } catch (const std::exception& e) {
    keep_message(fault, e.what());
  } catch (...) {
    keep_message(fault, "unknown failure while queueing the call");
  }
  owned.release();
  post_fault(port, fault);
}

// The operation functions must be exactly what the table says.
#define COBALT_RECORD(Name, fields)
#define COBALT_ARG_RECORD(Name, fields)
#define COBALT_OP(id_, name_, Name, Result_, Failure_, args)                                                   \
  static_assert(std::is_same_v<decltype(&api::name_),                                                          \
                               std::conditional_t<COBALT_FAILURE_##Failure_, api::OpResult<api::Name##Result>, \
                                                  api::Name##Result> (*)(api::Name##Args)>,                    \
                "the signature of " #name_ " does not match the bridge table");                                \
  void wire_##name_(int64_t port, uint8_t* buffer, int32_t buffer_len, int32_t data_len) noexcept {            \
    run_call(port, buffer, buffer_len, data_len, &api::name_);                                                 \
  }
#include "wire/cobalt_ops.def"
#undef COBALT_OP
#undef COBALT_ARG_RECORD
#undef COBALT_RECORD

}  // namespace

void unreachable_call(const char* what, int32_t func_id) noexcept {
  std::fprintf(stderr, "cobalt_bridge: %s (operation id %d); ending the process\n", what, func_id);
  std::fflush(stderr);
  std::abort();
}

void dispatch_primary(int32_t func_id, int64_t port, uint8_t* buffer, int32_t buffer_len, int32_t data_len) noexcept {
  switch (func_id) {
#define COBALT_RECORD(Name, fields)
#define COBALT_ARG_RECORD(Name, fields)
#define COBALT_OP(id_, name_, Name, Result_, Failure_, args) \
  case id_:                                                  \
    wire_##name_(port, buffer, buffer_len, data_len);        \
    return;
#include "wire/cobalt_ops.def"
#undef COBALT_OP
#undef COBALT_ARG_RECORD
#undef COBALT_RECORD
    default: unreachable_call("no such operation", func_id);
  }
}

}  // namespace cobalt_bridge::wire
