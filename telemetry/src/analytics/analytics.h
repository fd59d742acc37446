// Product analytics: the analytics queue and facade. Nothing produces an
// analytics event in this system, so both stay empty; they keep their
// contract so the client's flush and close paths are the real ones.
#pragma once

#include "integration/batch_queue.h"

namespace quorvel {

class AnalyticsQueue final : public BatchQueue<Json> {
 public:
  static constexpr size_t kCapacity = 200;
  AnalyticsQueue(std::shared_ptr<Transport> transport, long long maxBatch, std::shared_ptr<IngestBackoff> backoff,
                 DiscardCallback discard, ErrorCallback error, WallClock clock)
      : BatchQueue(kCapacity, maxBatch, std::move(backoff), std::move(discard), std::move(error), std::move(clock)),
        transport_(std::move(transport)) {}
  void enqueue(Json event) {
    if (!closed_) admit(std::move(event));
  }

 protected:
  engine::Future<engine::Unit> send(const std::vector<Json>& batch) override {
    return transport_->sendAnalyticsBatch(Json(batch));
  }

 private:
  std::shared_ptr<Transport> transport_;
};

// Holds nothing and does nothing here; it is told of every new policy.
class QuorvelAnalytics {
 public:
  void onOptionsUpdated() {}
};

}  // namespace quorvel
