// Our dependency-injection scope. GTK widgets have no ancestors while they are
// built, so every page receives the scope through its constructor and reads
// the shared objects from it. A provider is a global entry with a default; a
// scope overrides some entries and asks its parent for the rest. A default
// that fails makes every read fail with its text.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "bridge/state_error.h"

namespace zenquil {

template <class T>
struct Provider {
  const char* name;
  std::function<T()> makeDefault;
};

class ProviderScope {
 public:
  explicit ProviderScope(const ProviderScope* parent = nullptr) : parent_(parent) {}

  template <class T>
  ProviderScope& provide(const Provider<T>& p, T value) {
    overrides_[&p] = std::move(value);
    return *this;
  }

  template <class T>
  T read(const Provider<T>& p) const {
    for (const ProviderScope* s = this; s != nullptr; s = s->parent_) {
      auto it = s->overrides_.find(&p);
      if (it != s->overrides_.end()) return std::any_cast<T>(it->second);
    }
    return p.makeDefault();
  }

 private:
  const ProviderScope* parent_;
  std::map<const void*, std::any> overrides_;
};

}  // namespace zenquil
