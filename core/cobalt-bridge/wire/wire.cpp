#include "wire/wire.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace cobalt_bridge::wire {

namespace {

constexpr int32_t kMaxLength = std::numeric_limits<int32_t>::max();

std::string at(int32_t pos) { return " at offset " + std::to_string(pos); }

// Two's-complement view of a little-endian u32, without relying on the cast.
int32_t to_i32(uint32_t u) {
  return u <= static_cast<uint32_t>(kMaxLength) ? static_cast<int32_t>(u) : -static_cast<int32_t>(~u) - 1;
}

uint8_t* heap_allocate(int32_t length) {
  if (length <= 0) return nullptr;
  return static_cast<uint8_t*>(std::calloc(static_cast<size_t>(length), 1));
}

void heap_release(uint8_t* buffer, int32_t length) {
  if (buffer == nullptr) return;
  if (length > 0) wipe(buffer, static_cast<size_t>(length));
  std::free(buffer);
}

uint8_t* heap_resize(uint8_t* buffer, int32_t from, int32_t to) {
  // Never realloc: the old block must be wiped before it goes back to the heap.
  uint8_t* fresh = heap_allocate(to);
  if (fresh == nullptr && to > 0) return nullptr;
  if (buffer != nullptr && from > 0 && to > 0) std::memcpy(fresh, buffer, static_cast<size_t>(from < to ? from : to));
  heap_release(buffer, from);
  return fresh;
}

constexpr BufferOps kHeapBuffers{heap_allocate, heap_resize, heap_release};

}  // namespace

void wipe(void* p, size_t n) noexcept {
  if (p != nullptr && n != 0) explicit_bzero(p, n);
}

const BufferOps& heap_buffers() noexcept { return kHeapBuffers; }

bool is_valid_utf8(const uint8_t* p, size_t n) noexcept {
  size_t i = 0;
  while (i < n) {
    // Skip ASCII eight bytes at a time; most texts are mostly ASCII.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;  // continuation byte, C0/C1 or F5..FF
    }
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// ---------------------------------------------------------------- reader

WireReader::WireReader(const uint8_t* buffer, int32_t buffer_len, int32_t data_len)
    : p_(buffer), cap_(buffer_len), data_len_(data_len) {
  if (buffer_len < 0) {
    cap_ = 0;
    fail("negative buffer length " + std::to_string(buffer_len));
  } else if (buffer == nullptr && buffer_len > 0) {
    cap_ = 0;
    fail("null buffer of length " + std::to_string(buffer_len));
  } else if (data_len < 0 || data_len > buffer_len) {
    fail("data length " + std::to_string(data_len) + " outside the buffer length " + std::to_string(buffer_len));
  }
}

WireReader::WireReader(std::span<const uint8_t> bytes)
    : WireReader(bytes.data(), bytes.size() > static_cast<size_t>(kMaxLength) ? -1 : static_cast<int32_t>(bytes.size()),
                 bytes.size() > static_cast<size_t>(kMaxLength) ? -1 : static_cast<int32_t>(bytes.size())) {}

void WireReader::fail(std::string message) {
  if (failed_) return;
  failed_ = true;
  fault_ = std::move(message);
}

const uint8_t* WireReader::take(int32_t n, const char* what) {
  if (failed_) return nullptr;
  if (n > cap_ - pos_) {
    fail(std::string("the buffer ends before the ") + what + at(pos_) + " (" + std::to_string(n) + " bytes needed, " +
         std::to_string(cap_ - pos_) + " left)");
    return nullptr;
  }
  const uint8_t* q = p_ + pos_;
  pos_ += n;
  return q;
}

uint8_t WireReader::byte() {
  const uint8_t* q = take(1, "byte");
  return q == nullptr ? 0 : q[0];
}

bool WireReader::boolean() {
  const uint8_t* q = take(1, "bool");
  return q != nullptr && q[0] != 0;
}

uint16_t WireReader::u16() {
  const uint8_t* q = take(2, "u16");
  return q == nullptr ? 0 : static_cast<uint16_t>(q[0] | (q[1] << 8));
}

uint32_t WireReader::u32() {
  const uint8_t* q = take(4, "u32");
  if (q == nullptr) return 0;
  return static_cast<uint32_t>(q[0]) | (static_cast<uint32_t>(q[1]) << 8) | (static_cast<uint32_t>(q[2]) << 16) |
         (static_cast<uint32_t>(q[3]) << 24);
}

int32_t WireReader::i32() { return to_i32(u32()); }

uint64_t WireReader::u64() {
  const uint8_t* q = take(8, "u64");
  if (q == nullptr) return 0;
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | q[i];
  return v;
}

int32_t WireReader::length(const char* what) {
  int32_t start = pos_;
  int32_t n = i32();
  if (failed_) return 0;
  if (n < 0) {
    fail(std::string("negative ") + what + " length " + std::to_string(n) + at(start));
    return 0;
  }
  if (n > cap_ - pos_) {
    fail(std::string(what) + " length " + std::to_string(n) + at(start) + " is larger than the " +
         std::to_string(cap_ - pos_) + " bytes left");
    return 0;
  }
  return n;
}

std::string_view WireReader::text() {
  int32_t start = pos_;
  int32_t n = length("text");
  const uint8_t* q = take(n, "text");
  if (q == nullptr) return {};
  if (!is_valid_utf8(q, static_cast<size_t>(n))) {
    fail("text" + at(start) + " is not valid UTF-8");
    return {};
  }
  return {reinterpret_cast<const char*>(q), static_cast<size_t>(n)};
}

std::span<const uint8_t> WireReader::bytes() {
  int32_t n = length("byte string");
  const uint8_t* q = take(n, "byte string");
  if (q == nullptr) return {};
  return {q, static_cast<size_t>(n)};
}

int32_t WireReader::count(int32_t min_item_size) {
  int32_t start = pos_;
  int32_t n = i32();
  if (failed_) return 0;
  if (n < 0) {
    fail("negative list count " + std::to_string(n) + at(start));
    return 0;
  }
  int64_t needed = static_cast<int64_t>(n) * (min_item_size > 0 ? min_item_size : 1);
  if (needed > cap_ - pos_) {
    fail("list count " + std::to_string(n) + at(start) + " needs at least " + std::to_string(needed) + " bytes, " +
         std::to_string(cap_ - pos_) + " left");
    return 0;
  }
  return n;
}

bool WireReader::finish() {
  if (failed_) return false;
  if (pos_ != data_len_) {
    fail("end check failed: the arguments end at offset " + std::to_string(pos_) + " but the data length is " +
         std::to_string(data_len_));
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- writer

WireWriter::WireWriter(const BufferOps& ops, int32_t initial_capacity) : ops_(&ops) {
  if (initial_capacity > 0) {
    p_ = ops_->allocate(initial_capacity);
    if (p_ == nullptr) throw std::bad_alloc();
    cap_ = initial_capacity;
  }
}

WireWriter::~WireWriter() { free_block(); }

WireWriter::WireWriter(WireWriter&& o) noexcept : ops_(o.ops_), p_(o.p_), size_(o.size_), cap_(o.cap_) {
  o.p_ = nullptr;
  o.size_ = o.cap_ = 0;
}

WireWriter& WireWriter::operator=(WireWriter&& o) noexcept {
  if (this != &o) {
    free_block();
    ops_ = o.ops_;
    p_ = o.p_;
    size_ = o.size_;
    cap_ = o.cap_;
    o.p_ = nullptr;
    o.size_ = o.cap_ = 0;
  }
  return *this;
}

void WireWriter::free_block() noexcept {
  if (p_ != nullptr) ops_->release(p_, cap_);
  p_ = nullptr;
  size_ = cap_ = 0;
}

WireWriter::Buffer WireWriter::release() noexcept {
  Buffer b{p_, size_, cap_};
  p_ = nullptr;
  size_ = cap_ = 0;
  return b;
}

uint8_t* WireWriter::reserve(size_t more) {
  if (more > static_cast<size_t>(kMaxLength - size_)) throw std::length_error("wire buffer over 2 GiB");
  int32_t need = size_ + static_cast<int32_t>(more);
  if (need > cap_) {
    int32_t grown = cap_ > kMaxLength / 2 ? kMaxLength : (cap_ == 0 ? 64 : cap_ * 2);
    if (grown < need) grown = need;
    uint8_t* q = p_ == nullptr ? ops_->allocate(grown) : ops_->resize(p_, cap_, grown);
    if (q == nullptr) throw std::bad_alloc();
    p_ = q;
    cap_ = grown;
  }
  uint8_t* out = p_ + size_;
  size_ = need;
  return out;
}

void WireWriter::bytes(std::span<const uint8_t> b) {
  if (b.size() > static_cast<size_t>(kMaxLength)) throw std::length_error("wire text or byte string over 2 GiB");
  i32(static_cast<int32_t>(b.size()));
  if (!b.empty()) std::memcpy(reserve(b.size()), b.data(), b.size());
}

void WireWriter::count(size_t n) {
  if (n > static_cast<size_t>(kMaxLength)) throw std::length_error("wire list over 2^31 items");
  i32(static_cast<int32_t>(n));
}

}  // namespace cobalt_bridge::wire
