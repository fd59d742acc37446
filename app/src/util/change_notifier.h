// A listener list notified synchronously. A listener may remove itself (or
// another) while a notification runs; removed listeners are not called again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zenquil {

class ChangeNotifier {
 public:
  using ListenerId = uint64_t;
  virtual ~ChangeNotifier() = default;

  ListenerId addListener(std::function<void()> listener);
  void removeListener(ListenerId id);

 protected:
  void notifyListeners();

 private:
  struct Entry {
    ListenerId id;
    std::shared_ptr<std::function<void()>> fn;
  };
  std::vector<Entry> listeners_;
  ListenerId next_ = 1;
};

}  // namespace zenquil
