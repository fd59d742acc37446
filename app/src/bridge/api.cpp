#include "bridge/api.h"

#include "bridge/core_lib.h"

namespace zenquil::bridge {
namespace {

// Forwards to CoreLib's API object, read afresh on each call, so the client
// exists before the library is open.
class BridgeClient final : public CoreLibApi {
 public:
#define COBALT_RECORD(Name, fields)
#define COBALT_ARG_RECORD(Name, fields)
#define COBALT_OP(id_, name_, Name, Result_, Failure_, args)         \
  engine::Future<Result_> coreApi##Name(ZQ_PARAMS(args)) override {  \
    CoreLibApi* api = nullptr;                                       \
    try {                                                            \
      api = &CoreLib::instance().api(); /* StateError before init */ \
    } catch (...) {                                                  \
      return engine::make_failed<Result_>(std::current_exception()); \
    }                                                                \
    return api->coreApi##Name(ZQ_NAMES(args));                       \
  }
#include "wire/cobalt_ops.def"
#undef COBALT_OP
#undef COBALT_ARG_RECORD
#undef COBALT_RECORD
};

}  // namespace

CoreLibApi& coreLibApi() {
  static BridgeClient client;
  return client;
}

#define COBALT_RECORD(Name, fields)
#define COBALT_ARG_RECORD(Name, fields)
#define COBALT_OP(id_, name_, Name, Result_, Failure_, args)                      \
  engine::Future<Result_> COBALT_CAT(COBALT_LOWER_NAME_, Name)(ZQ_PARAMS(args)) { \
    return coreLibApi().coreApi##Name(ZQ_NAMES(args));                            \
  }
#include "wire/cobalt_ops.def"
#undef COBALT_OP
#undef COBALT_ARG_RECORD
#undef COBALT_RECORD

}  // namespace zenquil::bridge
