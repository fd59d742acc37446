#pragma once
// Colours as ARGB words, their blending rules, and the base of every theme extension: an immutable record
// carried by a theme, found by its type, able to interpolate towards another instance of itself.
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

namespace quorvel {

using Argb = std::uint32_t;

namespace color {
constexpr int alpha(Argb c) { return int(c >> 24); }
constexpr int red(Argb c) { return int((c >> 16) & 0xFF); }
constexpr int green(Argb c) { return int((c >> 8) & 0xFF); }
constexpr int blue(Argb c) { return int(c & 0xFF); }
constexpr Argb fromArgb(int a, int r, int g, int b) {
  return (Argb(a & 0xFF) << 24) | (Argb(r & 0xFF) << 16) | (Argb(g & 0xFF) << 8) | Argb(b & 0xFF);
}
// Per channel a·(1−t)+b·t, clamped and rounded; a channel that comes out NaN keeps a's value.
Argb lerp(Argb a, Argb b, double t);
// Alpha replaced by round(255·alpha), alpha clamped to [0, 1] (NaN → 0).
Argb withAlpha(Argb c, double alpha);
// Source-over compositing of src onto dst (integer arithmetic).
Argb over(Argb src, Argb dst);
// WCAG 2 relative luminance.
double luminance(Argb c);
}  // namespace color

double lerpDouble(double a, double b, double t);

class ThemeExtension : public std::enable_shared_from_this<ThemeExtension> {
 public:
  virtual ~ThemeExtension() = default;
  // Another instance of the same type between this (t = 0) and other (t = 1); this very object when other
  // is absent or of another type.
  virtual std::shared_ptr<const ThemeExtension> lerpExtension(const ThemeExtension* other, double t) const = 0;
};

using ExtensionPtr = std::shared_ptr<const ThemeExtension>;

// Derived types supply `std::shared_ptr<const T> lerpWith(const T& other, double t) const`.
template <class T>
class Extension : public ThemeExtension {
 public:
  std::shared_ptr<const T> lerp(const ThemeExtension* other, double t) const {
    auto* same = dynamic_cast<const T*>(other);
    if (same == nullptr) return self();
    return static_cast<const T*>(this)->lerpWith(*same, t);
  }
  ExtensionPtr lerpExtension(const ThemeExtension* other, double t) const override { return lerp(other, t); }

  // A shared handle on this object; a copy when it was not made shared (a plain value on the stack).
  std::shared_ptr<const T> self() const {
    if (auto p = weak_from_this().lock()) return std::static_pointer_cast<const T>(p);
    return std::make_shared<T>(*static_cast<const T*>(this));
  }
};

// The extensions a theme carries, in installation order, found by type.
class ThemeExtensions {
 public:
  void add(ExtensionPtr e) { items_.push_back(std::move(e)); }
  template <class T>
  const T* find() const {
    for (const auto& e : items_)
      if (typeid(*e) == typeid(T)) return static_cast<const T*>(e.get());
    return nullptr;
  }
  const std::vector<ExtensionPtr>& items() const { return items_; }

 private:
  std::vector<ExtensionPtr> items_;
};

}  // namespace quorvel
