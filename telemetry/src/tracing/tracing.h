// Performance tracing: the span queue and the tracer. No span is ever started
// in this system, so the queue stays empty and the tracer finds no span; the
// export schedule still follows its contract.
#pragma once

#include "integration/batch_queue.h"

namespace quorvel {

class SpanQueue : public std::enable_shared_from_this<SpanQueue> {
 public:
  static constexpr size_t kCapacity = 2048, kBatch = 200;
  static constexpr Millis kSpacing{2000};  // at most 30 exports a minute

  SpanQueue(std::shared_ptr<Transport> transport, bool autoExport, std::shared_ptr<IngestBackoff> backoff,
            DiscardCallback discard, ErrorCallback error, engine::Timers& timers, WallClock clock);
  void enqueue(Json span);
  engine::Future<engine::Unit> flush();
  engine::Future<engine::Unit> close();
  size_t size() const { return spans_.size(); }

 private:
  void exportLoop();
  void scheduleNext();
  std::shared_ptr<Transport> transport_;
  bool autoExport_;
  std::shared_ptr<IngestBackoff> backoff_;
  DiscardCallback discard_;
  ErrorCallback error_;
  engine::Timers& timers_;
  WallClock clock_;
  std::deque<Json> spans_;
  bool exporting_ = false;
  std::vector<engine::Promise<engine::Unit>> waiters_;  // flushes waiting for the loop to end
  std::optional<TimePoint> lastExport_;
  std::shared_ptr<engine::TimerHandle> timer_;
  bool closed_ = false;
};

// Active spans of the process and the context-bound span stack; all empty.
class Tracer {
 public:
  std::optional<Json> currentSpan() const { return std::nullopt; }
  size_t activeSpans() const { return active_.size(); }
  void finishAll() { active_.clear(); }

 private:
  std::vector<Json> active_;
};

// The process-wide heatmap controller with its two listener lists; it does nothing.
struct HeatmapController {
  static HeatmapController& instance();
  std::vector<std::function<void()>> pointerListeners, routeListeners;
};

}  // namespace quorvel
