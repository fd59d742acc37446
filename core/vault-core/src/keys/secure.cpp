#include "keys/secure.h"

#include <sodium.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace vault_core::keys {

namespace {

// Large secrets (imported files) get their own mapping. Fresh pages are costly
// to fault in, so one released block (already wiped, so it holds only zeros) is
// kept for the next large secret instead of being unmapped; small ones come from
// malloc.
constexpr size_t kMapThreshold = size_t{1} << 20;
constexpr size_t kKeepMax = size_t{32} << 20;

std::mutex g_kept_mu;
uint8_t* g_kept = nullptr;
size_t g_kept_cap = 0;

// Returns the block and sets cap to its real size.
uint8_t* allocate(size_t& cap) {
  if (cap < kMapThreshold) return static_cast<uint8_t*>(std::malloc(cap));
  {
    std::lock_guard<std::mutex> lock(g_kept_mu);
    // Reuse only a block of about the right size, so no large mapping is pinned for a small need.
    if (g_kept != nullptr && g_kept_cap >= cap && g_kept_cap / 2 <= cap) {
      uint8_t* p = g_kept;
      cap = g_kept_cap;
      g_kept = nullptr;
      g_kept_cap = 0;
      return p;
    }
  }
  void* p = ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

// The caller has wiped the block.
void deallocate(uint8_t* p, size_t cap) {
  if (cap < kMapThreshold) {
    std::free(p);
    return;
  }
  if (cap <= kKeepMax) {
    std::lock_guard<std::mutex> lock(g_kept_mu);
    if (g_kept == nullptr) {
      g_kept = p;
      g_kept_cap = cap;
      return;
    }
  }
  ::munmap(p, cap);
}

// Key slots: pages of 32-byte slots, mapped once, kept out of core dumps and
// reused through a free list. A slot's memory is never returned to the system.
constexpr size_t kSlotBytes = 32;
constexpr size_t kSlabBytes = 64 * 1024;

std::mutex g_slot_mu;
std::vector<uint8_t*>* g_free_slots = nullptr;  // never destroyed: keys may outlive static destructors

uint8_t* new_slab() noexcept {
  void* p = ::mmap(nullptr, kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  (void)::madvise(p, kSlabBytes, MADV_DONTDUMP);
  return static_cast<uint8_t*>(p);
}

}  // namespace

uint8_t* take_key_slot() noexcept {
  std::lock_guard<std::mutex> lock(g_slot_mu);
  try {
    if (g_free_slots == nullptr) g_free_slots = new std::vector<uint8_t*>();
    if (g_free_slots->empty()) {
      uint8_t* slab = new_slab();
      if (slab == nullptr) std::abort();  // as an allocation failure in a noexcept constructor would
      g_free_slots->reserve(g_free_slots->size() + kSlabBytes / kSlotBytes);
      for (size_t off = kSlabBytes; off > 0; off -= kSlotBytes) g_free_slots->push_back(slab + off - kSlotBytes);
    }
  } catch (...) {
    std::abort();
  }
  uint8_t* slot = g_free_slots->back();
  g_free_slots->pop_back();
  return slot;  // zero: fresh pages are, and released slots were wiped
}

void release_key_slot(uint8_t* slot) noexcept {
  if (slot == nullptr) return;
  sodium_memzero(slot, kSlotBytes);
  std::lock_guard<std::mutex> lock(g_slot_mu);
  // The capacity reserved for each slab keeps this from allocating.
  g_free_slots->push_back(slot);
}

void wipe(void* p, size_t n) noexcept {
  if (p != nullptr && n != 0) sodium_memzero(p, n);
}

void wipe_and_clear(std::string& s) noexcept {
  // capacity() covers the inline buffer as well as a heap block.
  wipe(s.data(), s.capacity());
  s.clear();
}

SecretBytes::SecretBytes(size_t n) { resize(n); }

SecretBytes::SecretBytes(const uint8_t* p, size_t n) { append(p, n); }

SecretBytes::SecretBytes(SecretBytes&& o) noexcept : p_(o.p_), n_(o.n_), cap_(o.cap_) {
  o.p_ = nullptr;
  o.n_ = o.cap_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& o) noexcept {
  if (this != &o) {
    release();
    p_ = o.p_;
    n_ = o.n_;
    cap_ = o.cap_;
    o.p_ = nullptr;
    o.n_ = o.cap_ = 0;
  }
  return *this;
}

void SecretBytes::reserve(size_t cap) {
  if (cap <= cap_) return;
  uint8_t* q = allocate(cap);
  if (q == nullptr) throw std::bad_alloc();
  if (n_ != 0) std::memcpy(q, p_, n_);
  if (p_ != nullptr) {
    wipe(p_, cap_);
    deallocate(p_, cap_);
  }
  p_ = q;
  cap_ = cap;
}

void SecretBytes::append(const uint8_t* p, size_t n) {
  if (n == 0) return;
  if (n_ + n > cap_) {
    size_t cap = cap_ == 0 ? 32 : cap_;
    while (cap < n_ + n) cap *= 2;
    reserve(cap);
  }
  std::memcpy(p_ + n_, p, n);
  n_ += n;
}

void SecretBytes::resize(size_t n) {
  if (n > cap_) reserve(n);
  if (n > n_) std::memset(p_ + n_, 0, n - n_);
  else wipe(p_ + n, n_ - n);
  n_ = n;
}

void SecretBytes::clear() noexcept { release(); }

void SecretBytes::release() noexcept {
  if (p_ != nullptr) {
    wipe(p_, cap_);
    deallocate(p_, cap_);
  }
  p_ = nullptr;
  n_ = cap_ = 0;
}

bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept {
  return a.size() == b.size() && equal_ct(a.data(), b.data(), a.size());
}

SecretText SecretText::take(std::string& s) {
  SecretText t{std::string_view(s)};
  wipe_and_clear(s);
  return t;
}

bool equal_ct(const uint8_t* a, const uint8_t* b, size_t n) noexcept {
  uint8_t d = 0;
  for (size_t i = 0; i < n; ++i) d |= static_cast<uint8_t>(a[i] ^ b[i]);
  // Launder through volatile so the loop is not turned into an early exit.
  volatile uint8_t v = d;
  return v == 0;
}

}  // namespace vault_core::keys
