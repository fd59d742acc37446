// The UI half of the wire codec, over the shared WireWriter and WireReader:
// what the UI sends (arguments) and what it reads (results). Its own rules: a
// bool is written 1/0 and read as any non-zero byte, a u16 argument is the low
// 16 bits of the integer given, received texts must be UTF-8, and a decoder
// reads exactly its fields and leaves anything after them unread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "bridge/records.h"

namespace zenquil::bridge {

using cobalt_bridge::wire::WireReader;
using cobalt_bridge::wire::WireWriter;

inline constexpr const char* kNotUtf8 = "reply text is not valid UTF-8";
// The most items a list decoder reserves before it reads them, as the shared
// codec does.
inline constexpr int32_t kReserveCap = 1024;

template <typename T, typename = void>
struct Put;
template <typename T>
void put(WireWriter& w, Param<T> v) {
  Put<T>::write(w, v);
}

template <>
struct Put<bool> {
  static void write(WireWriter& w, bool v) { w.boolean(v); }
};
template <>
struct Put<uint16_t> {
  static void write(WireWriter& w, int v) { w.u16(static_cast<uint16_t>(static_cast<unsigned>(v) & 0xFFFFu)); }
};
template <>
struct Put<std::string> {
  static void write(WireWriter& w, const std::string& v) { w.text(v); }
};
template <>
struct Put<SecretText> {
  static void write(WireWriter& w, const SecretText& v) { w.text(v.view()); }
};
template <>
struct Put<Bytes> {
  static void write(WireWriter& w, const Bytes& v) { w.bytes({v.data(), v.size()}); }
};
template <typename T>
struct Put<std::vector<T>, std::enable_if_t<!std::is_same_v<T, uint8_t>>> {
  static void write(WireWriter& w, const std::vector<T>& v) {
    w.count(v.size());
    for (const T& item : v) Put<T>::write(w, item);
  }
};
template <cobalt_bridge::wire::WireRecord T>
struct Put<T> {
  static void write(WireWriter& w, const T& v) {
    v.wire_fields([&w](const auto& field) { Put<std::remove_cvref_t<decltype(field)>>::write(w, field); });
  }
};

// Decoders keep the first fault in the reader and yield defaults after it.
template <typename T, typename = void>
struct Get;
template <typename T>
void get(WireReader& r, T& v) {
  Get<T>::read(r, v);
}

template <typename T>
int32_t minWireSize() {
  if constexpr (cobalt_bridge::wire::WireRecord<T>) {
    return T::wire_min_size();
  } else {
    return cobalt_bridge::wire::WireDecode<T>::min_size();
  }
}

template <>
struct Get<engine::Unit> {
  static void read(WireReader&, engine::Unit&) {}
};
template <>
struct Get<bool> {
  static void read(WireReader& r, bool& v) { v = r.boolean(); }
};
template <>
struct Get<uint16_t> {
  static void read(WireReader& r, uint16_t& v) { v = r.u16(); }
};
template <>
struct Get<uint32_t> {
  static void read(WireReader& r, uint32_t& v) { v = r.u32(); }
};
template <>
struct Get<uint64_t> {
  static void read(WireReader& r, uint64_t& v) { v = r.u64(); }
};

// A received text's bytes, checked for UTF-8.
std::string_view readText(WireReader& r);

template <>
struct Get<std::string> {
  static void read(WireReader& r, std::string& v) { v.assign(readText(r)); }
};
template <>
struct Get<SecretText> {
  static void read(WireReader& r, SecretText& v) { v.assign(readText(r)); }
};
template <typename T>
struct Get<std::vector<T>> {
  static void read(WireReader& r, std::vector<T>& v) {
    // count() refuses a count the bytes left cannot hold; the reserve is
    // capped as well, since a large reply of small items would still ask for
    // several times its own size.
    int32_t n = r.count(minWireSize<T>());
    v.clear();
    v.reserve(static_cast<size_t>(std::min(n, kReserveCap)));
    for (int32_t i = 0; i < n && r.ok(); ++i) Get<T>::read(r, v.emplace_back());
    if (!r.ok()) v.clear();
  }
};
template <cobalt_bridge::wire::WireRecord T>
struct Get<T> {
  static void read(WireReader& r, T& v) {
    v.wire_fields([&r](auto& field) { Get<std::remove_cvref_t<decltype(field)>>::read(r, field); });
  }
};

}  // namespace zenquil::bridge
