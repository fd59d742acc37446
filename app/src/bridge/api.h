// The bridge client: coreLibApi(), the process's one CoreLibApi, which forwards
// every operation to CoreLib's CoreLibApiImpl; before a successful
// CoreLib::init each fails with the not-initialised error and sends nothing.
// Screens reach it through bridgeClientProvider. The top-level functions, one
// per core operation (vaultApproveDevice ... vaultUnlockWithCode, expanded from
// cobalt_ops.def), call the same client.
#pragma once

#include "bridge/core_lib_api.h"
#include "cobalt_bridge_table.h"

namespace zenquil::bridge {

CoreLibApi& coreLibApi();

#define COBALT_RECORD(Name, fields)
#define COBALT_ARG_RECORD(Name, fields)
#define COBALT_OP(id_, name_, Name, Result_, Failure_, args) \
  engine::Future<Result_> COBALT_CAT(COBALT_LOWER_NAME_, Name)(ZQ_PARAMS(args));
#include "wire/cobalt_ops.def"
#undef COBALT_OP
#undef COBALT_ARG_RECORD
#undef COBALT_RECORD

}  // namespace zenquil::bridge
