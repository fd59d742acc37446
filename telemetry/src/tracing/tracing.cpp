#include "tracing/tracing.h"

namespace quorvel {

SpanQueue::SpanQueue(std::shared_ptr<Transport> transport, bool autoExport, std::shared_ptr<IngestBackoff> backoff,
                     DiscardCallback discard, ErrorCallback error, engine::Timers& timers, WallClock clock)
    : transport_(std::move(transport)),
      autoExport_(autoExport),
      backoff_(std::move(backoff)),
      discard_(std::move(discard)),
      error_(std::move(error)),
      timers_(timers),
      clock_(std::move(clock)) {}

void SpanQueue::enqueue(Json span) {
  if (closed_) return;
  if (spans_.size() >= kCapacity) {
    if (discard_) discard_(1, backoff_->overflowReason());
    return;
  }
  spans_.push_back(std::move(span));
  scheduleNext();
}

engine::Future<engine::Unit> SpanQueue::flush() {
  engine::Promise<engine::Unit> done;
  auto result = done.future();
  waiters_.push_back(std::move(done));
  if (!exporting_) {
    exporting_ = true;
    exportLoop();
  }
  return result;
}

void SpanQueue::exportLoop() {
  if (spans_.empty() || backoff_->isPaused()) {
    exporting_ = false;
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& w : waiters) w.resolve({});
    scheduleNext();
    return;
  }
  size_t n = std::min(spans_.size(), kBatch);
  auto batch = std::make_shared<std::vector<Json>>(spans_.begin(), spans_.begin() + static_cast<long>(n));
  spans_.erase(spans_.begin(), spans_.begin() + static_cast<long>(n));
  lastExport_ = clock_();
  auto self = shared_from_this();
  transport_->sendSpanBatch(Json(*batch))
      .done(
          [self](engine::Unit) {
            self->backoff_->onSuccess();
            self->exportLoop();
          },
          [self, batch](std::exception_ptr error) {
            TransportException e = TransportException::wrap(error);
            ExportFailure verdict = self->backoff_->onFailure(e);
            size_t back = 0;
            if (verdict.retry) {
              size_t room = self->spans_.size() < kCapacity ? kCapacity - self->spans_.size() : 0;
              back = std::min(room, batch->size());
              self->spans_.insert(self->spans_.begin(), batch->begin(), batch->begin() + static_cast<long>(back));
            }
            long long lost = static_cast<long long>(batch->size() - back);
            if (lost > 0 && self->discard_) self->discard_(lost, verdict.reason);
            if (self->error_) self->error_(e);
            self->exportLoop();
          });
}

void SpanQueue::scheduleNext() {
  if (!autoExport_ || closed_ || spans_.empty() || exporting_ || (timer_ && timer_->active())) return;
  Millis delay(0);
  if (lastExport_) delay = std::max(delay, kSpacing - std::chrono::duration_cast<Millis>(clock_() - *lastExport_));
  if (auto left = backoff_->remaining()) delay = std::max(delay, *left);
  std::weak_ptr<SpanQueue> weak = shared_from_this();
  timer_ = timers_.after(delay, [weak] {
    if (auto self = weak.lock()) self->flush();
  });
}

engine::Future<engine::Unit> SpanQueue::close() {
  if (timer_) timer_->cancel();
  timer_.reset();
  auto self = shared_from_this();
  return flush().then([self] {
    if (!self->spans_.empty() && self->discard_)
      self->discard_(static_cast<long long>(self->spans_.size()), self->backoff_->closeReason());
    self->spans_.clear();
    self->closed_ = true;
  });
}

HeatmapController& HeatmapController::instance() {
  static auto* controller = new HeatmapController();
  return *controller;
}

}  // namespace quorvel
