// BridgeHandler: the worker pool every call runs on. One thread per CPU
// available to the process, all started when the handler is created by the
// first dispatcher call; one shared FIFO queue. It is never torn down.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace cobalt_bridge::wire {

// One queued call; dropping it unrun releases its arguments.
class Task {
 public:
  virtual ~Task() = default;
  virtual void run() noexcept = 0;
};

class BridgeHandler {
 public:
  // Created once, even when first calls race; throws only if no worker could start.
  static BridgeHandler& instance();

  void submit(std::unique_ptr<Task> task);
  size_t workers() const noexcept { return workers_; }

  BridgeHandler(const BridgeHandler&) = delete;
  BridgeHandler& operator=(const BridgeHandler&) = delete;

 private:
  explicit BridgeHandler(size_t workers);
  ~BridgeHandler() = delete;  // the threads outlive every static destructor
  void work() noexcept;

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<Task>> queue_;
  size_t workers_ = 0;
};

}  // namespace cobalt_bridge::wire
