// The codec's side of the bridge table: the eleven records, one argument struct
// per operation (<Name>Args) and one trait per operation (<Name>Op: id, name,
// Args, Result, can_fail), all expanded from cobalt_ops.def. Texts, secrets
// included, are std::string here; the core expands the same table with its
// wiping types for the arguments it receives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cobalt_bridge.h"
#include "wire/table_macros.h"
#include "wire/wire.h"

namespace cobalt_bridge::wire {

using Bool = bool;
using U16 = uint16_t;
using U32 = uint32_t;
using U64 = uint64_t;
using Text = std::string;
using Secret = std::string;
using Bytes = std::vector<uint8_t>;
template <typename T>
using List = std::vector<T>;

#define COBALT_RECORD(Name, fields) COBALT_WIRE_STRUCT(Name, fields)
#define COBALT_ARG_RECORD(Name, fields) COBALT_WIRE_STRUCT(Name, fields)
#define COBALT_OP(id_, name_, Name, Result_, Failure_, args) COBALT_WIRE_STRUCT(Name##Args, args)
#include "wire/cobalt_ops.def"
#undef COBALT_OP
#undef COBALT_ARG_RECORD
#undef COBALT_RECORD

template <int32_t Id>
struct OpById;

#define COBALT_RECORD(Name, fields)
#define COBALT_ARG_RECORD(Name, fields)
#define COBALT_OP(id_, name_, Name, Result_, Failure_, args)    \
  struct Name##Op {                                             \
    static constexpr int32_t id = id_;                          \
    static constexpr std::string_view name = #name_;            \
    using Args = Name##Args;                                    \
    using Result = Result_;                                     \
    static constexpr bool can_fail = COBALT_FAILURE_##Failure_; \
  };                                                            \
  template <>                                                   \
  struct OpById<id_> : Name##Op {};
#include "wire/cobalt_ops.def"
#undef COBALT_OP
#undef COBALT_ARG_RECORD
#undef COBALT_RECORD

static_assert(COBALT_OP_COUNT == 27);
static_assert(static_cast<int>(ReplyAction::Success) == COBALT_REPLY_SUCCESS &&
              static_cast<int>(ReplyAction::Error) == COBALT_REPLY_ERROR &&
              static_cast<int>(ReplyAction::Fault) == COBALT_REPLY_FAULT);
static_assert(OpById<COBALT_OP_VAULT_GENERATE_PASSWORD>::name == "vault_generate_password");

}  // namespace cobalt_bridge::wire
