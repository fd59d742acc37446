// The wire codec shared by the core and the UI: little-endian fixed-width
// integers, texts, byte strings and lists prefixed by an i32 length or count,
// records as their fields in declaration order, nothing in between.
//
// WireReader never reads past its buffer and never trusts a length or count
// beyond the bytes left; the first fault is kept and every later read yields a
// default value, so a decoder reads on and checks ok() once at the end.
// WireWriter grows through a set of buffer functions and wipes every block it
// leaves behind, because arguments and replies carry passwords.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace cobalt_bridge::wire {

// The first byte of every reply; 2 is never sent.
enum class ReplyAction : uint8_t { Success = 0, Error = 1, Fault = 3 };

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const uint8_t* p, size_t n) noexcept;
inline bool is_valid_utf8(std::string_view s) noexcept {
  return is_valid_utf8(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Overwrites n bytes in a way the compiler keeps.
void wipe(void* p, size_t n) noexcept;

class WireReader {
 public:
  // Reads are bounded by buffer_len; finish() compares the position with data_len.
  // A negative length, a data_len outside 0..buffer_len or a null buffer with a
  // length is a fault from the start.
  WireReader(const uint8_t* buffer, int32_t buffer_len, int32_t data_len);
  // A buffer whose whole length is data.
  explicit WireReader(std::span<const uint8_t> bytes);

  bool ok() const noexcept { return !failed_; }
  const std::string& fault() const noexcept { return fault_; }
  int32_t position() const noexcept { return pos_; }
  int32_t remaining() const noexcept { return cap_ - pos_; }

  uint8_t byte();
  bool boolean();  // any byte but 0 is true
  uint16_t u16();
  uint32_t u32();
  int32_t i32();
  uint64_t u64();
  // Valid UTF-8, pointing into the buffer (valid as long as the buffer is).
  std::string_view text();
  std::span<const uint8_t> bytes();
  // A list's item count; faults when the bytes left cannot hold that many items
  // of at least min_item_size bytes, so no caller reserves from a hostile count.
  int32_t count(int32_t min_item_size);
  // The end check: the position must equal data_len.
  bool finish();

  // Records a fault; only the first one is kept.
  void fail(std::string message);

 private:
  const uint8_t* take(int32_t n, const char* what);
  int32_t length(const char* what);

  const uint8_t* p_ = nullptr;
  int32_t cap_ = 0;
  int32_t data_len_ = 0;
  int32_t pos_ = 0;
  bool failed_ = false;
  std::string fault_;
};

// How a writer gets its memory; the signatures are those of the core's buffer
// exports, so the UI can write argument buffers straight into core memory.
struct BufferOps {
  uint8_t* (*allocate)(int32_t length);                           // zero-filled
  uint8_t* (*resize)(uint8_t* buffer, int32_t from, int32_t to);  // keeps the prefix, wipes the old block
  void (*release)(uint8_t* buffer, int32_t length);               // wipes, then frees
};

// malloc-backed buffers that wipe what they free.
const BufferOps& heap_buffers() noexcept;

class WireWriter {
 public:
  WireWriter() noexcept : ops_(&heap_buffers()) {}
  // The first block (if initial_capacity > 0) is allocated at once.
  explicit WireWriter(const BufferOps& ops, int32_t initial_capacity = 0);
  ~WireWriter();
  WireWriter(WireWriter&& o) noexcept;
  WireWriter& operator=(WireWriter&& o) noexcept;
  WireWriter(const WireWriter&) = delete;
  WireWriter& operator=(const WireWriter&) = delete;

  void byte(uint8_t v) { *reserve(1) = v; }
  void boolean(bool v) { byte(v ? 1 : 0); }
  void u16(uint16_t v) { put_le(v); }
  void u32(uint32_t v) { put_le(v); }
  void i32(int32_t v) { put_le(static_cast<uint32_t>(v)); }
  void u64(uint64_t v) { put_le(v); }
  // Lengths and counts above the i32 range throw std::length_error; nothing the
  // interface carries comes near it.
  void text(std::string_view s) { bytes({reinterpret_cast<const uint8_t*>(s.data()), s.size()}); }
  void bytes(std::span<const uint8_t> b);
  void count(size_t n);

  const uint8_t* data() const noexcept { return p_; }
  uint8_t* data() noexcept { return p_; }
  int32_t size() const noexcept { return size_; }
  int32_t capacity() const noexcept { return cap_; }
  std::span<const uint8_t> span() const noexcept { return {p_, static_cast<size_t>(size_)}; }

  // Hands the block over (free it with the same BufferOps' release and its
  // capacity); the writer is empty afterwards.
  struct Buffer {
    uint8_t* data = nullptr;
    int32_t size = 0;
    int32_t capacity = 0;
  };
  Buffer release() noexcept;

 private:
  template <typename T>
  void put_le(T v) {
    uint8_t* out = reserve(sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  uint8_t* reserve(size_t more);
  void free_block() noexcept;

  const BufferOps* ops_;
  uint8_t* p_ = nullptr;
  int32_t size_ = 0;
  int32_t cap_ = 0;
};

// The result type of operations whose Success reply carries nothing.
struct Empty {
  bool operator==(const Empty&) const = default;
};

// WireDecode<T>::read(reader, value) and WireDecode<T>::min_size() (the fewest
// bytes one T can take, for checking list counts); WireEncode<T>::write(writer, value).
template <typename T, typename = void>
struct WireDecode;
template <typename T, typename = void>
struct WireEncode;

template <typename T>
void decode(WireReader& r, T& v) {
  WireDecode<T>::read(r, v);
}
template <typename T>
void encode(WireWriter& w, const T& v) {
  WireEncode<T>::write(w, v);
}

template <>
struct WireDecode<Empty> {
  static int32_t min_size() { return 0; }
  static void read(WireReader&, Empty&) {}
};
template <>
struct WireEncode<Empty> {
  static void write(WireWriter&, const Empty&) {}
};

template <>
struct WireDecode<bool> {
  static int32_t min_size() { return 1; }
  static void read(WireReader& r, bool& v) { v = r.boolean(); }
};
template <>
struct WireEncode<bool> {
  static void write(WireWriter& w, bool v) { w.boolean(v); }
};

#define COBALT_WIRE_FIXED(T, method, bytes)                   \
  template <>                                                 \
  struct WireDecode<T> {                                      \
    static int32_t min_size() { return bytes; }               \
    static void read(WireReader& r, T& v) { v = r.method(); } \
  };                                                          \
  template <>                                                 \
  struct WireEncode<T> {                                      \
    static void write(WireWriter& w, T v) { w.method(v); }    \
  };
COBALT_WIRE_FIXED(uint8_t, byte, 1)
COBALT_WIRE_FIXED(uint16_t, u16, 2)
COBALT_WIRE_FIXED(uint32_t, u32, 4)
COBALT_WIRE_FIXED(uint64_t, u64, 8)
#undef COBALT_WIRE_FIXED

template <>
struct WireDecode<std::string> {
  static int32_t min_size() { return 4; }
  static void read(WireReader& r, std::string& v) { v.assign(r.text()); }
};
template <>
struct WireEncode<std::string> {
  static void write(WireWriter& w, const std::string& v) { w.text(v); }
};

// A byte string (the same bytes as a list of bytes).
template <>
struct WireDecode<std::vector<uint8_t>> {
  static int32_t min_size() { return 4; }
  static void read(WireReader& r, std::vector<uint8_t>& v) {
    auto b = r.bytes();
    v.assign(b.begin(), b.end());
  }
};
template <>
struct WireEncode<std::vector<uint8_t>> {
  static void write(WireWriter& w, const std::vector<uint8_t>& v) { w.bytes(v); }
};

template <typename T>
struct WireDecode<std::vector<T>> {
  static int32_t min_size() { return 4; }
  static void read(WireReader& r, std::vector<T>& v) {
    int32_t n = r.count(WireDecode<T>::min_size());
    v.clear();
    // The count is bounded by the bytes left, but an item takes more room in
    // memory than on the wire; past the first few, grow only with real items.
    v.reserve(static_cast<size_t>(n < 1024 ? n : 1024));
    for (int32_t i = 0; i < n && r.ok(); ++i) WireDecode<T>::read(r, v.emplace_back());
    if (!r.ok()) v.clear();
  }
};
template <typename T>
struct WireEncode<std::vector<T>> {
  static void write(WireWriter& w, const std::vector<T>& v) {
    w.count(v.size());
    for (const T& item : v) WireEncode<T>::write(w, item);
  }
};

// Records (generated from the table) list their fields through wire_fields(f),
// which calls f on each field in declaration order.
template <typename T>
concept WireRecord = requires(T& t, const T& c) {
  t.wire_fields([](auto&) {});
  c.wire_fields([](const auto&) {});
  { T::wire_min_size() } -> std::same_as<int32_t>;
};

template <WireRecord T>
struct WireDecode<T> {
  static int32_t min_size() { return T::wire_min_size(); }
  static void read(WireReader& r, T& v) {
    v.wire_fields([&r](auto& field) { WireDecode<std::remove_cvref_t<decltype(field)>>::read(r, field); });
  }
};
template <WireRecord T>
struct WireEncode<T> {
  static void write(WireWriter& w, const T& v) {
    v.wire_fields([&w](const auto& field) { WireEncode<std::remove_cvref_t<decltype(field)>>::write(w, field); });
  }
};

// Reply bytes: the action byte, then the result (Success) or one text (Error, Fault).
template <typename T>
void encode_success(WireWriter& w, const T& result) {
  w.byte(static_cast<uint8_t>(ReplyAction::Success));
  encode(w, result);
}
inline void encode_error(WireWriter& w, std::string_view text) {
  w.byte(static_cast<uint8_t>(ReplyAction::Error));
  w.text(text);
}
inline void encode_fault(WireWriter& w, std::string_view message) {
  w.byte(static_cast<uint8_t>(ReplyAction::Fault));
  w.text(message);
}

// A reply as the UI reads it.
template <typename T>
struct DecodedReply {
  ReplyAction action = ReplyAction::Fault;
  T value{};         // Success
  std::string text;  // Error, Fault
};

// Decodes a whole reply of result type T. On false, problem says why (an
// unknown action byte, a malformed payload or bytes left over).
template <typename T>
bool decode_reply(std::span<const uint8_t> bytes, DecodedReply<T>& out, std::string& problem) {
  WireReader r(bytes);
  uint8_t action = r.byte();
  if (r.ok()) {
    switch (action) {
      case static_cast<uint8_t>(ReplyAction::Success):
        out.action = ReplyAction::Success;
        decode(r, out.value);
        break;
      case static_cast<uint8_t>(ReplyAction::Error):
      case static_cast<uint8_t>(ReplyAction::Fault):
        out.action = static_cast<ReplyAction>(action);
        out.text.assign(r.text());
        break;
      default: r.fail("unknown reply action " + std::to_string(action));
    }
  }
  if (r.finish()) return true;
  problem = r.fault();
  return false;
}

}  // namespace cobalt_bridge::wire
