#include "integration/queues.h"

namespace quorvel {

// ---- offline store ---------------------------------------------------------

std::optional<Json> OfflineEventStore::read() const {
  auto text = storage_->read(kKey);
  Json list = Json::array();
  if (!text || text->empty()) return list;
  Json parsed = parseJson(*text);
  if (parsed.is_discarded()) return std::nullopt;
  if (parsed.is_array())
    for (auto& entry : parsed)
      if (entry.is_object()) list.push_back(std::move(entry));
  return list;
}

void OfflineEventStore::save(const std::vector<Event>& events) {
  try {
    if (events.empty()) return;
    std::string savedAt = RuntimeContext::isoTimestamp(clock_());
    // A stored value that is not JSON is replaced rather than kept for good.
    Json list = read().value_or(Json::array());
    for (const auto& e : events) list.push_back(Json{{"savedAt", savedAt}, {"event", e.toWire()}});
    if (list.size() > maxCount_) list.erase(list.begin(), list.begin() + static_cast<long>(list.size() - maxCount_));
    storage_->write(kKey, dumpJson(list));
  } catch (...) {
  }
}

std::vector<Event> OfflineEventStore::take() {
  std::vector<Event> out;
  try {
    auto list = read();
    if (list && list->empty()) return out;
    storage_->remove(kKey);
    if (!list) return out;
    TimePoint cutoff = clock_() - maxAge_;
    for (auto& entry : *list) {
      auto savedAt = entry.find("savedAt");
      if (savedAt == entry.end()) continue;
      auto when = RuntimeContext::parseTime(textForm(*savedAt));
      if (!when || *when < cutoff) continue;
      auto ev = entry.find("event");
      if (ev == entry.end() || !ev->is_object()) continue;
      if (auto e = Event::tryFromWire(std::move(*ev))) out.push_back(std::move(*e));
    }
  } catch (...) {
    out.clear();
  }
  return out;
}

void OfflineEventStore::clear() {
  try {
    storage_->remove(kKey);
  } catch (...) {
  }
}

// ---- event queue -----------------------------------------------------------

EventQueue::EventQueue(std::shared_ptr<Transport> transport, long long maxBatch, long long flushIntervalMs,
                       std::shared_ptr<IngestBackoff> backoff, std::shared_ptr<OfflineEventStore> store,
                       DiscardCallback discard, ErrorCallback error, WallClock clock)
    : BatchQueue(kCapacity, maxBatch, std::move(backoff), std::move(discard), std::move(error), std::move(clock)),
      transport_(std::move(transport)),
      flushIntervalMs_(flushIntervalMs),
      store_(std::move(store)),
      offlinePending_(static_cast<bool>(store_)) {}

void EventQueue::enqueue(Event event) {
  if (closed_) return;
  if (backoff_->refuseReason()) {
    count(1, "quota");
    return;
  }
  if (admit(std::move(event)) && _shouldFlush()) flush();
}

bool EventQueue::_shouldFlush() const {
  if (queue_.size() >= maxBatch_) return true;
  if (flushIntervalMs_ <= 0 || queue_.empty()) return false;
  auto waited = std::chrono::duration_cast<Millis>(clock_() - queue_.front().queuedAt).count();
  return waited >= flushIntervalMs_;
}

void EventQueue::withdraw() {
  drop();
  offlinePending_ = false;
  if (store_) store_->clear();
}

void EventQueue::whilePaused() {
  if (store_ && !queue_.empty() && backoff_->pauseReason() == Text("network")) {
    _saveOffline({queue_.begin(), queue_.end()});
    queue_.clear();
  }
}

void EventQueue::settleUnretried(std::vector<Queued>& batch, const TransportException& e,
                                 const ExportFailure& verdict) {
  if (!store_ || e.status) {
    count(static_cast<long long>(batch.size()), verdict.reason);
    return;
  }
  _saveOffline(batch);
}

void EventQueue::_saveOffline(const std::vector<Queued>& entries) {
  offlinePending_ = true;
  std::vector<Event> events;
  for (const auto& q : entries) events.push_back(q.item);
  store_->save(events);
}

void EventQueue::_restoreOffline() {
  if (!store_ || !offlinePending_) return;
  offlinePending_ = false;
  auto events = store_->take();
  if (events.empty() || queue_.size() >= kCapacity) return;
  size_t room = kCapacity - queue_.size();
  if (events.size() > room)
    events.erase(events.begin() + static_cast<long>(room),
                 events.end());  // the oldest come back; the rest are dropped uncounted
  std::vector<Queued> front;
  TimePoint now = clock_();
  for (auto& e : events) front.push_back({std::move(e), now});
  putFront(std::move(front));
}

void EventQueue::closeLeftover() {
  if (!queue_.empty() && store_ && backoff_->closeReason() == "network") {
    _saveOffline({queue_.begin(), queue_.end()});
    queue_.clear();
  }
}

// ---- discards --------------------------------------------------------------

void DiscardBuffer::record(long long count, const std::string& reason, const std::string& signal) {
  if (count <= 0) return;
  std::string key = signal + "|" + reason;
  for (auto& [k, n] : entries_)
    if (k == key) {
      n = n > std::numeric_limits<long long>::max() - count ? std::numeric_limits<long long>::max() : n + count;
      return;
    }
  entries_.push_back({key, count});
}

std::vector<DiscardRow> DiscardBuffer::drain() {
  std::vector<DiscardRow> rows;
  for (const auto& [k, n] : entries_) {
    auto bar = k.find('|');
    std::string reason = k.substr(bar + 1);
    rows.push_back({k.substr(0, bar), reason.substr(0, reason.find('|')), n});
  }
  entries_.clear();
  return rows;
}

}  // namespace quorvel
