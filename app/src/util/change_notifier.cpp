#include "util/change_notifier.h"

#include <algorithm>

namespace zenquil {

ChangeNotifier::ListenerId ChangeNotifier::addListener(std::function<void()> listener) {
  ListenerId id = next_++;
  listeners_.push_back({id, std::make_shared<std::function<void()>>(std::move(listener))});
  return id;
}

void ChangeNotifier::removeListener(ListenerId id) {
  std::erase_if(listeners_, [id](const Entry& e) { return e.id == id; });
}

void ChangeNotifier::notifyListeners() {
  std::vector<Entry> snapshot = listeners_;
  for (const Entry& e : snapshot) {
    bool stillThere = std::any_of(listeners_.begin(), listeners_.end(), [&](const Entry& l) { return l.id == e.id; });
    if (stillThere) (*e.fn)();
  }
}

}  // namespace zenquil
