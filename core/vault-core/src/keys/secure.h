// Heap buffers for secrets: no inline (small-string) storage, wiped with
// sodium_memzero on release, on reallocation and when moved from, so no copy of
// a secret is left behind by the buffer itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vault_core::keys {

// The one wipe routine; the compiler cannot elide it.
void wipe(void* p, size_t n) noexcept;
inline void wipe(std::string& s) noexcept { wipe(s.data(), s.size()); }
// Wipes a std::string's whole storage (spare capacity too) and empties it.
void wipe_and_clear(std::string& s) noexcept;

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t n);  // n zero bytes
  SecretBytes(const uint8_t* p, size_t n);
  explicit SecretBytes(std::span<const uint8_t> s) : SecretBytes(s.data(), s.size()) {}
  ~SecretBytes() { release(); }

  SecretBytes(SecretBytes&& o) noexcept;
  SecretBytes& operator=(SecretBytes&& o) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes clone() const { return SecretBytes(data(), size()); }

  uint8_t* data() noexcept { return p_; }
  const uint8_t* data() const noexcept { return p_; }
  size_t size() const noexcept { return n_; }
  bool empty() const noexcept { return n_ == 0; }
  uint8_t& operator[](size_t i) noexcept { return p_[i]; }
  const uint8_t& operator[](size_t i) const noexcept { return p_[i]; }
  std::span<const uint8_t> span() const noexcept { return {p_, n_}; }
  std::span<uint8_t> span() noexcept { return {p_, n_}; }

  void reserve(size_t cap);
  void append(const uint8_t* p, size_t n);
  void append(std::span<const uint8_t> s) { append(s.data(), s.size()); }
  void push_back(uint8_t b) { append(&b, 1); }
  void resize(size_t n);  // new bytes are zero
  void clear() noexcept;  // wipes and frees

 private:
  void release() noexcept;
  uint8_t* p_ = nullptr;
  size_t n_ = 0;
  size_t cap_ = 0;
};

bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept;

// UTF-8 text held like SecretBytes: passwords, secret values, codes, the kit text.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view s) : b_(reinterpret_cast<const uint8_t*>(s.data()), s.size()) {}
  explicit SecretText(SecretBytes b) : b_(std::move(b)) {}
  // Takes the text of a std::string and wipes the string's storage.
  static SecretText take(std::string& s);

  SecretText(SecretText&&) noexcept = default;
  SecretText& operator=(SecretText&&) noexcept = default;
  SecretText clone() const { return SecretText(view()); }

  std::string_view view() const noexcept { return {reinterpret_cast<const char*>(b_.data()), b_.size()}; }
  const char* data() const noexcept { return reinterpret_cast<const char*>(b_.data()); }
  size_t size() const noexcept { return b_.size(); }
  bool empty() const noexcept { return b_.empty(); }
  void append(std::string_view s) { b_.append(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  void push_back(char c) { b_.push_back(static_cast<uint8_t>(c)); }
  void clear() noexcept { b_.clear(); }
  SecretBytes& bytes() noexcept { return b_; }
  const SecretBytes& bytes() const noexcept { return b_; }

  friend bool operator==(const SecretText& a, const SecretText& b) noexcept { return a.b_ == b.b_; }
  friend bool operator==(const SecretText& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  SecretBytes b_;
};

// Constant-time comparison of two equal-length byte strings (no early exit).
bool equal_ct(const uint8_t* a, const uint8_t* b, size_t n) noexcept;

}  // namespace vault_core::keys
