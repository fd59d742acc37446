#include "bridge/api.h"

#include "bridge/core_lib.h"

namespace zenquil::bridge {
namespace {

CoreLibApi* gTestApi = nullptr;

// CoreLib's API object holds the call handler; the operations over it.
class CoreLibCalls final {
 public:
  static CoreLibApi& get() {
    CallHandler& handler = CoreLib::instance().api().handler();  // StateError before init
    static CallHandler* bound = nullptr;
    static std::unique_ptr<CallHandlerApi> api;
    if (bound != &handler) {
      api = std::make_unique<CallHandlerApi>(handler);
      bound = &handler;
    }
    return *api;
  }
};

}  // namespace

CoreLibApi& coreLibApi() { return gTestApi ? *gTestApi : CoreLibCalls::get(); }
void setCoreLibApiForTesting(CoreLibApi* api) { gTestApi = api; }

#define COBALT_RECORD(Name, fields)
#define COBALT_ARG_RECORD(Name, fields)
#define COBALT_OP(id_, name_, Name, Result_, Failure_, args)                   \
  engine::Future<Result_> COBALT_CAT(ZQ_API_NAME_, Name)(ZQ_PARAMS(args)) {      \
    CoreLibApi* api = nullptr;                                                 \
    try {                                                                      \
      api = &coreLibApi();                                                     \
    } catch (...) {                                                            \
      return engine::make_failed<Result_>(std::current_exception());           \
    }                                                                          \
    return api->coreApi##Name(ZQ_NAMES(args));                                 \
  }
#include "wire/cobalt_ops.def"
#undef COBALT_OP
#undef COBALT_ARG_RECORD
#undef COBALT_RECORD

}  // namespace zenquil::bridge
