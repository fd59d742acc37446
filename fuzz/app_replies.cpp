// Every operation's reply decoder of the UI's bridge client, through the same
// settle step and result decoder that CallHandlerApi runs on a core reply.
// Checks: exactly one outcome per reply, never an escaping exception; a Success
// that decodes re-encodes to the bytes it was read from (a bool read from any
// non-zero byte aside) and reads back to the same value; and the bytes it was
// read from, cut short by one, are refused as a format error; no list
// reserves far more than the items it read.
// Input: an operation selector, then the reply bytes (action byte first).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "bridge/bridge_errors.h"
#include "bridge/core_lib_api.h"
#include "cobalt_bridge.h"
#include "support/bytes.h"

namespace {

namespace bridge = zenquil::bridge;
using cobalt_bridge::wire::WireReader;

// The core's side of the codec, over the UI's types: what a well-formed reply
// of this value is. The offsets of bools are kept, since the UI reads any
// non-zero byte as true.
struct Encoder {
  std::vector<uint8_t> out;
  std::vector<size_t> bools;

  void le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void bytes(std::string_view s) {
    le(s.size(), 4);
    out.insert(out.end(), s.begin(), s.end());
  }
  template <typename T>
  void put(const T& v) {
    if constexpr (std::is_same_v<T, engine::Unit>) {
    } else if constexpr (std::is_same_v<T, bool>) {
      bools.push_back(out.size());
      out.push_back(v ? 1 : 0);
    } else if constexpr (std::is_integral_v<T>) {
      le(v, sizeof(T));
    } else if constexpr (std::is_same_v<T, std::string>) {
      bytes(v);
    } else if constexpr (std::is_same_v<T, zenquil::SecretText>) {
      bytes(v.view());
    } else if constexpr (cobalt_bridge::wire::WireRecord<T>) {
      v.wire_fields([this](const auto& field) { this->put(field); });
    } else {
      le(v.size(), 4);
      for (const auto& item : v) put(item);
    }
  }
};

template <typename R>
bool same(const R& a, const R& b) {
  if constexpr (std::is_same_v<R, engine::Unit>) return true;
  else return a == b;
}

// A list may reserve a first block ahead of its items, never the whole count
// a reply announces (a 16 MB reply would reserve eight times that).
template <typename T>
void check_reserve(const T& v) {
  if constexpr (cobalt_bridge::wire::WireRecord<T>) {
    v.wire_fields([](const auto& field) { check_reserve(field); });
  } else if constexpr (requires {
                         v.capacity();
                         typename T::value_type;
                       } &&
                       !std::is_same_v<T, std::string>) {
    if (v.capacity() > std::max<size_t>(1024, 2 * v.size())) qv_fuzz::fault("a list reserved more than it read");
    for (const auto& item : v) check_reserve(item);
  }
}

struct Outcome {
  int resolved = 0, failed = 0;
  std::exception_ptr error;
};

template <typename R>
Outcome settle(std::span<const uint8_t> reply, bool can_fail, R& value, int32_t& consumed) {
  Outcome o;
  try {
    bridge::detail::settle(
        reply, can_fail,
        [&](WireReader& r) {
          R v{};
          bridge::get(r, v);
          check_reserve(v);
          if (r.ok()) {
            value = std::move(v);
            consumed = r.position();
            ++o.resolved;
          }
        },
        [&](std::exception_ptr e) {
          o.error = std::move(e);
          ++o.failed;
        });
  } catch (...) {
    qv_fuzz::fault("a reply decoder let an exception escape");
  }
  if (o.resolved + o.failed != 1) qv_fuzz::fault("a reply settled other than once");
  return o;
}

bool is_format_error(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const bridge::FormatError&) {
    return true;
  } catch (...) {
    return false;
  }
}

template <typename R>
void check(std::span<const uint8_t> reply, bool can_fail) {
  R value{};
  int32_t consumed = 0;
  const Outcome first = settle(reply, can_fail, value, consumed);
  if (!first.resolved) return;
  if (reply[0] != COBALT_REPLY_SUCCESS) qv_fuzz::fault("a reply other than Success resolved");

  const auto payload = reply.subspan(1, static_cast<size_t>(consumed));
  Encoder e;
  e.put(value);
  if (e.out.size() != payload.size()) qv_fuzz::fault("a decoded reply re-encodes to another length");
  size_t next_bool = 0;
  for (size_t i = 0; i < payload.size(); ++i) {
    const bool is_bool = next_bool < e.bools.size() && e.bools[next_bool] == i;
    if (is_bool) ++next_bool;
    if (is_bool ? (payload[i] != 0) != (e.out[i] != 0) : payload[i] != e.out[i])
      qv_fuzz::fault("a decoded reply re-encodes to other bytes");
  }

  std::vector<uint8_t> again{COBALT_REPLY_SUCCESS};
  again.insert(again.end(), e.out.begin(), e.out.end());
  R back{};
  int32_t back_consumed = 0;
  if (!settle(std::span<const uint8_t>(again), can_fail, back, back_consumed).resolved || !same(back, value))
    qv_fuzz::fault("a re-encoded reply does not read back to the same value");

  if (consumed > 0) {
    R cut{};
    int32_t cut_consumed = 0;
    const Outcome o = settle(reply.first(static_cast<size_t>(consumed)), can_fail, cut, cut_consumed);
    if (o.resolved || !is_format_error(o.error)) qv_fuzz::fault("a truncated reply is not a format error");
  }
}

}  // namespace

// In the bridge's namespace, where the table's type names mean the UI's types.
namespace zenquil::bridge {
void check_reply(int32_t id, std::span<const uint8_t> reply) {
  switch (id) {
#define COBALT_RECORD(Name, fields)
#define COBALT_ARG_RECORD(Name, fields)
#define COBALT_OP(id_, name_, Name, Result_, Failure_, args) \
  case id_:                                                  \
    check<Result_>(reply, COBALT_FAILURE_##Failure_);        \
    break;
#include "wire/cobalt_ops.def"
#undef COBALT_OP
#undef COBALT_ARG_RECORD
#undef COBALT_RECORD
  }
}
}  // namespace zenquil::bridge

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  zenquil::bridge::check_reply(data[0] % COBALT_OP_COUNT + 1, std::span<const uint8_t>(data + 1, size - 1));
  return 0;
}
