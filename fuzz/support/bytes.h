// The byte layout the structured harnesses read and fuzz_seeds writes: fixed
// fields as they stand, u64 little-endian, byte strings after a u16 length
// (clamped to what is left, so every input reads as something).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace qv_fuzz {

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> b) : b_(b) {}
  bool empty() const { return i_ >= b_.size(); }
  uint8_t u8() { return empty() ? 0 : b_[i_++]; }
  uint64_t u64() {
    uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v |= uint64_t{u8()} << (8 * k);
    return v;
  }
  template <size_t N>
  std::array<uint8_t, N> fixed() {
    std::array<uint8_t, N> a{};
    for (auto& x : a) x = u8();
    return a;
  }
  std::vector<uint8_t> bytes() {
    size_t n = u8();
    n |= size_t{u8()} << 8;
    n = std::min(n, b_.size() - std::min(i_, b_.size()));
    std::vector<uint8_t> v(b_.begin() + i_, b_.begin() + i_ + n);
    i_ += n;
    return v;
  }
  std::string text() {
    auto v = bytes();
    return std::string(v.begin(), v.end());
  }
  // Everything not yet read.
  std::string rest() {
    std::string s(b_.begin() + static_cast<std::ptrdiff_t>(std::min(i_, b_.size())), b_.end());
    i_ = b_.size();
    return s;
  }

 private:
  std::span<const uint8_t> b_;
  size_t i_ = 0;
};

class Writer {
 public:
  void u8(uint8_t v) { out.push_back(v); }
  void u64(uint64_t v) {
    for (int k = 0; k < 8; ++k) u8(static_cast<uint8_t>(v >> (8 * k)));
  }
  void fixed(std::span<const uint8_t> a) { out.insert(out.end(), a.begin(), a.end()); }
  void bytes(std::span<const uint8_t> v) {
    u8(static_cast<uint8_t>(v.size()));
    u8(static_cast<uint8_t>(v.size() >> 8));
    fixed(v);
  }
  void text(const std::string& s) { bytes({reinterpret_cast<const uint8_t*>(s.data()), s.size()}); }
  std::vector<uint8_t> out;
};

// A harness's own check failed: a reader accepted what it must refuse, or a
// round trip changed a value. Ends the run as a crash does.
[[noreturn]] inline void fault(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace qv_fuzz
