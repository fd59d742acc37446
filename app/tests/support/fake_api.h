// A CoreLibApi whose every operation answers from a std::function the test
// sets; unset operations fail with "not scripted". Names of the calls made
// are kept in order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bridge/core_lib_api.h"

// Inside the bridge namespace, where the table's type names resolve.
namespace zenquil::bridge::fake {

class FakeApi final : public CoreLibApi {
 public:
#define COBALT_RECORD(Name, fields)
#define COBALT_ARG_RECORD(Name, fields)
#define COBALT_OP(id_, name_, Name, Result_, Failure_, args)        \
  std::function<engine::Future<Result_>(ZQ_PARAMS(args))> on##Name; \
  engine::Future<Result_> coreApi##Name(ZQ_PARAMS(args)) override { \
    calls.push_back(#name_);                                        \
    if (!on##Name) return notScripted<Result_>(#name_);             \
    return on##Name(ZQ_NAMES(args));                                \
  }
#include "wire/cobalt_ops.def"
#undef COBALT_OP
#undef COBALT_ARG_RECORD
#undef COBALT_RECORD

  std::vector<std::string> calls;

 private:
  template <class T>
  static engine::Future<T> notScripted(const char* name) {
    return engine::make_failed<T>(std::make_exception_ptr(std::runtime_error(std::string(name) + " not scripted")));
  }
};

}  // namespace zenquil::bridge::fake

namespace zenquil::testing {
using bridge::fake::FakeApi;
}  // namespace zenquil::testing
