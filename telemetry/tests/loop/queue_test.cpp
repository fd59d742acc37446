#include "integration/queues.h"

#include "analytics/analytics.h"
#include "tracing/tracing.h"

#include <gtest/gtest.h>

#include "await.h"
#include "fakes.h"

using namespace quorvel;
using namespace qvtest;
using namespace std::chrono;

namespace {

struct Rig {
  engine::FakeClock clock;
  double r = 0;
  std::shared_ptr<SignalControl> signals;
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<MemoryQuorvelStorage> storage = std::make_shared<MemoryQuorvelStorage>();
  std::shared_ptr<OfflineEventStore> store;
  std::shared_ptr<EventQueue> queue;
  std::vector<std::pair<long long, std::string>> discards;
  int errors = 0;

  explicit Rig(bool withStore = false, long long flushMs = 2000) {
    clock.set_system(at("2030-01-01T00:00:00Z"));
    signals = std::make_shared<SignalControl>(wall(), [this] { return r; });
    if (withStore) store = std::make_shared<OfflineEventStore>(storage, 100, wall());
    queue = std::make_shared<EventQueue>(
        transport, 50, flushMs, std::shared_ptr<IngestBackoff>(signals, &signals->events()), store,
        [this](long long n, const std::string& reason) {
          discards.push_back({n, reason});
        },
        [this](const TransportException&) { ++errors; }, wall());
  }
  WallClock wall() {
    return [this] { return clock.system_now(); };
  }
  void add(int n) {
    for (int i = 0; i < n; ++i) queue->enqueue(event("e" + std::to_string(i)));
  }
  void settle() { engine::testing::pump_pending(); }
  size_t stored() {
    auto text = storage->read(OfflineEventStore::kKey);
    return text ? Json::parse(*text).size() : 0;
  }
};

}  // namespace

TEST(EventQueue, FlushTriggers) {
  Rig rig;
  rig.add(49);
  rig.settle();
  EXPECT_TRUE(rig.transport->batches.empty());
  rig.add(1);  // the 50th starts a flush at once
  rig.settle();
  ASSERT_EQ(rig.transport->batches.size(), 1u);
  EXPECT_EQ(rig.transport->batches[0].size(), 50u);

  rig.add(1);
  EXPECT_FALSE(rig.queue->_shouldFlush());
  rig.clock.advance(milliseconds(1999));
  EXPECT_FALSE(rig.queue->_shouldFlush());
  rig.clock.advance(milliseconds(1));
  EXPECT_TRUE(rig.queue->_shouldFlush());

  Rig noTimer(false, 0);
  noTimer.add(10);
  noTimer.clock.advance(hours(1));
  EXPECT_FALSE(noTimer.queue->_shouldFlush());
}

TEST(EventQueue, OverflowAndQuotaAtTheDoor) {
  Rig rig;
  std::shared_ptr<engine::Promise<engine::Unit>> held;
  rig.transport->answers.push_back(rig.transport->held(held));
  rig.add(250);  // one batch of 50 in flight, 200 queued
  rig.settle();
  EXPECT_EQ(rig.queue->size(), 200u);
  ASSERT_EQ(rig.discards.size(), 0u);
  rig.add(1);
  EXPECT_EQ(rig.discards.back(), (std::pair<long long, std::string>{1, "queue_overflow"}));

  rig.signals->events()._pause(rig.clock.system_now() + seconds(10), "rate_limited");
  rig.add(1);
  EXPECT_EQ(rig.discards.back(), (std::pair<long long, std::string>{1, "rate_limited"}));

  Rig quota;
  quota.signals->events().pauseForQuota(failure(402));
  quota.add(1);
  EXPECT_EQ(quota.queue->size(), 0u);
  EXPECT_EQ(quota.discards, (std::vector<std::pair<long long, std::string>>{{1, "quota"}}));
  held->resolve({});
  rig.settle();
}

TEST(EventQueue, FailedBatchTable) {
  {  // 503: counted, paused
    Rig rig;
    rig.transport->answers.push_back(FakeTransport::fail(failure(503)));
    rig.add(50);
    rig.settle();
    EXPECT_EQ(rig.discards, (std::vector<std::pair<long long, std::string>>{{50, "network"}}));
    EXPECT_EQ(rig.signals->events().pauseReason(), "network");
    EXPECT_EQ(rig.errors, 1);
  }
  {  // no response, with a store: stored offline
    Rig rig(true);
    rig.transport->answers.push_back(FakeTransport::fail(TransportException("refused")));
    rig.add(50);
    rig.settle();
    EXPECT_TRUE(rig.discards.empty());
    EXPECT_EQ(rig.stored(), 50u);
    // The next flush during the pause moves the queue to the store too.
    rig.add(3);
    rig.queue->flush();
    EXPECT_EQ(rig.stored(), 53u);
    EXPECT_EQ(rig.queue->size(), 0u);
    // After the pause the stored events come back first.
    rig.clock.advance(seconds(2));
    rig.add(1);
    rig.queue->flush();
    rig.settle();
    ASSERT_EQ(rig.transport->batches.size(), 3u);
    EXPECT_EQ(rig.transport->batches[1].size(), 50u);
    EXPECT_EQ(rig.transport->batches[1][0].fields().message, "e0");
    EXPECT_EQ(rig.transport->batches[2].size(), 4u);
    EXPECT_FALSE(rig.storage->read(OfflineEventStore::kKey));
  }
  {  // 429 while 180 are queued: 20 back, 30 counted
    Rig rig;
    std::shared_ptr<engine::Promise<engine::Unit>> held;
    rig.transport->answers.push_back(rig.transport->held(held));
    rig.add(50);
    rig.add(180);
    EXPECT_EQ(rig.queue->size(), 180u);
    held->reject(std::make_exception_ptr(failure(429)));
    rig.settle();
    EXPECT_EQ(rig.queue->size(), 200u);
    EXPECT_EQ(rig.discards, (std::vector<std::pair<long long, std::string>>{{30, "rate_limited"}}));
  }
  {  // ingest blocked: the batch goes back, nothing is sent during the pause
    Rig rig;
    rig.transport->answers.push_back(FakeTransport::fail(failure(403, R"({"code":"ingest_blocked"})")));
    rig.add(50);
    rig.settle();
    EXPECT_EQ(rig.queue->size(), 50u);
    EXPECT_TRUE(rig.discards.empty());
    rig.queue->flush();
    rig.settle();
    EXPECT_EQ(rig.transport->batches.size(), 1u);
  }
}

TEST(EventQueue, CloseWithTwelveEvents) {
  Rig withStore(true, 0), without(false, 0);
  withStore.add(12);
  without.add(12);
  withStore.transport->answers.push_back(FakeTransport::fail(TransportException("refused")));
  without.transport->answers.push_back(FakeTransport::fail(TransportException("refused")));
  qvtest::await(withStore.queue->close());
  qvtest::await(without.queue->close());
  EXPECT_EQ(withStore.stored(), 12u);
  EXPECT_TRUE(withStore.discards.empty());
  EXPECT_EQ(without.discards, (std::vector<std::pair<long long, std::string>>{{12, "network"}}));
  EXPECT_TRUE(without.queue->closed());
  without.add(1);
  EXPECT_EQ(without.queue->size(), 0u);
}

// Stored events come back in front of the queue, only as many as it has room for.
TEST(EventQueue, RestoringTakesOnlyTheFreeRoom) {
  Rig rig(true);
  std::vector<Event> stored;
  for (int i = 0; i < 50; ++i) stored.push_back(event("s" + std::to_string(i)));
  rig.store->save(stored);
  rig.signals->events()._pause(rig.clock.system_now() + seconds(10), "rate_limited");  // nothing leaves meanwhile
  rig.add(190);
  rig.settle();
  ASSERT_EQ(rig.queue->size(), 190u);
  ASSERT_TRUE(rig.transport->batches.empty());
  rig.clock.advance(seconds(10));
  std::shared_ptr<engine::Promise<engine::Unit>> held;
  rig.transport->answers.push_back(rig.transport->held(held));
  rig.queue->flush();
  rig.settle();
  ASSERT_EQ(rig.transport->batches.size(), 1u);
  EXPECT_EQ(rig.queue->size() + rig.transport->batches[0].size(), 200u);
  EXPECT_EQ(rig.transport->batches[0].front().fields().message, "s0");
  EXPECT_EQ(rig.transport->batches[0][9].fields().message, "s9");
  EXPECT_EQ(rig.transport->batches[0][10].fields().message, "e0");
  held->resolve({});
  rig.settle();
}

TEST(OfflineEventStore, SaveAndTake) {
  engine::FakeClock clock;
  clock.set_system(at("2030-01-02T00:00:00Z"));
  auto storage = std::make_shared<MemoryQuorvelStorage>();
  OfflineEventStore store(storage, 100, [&] { return clock.system_now(); });
  std::vector<Event> ninety, thirty;
  for (int i = 0; i < 90; ++i) ninety.push_back(event("a" + std::to_string(i)));
  for (int i = 0; i < 30; ++i) thirty.push_back(event("b" + std::to_string(i)));
  store.save(ninety);
  store.save(thirty);
  auto all = store.take();
  ASSERT_EQ(all.size(), 100u);
  EXPECT_EQ(all.front().fields().message, "a20");
  EXPECT_EQ(all.back().fields().message, "b29");
  EXPECT_FALSE(storage->read(OfflineEventStore::kKey));
  EXPECT_TRUE(store.take().empty());

  Json old = event("old").toWire(), fresh = event("fresh").toWire();
  storage->write(OfflineEventStore::kKey,
                 Json::array({Json{{"savedAt", "2030-01-00T23:00:00Z"}, {"event", old}},
                              Json{{"savedAt", "2029-12-31T23:00:00Z"}, {"event", old}},
                              Json{{"savedAt", "not a time"}, {"event", fresh}},
                              Json{{"savedAt", "2030-01-01T23:00:00Z"}, {"event", Json{{"message", " "}}}},
                              Json{{"savedAt", "2030-01-01T23:00:00Z"}, {"event", fresh}}, 5})
                     .dump());
  auto kept = store.take();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].fields().message, "fresh");

  // A corrupt value is replaced, not kept for good.
  storage->write(OfflineEventStore::kKey, "{not json");
  store.save({event("x")});
  EXPECT_EQ(Json::parse(*storage->read(OfflineEventStore::kKey)).size(), 1u);
  storage->write(OfflineEventStore::kKey, "{not json");
  EXPECT_TRUE(store.take().empty());
  EXPECT_FALSE(storage->read(OfflineEventStore::kKey));
}

TEST(DiscardBuffer, RecordAndDrain) {
  DiscardBuffer b;
  b.record(0, "network", "events");
  EXPECT_TRUE(b.isEmpty());
  b.record(2, "sample_rate", "events");
  b.record(1, "network", "spans");
  b.record(3, "sample_rate", "events");
  auto rows = b.drain();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].signal + rows[0].reason + std::to_string(rows[0].count), "eventssample_rate5");
  EXPECT_EQ(rows[1].signal + rows[1].reason, "spansnetwork");
  EXPECT_TRUE(b.isEmpty());
}

// Nothing produces spans or analytics events in this system; the queues still keep their contract.
TEST(SpanAndAnalyticsQueues, Contract) {
  Rig rig;
  std::vector<std::pair<long long, std::string>> counted;
  auto spans = std::make_shared<SpanQueue>(
      rig.transport, true, std::shared_ptr<IngestBackoff>(rig.signals, &rig.signals->spans()),
      [&](long long n, const std::string& reason) {
        counted.push_back({n, reason});
      },
      [](const TransportException&) {}, rig.clock, rig.wall());
  qvtest::await(spans->flush());
  EXPECT_TRUE(rig.transport->spanBatches.empty());
  for (int i = 0; i < 450; ++i) spans->enqueue(Json{{"i", i}});
  rig.clock.advance(milliseconds(0));
  engine::testing::pump_pending();
  ASSERT_EQ(rig.transport->spanBatches.size(), 3u);  // batches of at most 200
  EXPECT_EQ(rig.transport->spanBatches[0].size(), 200u);
  EXPECT_EQ(rig.transport->spanBatches[2].size(), 50u);
  spans->enqueue(Json{{"late", true}});
  rig.clock.advance(milliseconds(1999));  // exports keep 2 s apart
  engine::testing::pump_pending();
  EXPECT_EQ(rig.transport->spanBatches.size(), 3u);
  rig.clock.advance(milliseconds(1));
  engine::testing::pump_pending();
  EXPECT_EQ(rig.transport->spanBatches.size(), 4u);
  rig.transport->spanAnswers.push_back(FakeTransport::fail(failure(503)));
  spans->enqueue(Json{{"lost", true}});
  spans->enqueue(Json{{"left", true}});
  qvtest::await(spans->flush());
  EXPECT_EQ(counted, (std::vector<std::pair<long long, std::string>>{{2, "network"}}));

  auto analytics = std::make_shared<AnalyticsQueue>(
      rig.transport, 2, std::shared_ptr<IngestBackoff>(rig.signals, &rig.signals->analytics()),
      [&](long long n, const std::string& reason) {
        counted.push_back({n, reason});
      },
      [](const TransportException&) {}, rig.wall());
  for (int i = 0; i < 3; ++i) analytics->enqueue(Json{{"i", i}});
  qvtest::await(analytics->close());
  EXPECT_EQ(rig.transport->analyticsBatches.size(), 2u);
  EXPECT_TRUE(analytics->closed());

  Tracer tracer;
  EXPECT_FALSE(tracer.currentSpan());
  tracer.finishAll();
  EXPECT_EQ(tracer.activeSpans(), 0u);
}
