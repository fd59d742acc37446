#include "frame/handler.h"

#include <system_error>
#include <thread>

#include "sys/cpus.h"

namespace cobalt_bridge::wire {

BridgeHandler& BridgeHandler::instance() {
  // Deliberately leaked: workers may be running when the process exits.
  static BridgeHandler* handler = new BridgeHandler(vault_core::sys::available_cpus());
  return *handler;
}

BridgeHandler::BridgeHandler(size_t workers) {
  for (size_t i = 0; i < workers; ++i) {
    try {
      std::thread(&BridgeHandler::work, this).detach();
      ++workers_;
    } catch (const std::system_error&) {
      // Fewer workers still serve every call; none at all cannot.
      if (workers_ == 0) throw;
      break;
    }
  }
}

void BridgeHandler::submit(std::unique_ptr<Task> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void BridgeHandler::work() noexcept {
  for (;;) {
    std::unique_ptr<Task> task;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ready_.wait(lock, [this] { return !queue_.empty(); });
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task->run();
  }
}

}  // namespace cobalt_bridge::wire
