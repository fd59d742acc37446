// Between capture and the transport: the bounded event queue, the offline
// store that keeps undeliverable events across outages and restarts, and the
// discard counts reported to the ingest service. UI thread only.
#pragma once

#include "integration/batch_queue.h"

namespace quorvel {

class OfflineEventStore {
 public:
  static constexpr const char* kKey = "quorvel.offline_events.v1";
  OfflineEventStore(std::shared_ptr<QuorvelStorage> storage, size_t maxCount, WallClock clock,
                    std::chrono::seconds maxAge = std::chrono::seconds(86400))
      : storage_(std::move(storage)), maxCount_(maxCount), maxAge_(maxAge), clock_(std::move(clock)) {}
  void save(const std::vector<Event>& events);  // never fails
  std::vector<Event> take();                    // never fails
  void clear();                                 // never fails

 private:
  std::optional<Json> read() const;  // none: the stored value is not JSON
  std::shared_ptr<QuorvelStorage> storage_;
  size_t maxCount_;
  std::chrono::seconds maxAge_;
  WallClock clock_;
};

class EventQueue final : public BatchQueue<Event> {
 public:
  static constexpr size_t kCapacity = 200;
  EventQueue(std::shared_ptr<Transport> transport, long long maxBatch, long long flushIntervalMs,
             std::shared_ptr<IngestBackoff> backoff, std::shared_ptr<OfflineEventStore> store, DiscardCallback discard,
             ErrorCallback error, WallClock clock);
  void enqueue(Event event);  // never fails, never waits
  bool _shouldFlush() const;
  // Drops the queue without sending it and empties the offline store; nothing
  // is saved there afterwards.
  void withdraw();

 protected:
  engine::Future<engine::Unit> send(const std::vector<Event>& batch) override { return transport_->sendBatch(batch); }
  void whilePaused() override;
  bool hasPending() const override { return offlinePending_; }
  void beforeSending() override { _restoreOffline(); }
  void closeLeftover() override;
  void settleUnretried(std::vector<Queued>& batch, const TransportException& e, const ExportFailure& verdict) override;

 private:
  void _saveOffline(const std::vector<Queued>& entries);
  void _restoreOffline();
  std::shared_ptr<Transport> transport_;
  long long flushIntervalMs_;
  std::shared_ptr<OfflineEventStore> store_;
  bool offlinePending_;
};

class DiscardBuffer {
 public:
  void record(long long count, const std::string& reason, const std::string& signal);
  std::vector<DiscardRow> drain();
  bool isEmpty() const { return entries_.empty(); }

 private:
  std::vector<std::pair<std::string, long long>> entries_;  // "signal|reason", in first-recorded order
};

}  // namespace quorvel
