// Replies from the good fake core's threads through the real post function:
// delivery on the main loop in completion order, and one finaliser run for
// every reply, whatever becomes of it. The fake counts the finaliser runs.
#include <atomic>
#include <thread>

#include "engine/reply_ports.h"
#include "support/bridge_fixture.h"

using namespace bridge_test;
using engine::testing::pump_pending;
using engine::testing::pump_until;
using Reply = std::optional<std::vector<uint8_t>>;

namespace {

// Sends scripted calls to the good fake, whose threads answer through the post function, and pumps
// the main loop until the replies have reached their callbacks. The fake's counters then show
// whether each reply was finalised exactly once, including those that were not delivered. Tests
// wait for settled() before comparing counters, because a worker may still be posting when the
// last callback has run.
class CoreLibReplies : public OwnProcess {
 protected:
  void SetUp() override {
    OwnProcess::SetUp();
    // A skip in the base set-up only returns from that function, so this one has to stop by
    // itself.
    if (IsSkipped()) return;
    setenv("COBALT_BRIDGE_DIR", fake("good").c_str(), 1);
    ASSERT_EQ(init_core(), "");
  }
  // Both conditions are needed: while a thread runs it can still make a reply, so equal counts
  // alone could be a passing state.
  static bool settled() {
    auto s = stats(fake("good"));
    return s.threads_running == 0 && s.finalised == s.replies_made;
  }
  static void expect_each_finalised_once(int replies) {
    auto s = stats(fake("good"));
    EXPECT_EQ(s.replies_made, replies);
    EXPECT_EQ(s.finalised, replies);
    EXPECT_EQ(s.bad_finalise, 0);
  }
};

TEST_F(CoreLibReplies, WorkerRepliesReachTheirPortsInCompletionOrder) {
  std::vector<int> order;
  Reply a, b, c;
  // Builds a probe that records the id and answers true once the reply is there. It would record
  // again on every later call, so callers must stop asking after the first true.
  auto note = [&](Reply* r, int id) {
    return [&order, r, id] { return r->has_value() ? (order.push_back(id), true) : false; };
  };
  call(fake_core::script(fake_core::kFromThread, 80, 1, {0, 1}), &a);
  call(fake_core::script(fake_core::kFromThread, 0, 1, {0, 2}), &b);
  call(fake_core::script(fake_core::kFromThread, 40, 1, {0, 3}), &c);
  auto seen_a = note(&a, 1), seen_b = note(&b, 2), seen_c = note(&c, 3);
  bool got_a = false, got_b = false, got_c = false;
  ASSERT_TRUE(pump_until([&] {
    // The short circuit latches each result: once got_a is true, seen_a() is not called again and
    // its id enters the order once. Delays of 80, 0 and 40 thus give 2, 3, 1.
    got_a = got_a || seen_a();
    got_b = got_b || seen_b();
    got_c = got_c || seen_c();
    return got_a && got_b && got_c;
  }));
  EXPECT_EQ(order, (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(*a, (std::vector<uint8_t>{0, 1}));
  ASSERT_TRUE(pump_until(settled));
  expect_each_finalised_once(3);
}

TEST_F(CoreLibReplies, OddRepliesAreDeliveredAtMostOnceAndFinalisedOnce) {
  Reply twice, empty, unknown_action, fault, stray;
  call(fake_core::script(fake_core::kFromThread, 0, 2, {0, 5}), &twice);
  call(fake_core::script(fake_core::kFromThread, 0, 1, {}), &empty);
  call(fake_core::script(fake_core::kFromThread, 0, 1, {2, 0xff}), &unknown_action);
  call(fake_core::script(fake_core::kUnknownPort, 0, 1, {0}), &stray);
  // As the core answers a buffer that does not decode: from inside the call.
  std::vector<uint8_t> fault_reply{COBALT_REPLY_FAULT, 3, 0, 0, 0, 'b', 'a', 'd'};
  call(fake_core::script(fake_core::kInsideDispatcher, 0, 1, fault_reply), &fault);
  EXPECT_FALSE(fault) << "nothing completes inside core_dispatcher_primary";
  EXPECT_EQ(stats(fake("good")).finalised, 0) << "accepted replies wait for the main loop";
  ASSERT_TRUE(pump_until([&] { return twice && empty && unknown_action && fault && settled(); }));
  // One more round of the loop, so that a wrongly delivered second or stray reply would show up
  // before the checks.
  pump_pending();
  EXPECT_EQ(*twice, (std::vector<uint8_t>{0, 5}));
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(*unknown_action, (std::vector<uint8_t>{2, 0xff}));
  EXPECT_EQ(*fault, fault_reply);
  EXPECT_FALSE(stray);
  // Five calls make six replies: two from the first script and one from each of the other four.
  // The stray one is finalised too, though no callback gets it.
  expect_each_finalised_once(6);
  EXPECT_EQ(stats(fake("good")).refused, 0);
}

TEST_F(CoreLibReplies, ShutdownFinalisesQueuedRepliesAndLaterOnesAreDiscardedByTheCore) {
  Reply queued, late;
  call(fake_core::script(fake_core::kFromThread, 0, 1, {0, 1}), &queued);
  call(fake_core::script(fake_core::kFromThread, 100, 1, {0, 2}), &late);
  // The first reply is in the UI's queue, not yet drained.
  while (stats(fake("good")).threads_running > 1) std::this_thread::yield();
  // Runs while one reply waits in the queue and the other's thread is still sleeping. The queued
  // one is finalised here, without being delivered; the late one is finalised when its thread
  // finishes.
  engine::shutdown_replies();
  EXPECT_EQ(stats(fake("good")).shutdowns, 1);
  EXPECT_EQ(stats(fake("good")).finalised, 1);
  ASSERT_TRUE(pump_until(settled));
  pump_pending();
  EXPECT_FALSE(queued);
  EXPECT_FALSE(late);
  expect_each_finalised_once(2);
  EXPECT_EQ(stats(fake("good")).refused, 0) << "the core's discard function took the late one";

  // The post function itself now answers false, so a core would finalise.
  std::vector<uint8_t> bytes{0};
  cobalt_message m{COBALT_MESSAGE_EXTERNAL_BYTES, 0, bytes.data(), 1, nullptr, nullptr};
  EXPECT_FALSE(engine::post_function()(1, &m));
  // A second shutdown does nothing: the core's shutdown count stays at 1.
  engine::shutdown_replies();
  EXPECT_EQ(stats(fake("good")).shutdowns, 1);
}

}  // namespace
