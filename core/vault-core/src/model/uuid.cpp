#include "model/uuid.h"

#include <chrono>
#include <mutex>

#include "keys/keys.h"
#include "text/codec.h"

namespace vault_core::model {

namespace {

bool iequals_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string Uuid::to_string() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(digits[bytes[i] >> 4]);
    s.push_back(digits[bytes[i] & 0x0F]);
  }
  return s;
}

std::optional<Uuid> Uuid::parse(std::string_view t) {
  if (iequals_prefix(t, "urn:uuid:")) t.remove_prefix(9);
  else if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);

  bool hyphenated;
  if (t.size() == 36) hyphenated = true;
  else if (t.size() == 32) hyphenated = false;
  else return std::nullopt;

  Uuid u;
  size_t pos = 0;
  for (size_t i = 0; i < 16; ++i) {
    if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (t[pos] != '-') return std::nullopt;
      ++pos;
    }
    int hi = text::hex_value(t[pos]);
    int lo = text::hex_value(t[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    u.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return u;
}

Uuid Uuid::from_bytes(const uint8_t* p) {
  Uuid u;
  for (size_t i = 0; i < 16; ++i) u.bytes[i] = p[i];
  return u;
}

bool Uuid::is_nil() const {
  for (uint8_t b : bytes)
    if (b != 0) return false;
  return true;
}

error::CryptoResult<Uuid> Uuid::now_v7() {
  // 48-bit millisecond time, then a 12-bit counter seeded at random each new
  // millisecond, so ids stay ordered even when many are made within one.
  static std::mutex mu;
  static uint64_t last_ms = 0;
  static uint16_t counter = 0;

  std::array<uint8_t, 10> rnd;
  if (auto st = keys::fill_random(rnd.data(), rnd.size()); !st) return st.error();

  uint64_t ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  uint16_t seq;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (ms > last_ms) {
      last_ms = ms;
      counter = static_cast<uint16_t>((rnd[0] << 8 | rnd[1]) & 0x07FF);  // top bit left for headroom
    } else {
      ms = last_ms;
      if (++counter > 0x0FFF) {  // counter spent: borrow the next millisecond
        ++last_ms;
        ms = last_ms;
        counter = 0;
      }
    }
    seq = counter;
  }

  Uuid u;
  for (int i = 0; i < 6; ++i) u.bytes[i] = static_cast<uint8_t>(ms >> (40 - 8 * i));
  u.bytes[6] = static_cast<uint8_t>(0x70 | (seq >> 8));
  u.bytes[7] = static_cast<uint8_t>(seq & 0xFF);
  u.bytes[8] = static_cast<uint8_t>(0x80 | (rnd[2] & 0x3F));
  for (int i = 9; i < 16; ++i) u.bytes[i] = rnd[i - 6];
  return u;
}

}  // namespace vault_core::model
