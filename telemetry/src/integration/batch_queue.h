// The send loop shared by the event and analytics queues: batches of at most
// the maximum size while the backoff allows, a failed batch put back, counted
// or handed on according to the backoff's verdict, one loop at a time.
#pragma once

#include "transport/transport.h"

#include <deque>

namespace quorvel {

using DiscardCallback = std::function<void(long long count, const std::string& reason)>;
using ErrorCallback = std::function<void(const TransportException&)>;

template <class Item>
class BatchQueue : public std::enable_shared_from_this<BatchQueue<Item>> {
 public:
  struct Queued {
    Item item;
    TimePoint queuedAt;
  };

  BatchQueue(size_t capacity, long long maxBatch, std::shared_ptr<IngestBackoff> backoff, DiscardCallback discard,
             ErrorCallback error, WallClock clock)
      : capacity_(capacity),
        maxBatch_(static_cast<size_t>(maxBatch < 1 ? 1 : maxBatch)),
        backoff_(std::move(backoff)),
        discard_(std::move(discard)),
        error_(std::move(error)),
        clock_(std::move(clock)) {}
  virtual ~BatchQueue() = default;

  size_t size() const { return queue_.size(); }
  bool closed() const { return closed_; }
  bool flushing() const { return flushing_; }

  engine::Future<engine::Unit> flush() {
    if (dropped_) return ready();
    if (backoff_->isPaused()) {
      whilePaused();
      return ready();
    }
    if (flushing_ || (queue_.empty() && !hasPending())) return ready();
    flushing_ = true;
    beforeSending();
    engine::Promise<engine::Unit> done;
    auto result = done.future();
    sendLoop(std::move(done));
    return result;
  }

  // Empties the queue for good without sending it: later flushes send
  // nothing, and a batch still in flight is neither put back nor counted.
  void drop() {
    dropped_ = true;
    closed_ = true;
    queue_.clear();
  }

  engine::Future<engine::Unit> close() {
    auto self = this->shared_from_this();
    return flush().then([self] {
      self->closeLeftover();
      if (!self->queue_.empty()) {
        self->count(static_cast<long long>(self->queue_.size()), self->backoff_->closeReason());
        self->queue_.clear();
      }
      self->closed_ = true;
    });
  }

 protected:
  virtual engine::Future<engine::Unit> send(const std::vector<Item>& batch) = 0;
  virtual void whilePaused() {}
  virtual bool hasPending() const { return false; }
  virtual void beforeSending() {}
  virtual void closeLeftover() {}
  // A batch that is not retried and not otherwise kept is counted.
  virtual void settleUnretried(std::vector<Queued>& batch, const TransportException&, const ExportFailure& verdict) {
    count(static_cast<long long>(batch.size()), verdict.reason);
  }

  bool admit(Item item) {
    if (queue_.size() >= capacity_) {
      count(1, backoff_->overflowReason());
      return false;
    }
    queue_.push_back({std::move(item), clock_()});
    return true;
  }
  void count(long long n, const std::string& reason) {
    if (n > 0 && discard_) discard_(n, reason);
  }
  void putFront(std::vector<Queued> entries) {
    queue_.insert(queue_.begin(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
  }
  static engine::Future<engine::Unit> ready() { return engine::make_ready(engine::Unit{}); }

  size_t capacity_, maxBatch_;
  std::shared_ptr<IngestBackoff> backoff_;
  DiscardCallback discard_;
  ErrorCallback error_;
  WallClock clock_;
  std::deque<Queued> queue_;
  bool flushing_ = false, closed_ = false;
  bool dropped_ = false;

 private:
  void sendLoop(engine::Promise<engine::Unit> done) {
    if (dropped_ || queue_.empty() || backoff_->isPaused()) {
      flushing_ = false;
      done.resolve({});
      return;
    }
    size_t n = std::min(queue_.size(), maxBatch_);
    auto batch = std::make_shared<std::vector<Queued>>(std::make_move_iterator(queue_.begin()),
                                                       std::make_move_iterator(queue_.begin() + n));
    queue_.erase(queue_.begin(), queue_.begin() + n);
    std::vector<Item> items;
    for (const auto& q : *batch) items.push_back(q.item);
    engine::Future<engine::Unit> sent;
    try {
      sent = send(items);
    } catch (...) {
      sent = engine::make_failed<engine::Unit>(std::current_exception());
    }
    auto self = this->shared_from_this();
    sent.done(
        [self, done](engine::Unit) mutable {
          self->backoff_->onSuccess();
          self->sendLoop(std::move(done));
        },
        [self, batch, done](std::exception_ptr error) mutable {
          TransportException e = TransportException::wrap(error);
          try {
            self->failed(*batch, e);
            if (self->error_) self->error_(e);
          } catch (...) {
          }
          self->sendLoop(std::move(done));
        });
  }

  void failed(std::vector<Queued>& batch, const TransportException& e) {
    if (dropped_) return;
    ExportFailure verdict = backoff_->onFailure(e);
    if (verdict.retry) {
      size_t room = queue_.size() < capacity_ ? capacity_ - queue_.size() : 0;
      size_t back = std::min(room, batch.size());
      count(static_cast<long long>(batch.size() - back), verdict.reason);
      batch.erase(batch.begin() + static_cast<long>(back), batch.end());
      putFront(std::move(batch));
      return;
    }
    settleUnretried(batch, e, verdict);
  }
};

}  // namespace quorvel
