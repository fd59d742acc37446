// Every bridge operation's argument decoder, both sides of the shared codec: the
// UI's (wire::<Name>Args) and the core's (api::<Name>Args, with wiping secret
// types) must accept exactly the same buffers with the same fault, and what is
// accepted must encode and decode back to itself. The reply decoder of the same
// operation reads the same bytes too. Input: an operation selector, how many
// bytes beyond data_len the buffer holds, then the buffer.
//
// Built with QV_FUZZ_EXPORTS (fuzz_bridge_exports), the same buffer then goes
// through the bridge's exports end to end, into a core buffer and the
// dispatcher, against one local vault created and left open once per process:
// every call gets exactly one reply, well formed for its operation, and a
// Fault exactly when the arguments do not decode (an exception inside an
// operation is a Fault too, and is a fault here). The operations that derive a
// key, close or delete the vault are left out; paths are kept inside this
// run's own folder.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ops/args.h"
#include "support/bytes.h"
#include "wire/table.h"
#include "wire/wire.h"

#ifdef QV_FUZZ_EXPORTS
#include "support/exports.h"
#endif

namespace {

namespace wire = cobalt_bridge::wire;
namespace api = cobalt_bridge::api;

template <typename Op, typename CoreArgs>
void check(std::span<const uint8_t> buffer, int32_t data_len) {
  const auto* p = buffer.data();
  const auto len = static_cast<int32_t>(buffer.size());

  wire::WireReader ui(p, len, data_len);
  typename Op::Args ui_args{};
  wire::decode(ui, ui_args);
  const bool ui_ok = ui.finish();

  wire::WireReader core(p, len, data_len);
  CoreArgs core_args{};
  wire::decode(core, core_args);
  const bool core_ok = core.finish();

  if (ui_ok != core_ok || ui.fault() != core.fault()) qv_fuzz::fault("the two argument decoders disagree");
  if (ui_ok) {
    wire::WireWriter w;
    wire::encode(w, ui_args);
    wire::WireReader again(w.span());
    typename Op::Args back{};
    wire::decode(again, back);
    if (!again.finish() || !(back == ui_args)) qv_fuzz::fault("arguments do not survive a round trip");
    if (w.size() > data_len) qv_fuzz::fault("arguments re-encode longer than they came");
  }

  wire::DecodedReply<typename Op::Result> reply;
  std::string problem;
  if (!wire::decode_reply(buffer.first(static_cast<size_t>(data_len)), reply, problem) && problem.empty())
    qv_fuzz::fault("a refused reply gives no reason");

#ifdef QV_FUZZ_EXPORTS
  qv_fuzz::exports::call<Op>(buffer, data_len, core_ok);
#endif
}

}  // namespace

#ifdef QV_FUZZ_EXPORTS
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv_fuzz::exports::open_fixture();
  return 0;
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  const int32_t id = data[0] % COBALT_OP_COUNT + 1;
  std::span<const uint8_t> buffer(data + 2, size - 2);
  const auto slack = std::min<size_t>(data[1] % 4, buffer.size());
  const auto data_len = static_cast<int32_t>(buffer.size() - slack);
  switch (id) {
#define COBALT_RECORD(Name, fields)
#define COBALT_ARG_RECORD(Name, fields)
#define COBALT_OP(id_, name_, Name, Result_, Failure_, args)  \
  case id_:                                                   \
    check<wire::Name##Op, api::Name##Args>(buffer, data_len); \
    break;
#include "wire/cobalt_ops.def"
#undef COBALT_OP
#undef COBALT_ARG_RECORD
#undef COBALT_RECORD
  }
  return 0;
}
