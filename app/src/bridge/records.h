// The UI's mirror of the bridge records and the type vocabulary of the bridge
// table, expanded from cobalt_ops.def. Texts the core treats as secret arrive
// and leave as SecretText; everything else is a plain value. Records compare
// by value, list fields included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/async.h"
#include "secret/secret_text.h"
#include "wire/table_macros.h"
#include "wire/wire.h"

namespace cobalt_bridge::wire {
// Only the fewest bytes on the wire are needed from the shared codec here.
template <>
struct WireDecode<zenquil::SecretText> {
  static int32_t min_size() { return 4; }
};
}  // namespace cobalt_bridge::wire

namespace zenquil::bridge {

using Bool = bool;
using U16 = uint16_t;
using U32 = uint32_t;
using U64 = uint64_t;
using Text = std::string;
using Secret = SecretText;
using Bytes = WipingBytes;  // wiped on release
template <typename T>
using List = std::vector<T>;
using Empty = engine::Unit;

#define COBALT_RECORD(Name, fields) COBALT_WIRE_STRUCT(Name, fields)
#define COBALT_ARG_RECORD(Name, fields) COBALT_WIRE_STRUCT(Name, fields)
#define COBALT_OP(id_, name_, Name, Result_, Failure_, args)
#include "wire/cobalt_ops.def"
#undef COBALT_OP
#undef COBALT_ARG_RECORD
#undef COBALT_RECORD

// How an argument of each wire type is taken: small values by value (a u16
// from any integer, of which the low 16 bits are sent), the rest by reference.
template <typename T>
struct ParamOf {
  using type = const T&;
};
template <>
struct ParamOf<bool> {
  using type = bool;
};
template <>
struct ParamOf<uint16_t> {
  using type = int;
};
template <typename T>
using Param = typename ParamOf<T>::type;

// (Type, name)(Type, name)... → "Param<Type> name, Param<Type> name". The
// commas are deferred (ZQ_COMMA is only called after the final paste), or the
// paste macro would receive them as extra arguments.
#define ZQ_EMPTY()
#define ZQ_COMMA() ,
#define ZQ_PARAMS(seq) COBALT_CAT(ZQ_PARAM_0 seq, _END)
#define ZQ_PARAM_0(T, n) ::zenquil::bridge::Param<T> n ZQ_PARAM_A
#define ZQ_PARAM_A(T, n) ZQ_COMMA ZQ_EMPTY()()::zenquil::bridge::Param<T> n ZQ_PARAM_B
#define ZQ_PARAM_B(T, n) ZQ_COMMA ZQ_EMPTY()()::zenquil::bridge::Param<T> n ZQ_PARAM_A
#define ZQ_PARAM_0_END
#define ZQ_PARAM_A_END
#define ZQ_PARAM_B_END

// (Type, name)... → "name, name".
#define ZQ_NAMES(seq) COBALT_CAT(ZQ_NAME_0 seq, _END)
#define ZQ_NAME_0(T, n) n ZQ_NAME_A
#define ZQ_NAME_A(T, n) ZQ_COMMA ZQ_EMPTY()() n ZQ_NAME_B
#define ZQ_NAME_B(T, n) ZQ_COMMA ZQ_EMPTY()() n ZQ_NAME_A
#define ZQ_NAME_0_END
#define ZQ_NAME_A_END
#define ZQ_NAME_B_END

// (Type, name)... → "put<Type>(w, name); ...".
#define ZQ_PUTS(w, seq) COBALT_CAT(ZQ_PUT_A seq, _END)
#define ZQ_PUT_A(T, n)             \
  ::zenquil::bridge::put<T>(w, n); \
  ZQ_PUT_B
#define ZQ_PUT_B(T, n)             \
  ::zenquil::bridge::put<T>(w, n); \
  ZQ_PUT_A
#define ZQ_PUT_A_END
#define ZQ_PUT_B_END

}  // namespace zenquil::bridge
