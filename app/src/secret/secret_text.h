// Text that is overwritten with zeros when released: passwords, codes, the
// Emergency Kit, revealed and generated values. Its bytes never pass through
// a plain std::string; every block it gives back (growth, move, destruction)
// is wiped first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zenquil {

void wipeBytes(void* p, size_t n) noexcept;

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    wipeBytes(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// Bytes that hold a secret (the Emergency Kit's PDF).
using WipingBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// Wipes and frees a wiping vector's block now; clear() would keep it, unwiped,
// until the vector goes.
template <class T>
void wipeAndFree(std::vector<T, WipingAllocator<T>>& v) noexcept {
  std::vector<T, WipingAllocator<T>>().swap(v);
}

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) : s_(text.data(), text.size()) {}
  SecretText(const SecretText& o) : s_(o.s_) {}
  SecretText(SecretText&& o) noexcept : s_(std::move(o.s_)) { o.scrub(); }
  SecretText& operator=(const SecretText& o) {
    if (this != &o) {
      scrub();
      s_ = o.s_;
    }
    return *this;
  }
  SecretText& operator=(SecretText&& o) noexcept {
    if (this != &o) {
      scrub();
      s_ = std::move(o.s_);
      o.scrub();
    }
    return *this;
  }
  ~SecretText() { scrub(); }

  std::string_view view() const noexcept { return {s_.data(), s_.size()}; }
  const char* c_str() const noexcept { return s_.c_str(); }
  size_t size() const noexcept { return s_.size(); }
  bool empty() const noexcept { return s_.empty(); }
  void assign(std::string_view text) {
    scrub();
    s_.assign(text.data(), text.size());
  }
  // Wipes and empties.
  void clear() noexcept { scrub(); }

  bool operator==(const SecretText& o) const noexcept { return view() == o.view(); }
  bool operator==(std::string_view o) const noexcept { return view() == o; }

 private:
  // The short-string buffer lives inside the object, so it is wiped here too.
  void scrub() noexcept {
    wipeBytes(s_.data(), s_.capacity());
    s_.clear();
  }
  std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> s_;
};

}  // namespace zenquil
