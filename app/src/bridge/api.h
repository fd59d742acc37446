// The bridge's top-level functions, one per core operation (vaultApproveDevice
// ... vaultUnlockWithCode), expanded from cobalt_ops.def. Each forwards to the
// CoreLibApi method of the same operation on CoreLib's API object; before a
// successful CoreLib::init it fails with the not-initialised error and sends
// nothing.
#pragma once

#include "bridge/api_names.h"
#include "bridge/core_lib_api.h"

namespace zenquil::bridge {

#define COBALT_RECORD(Name, fields)
#define COBALT_ARG_RECORD(Name, fields)
#define COBALT_OP(id_, name_, Name, Result_, Failure_, args) \
  engine::Future<Result_> COBALT_CAT(ZQ_API_NAME_, Name)(ZQ_PARAMS(args));
#include "wire/cobalt_ops.def"
#undef COBALT_OP
#undef COBALT_ARG_RECORD
#undef COBALT_RECORD

// The API the functions above use: CoreLib's, unless a test installed one.
CoreLibApi& coreLibApi();
void setCoreLibApiForTesting(CoreLibApi* api);

}  // namespace zenquil::bridge
