#include "engine/reply_ports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/errors.h"
#include "engine_testing/ui_loop.h"

using engine::testing::pump_pending;
using engine::testing::pump_until;

namespace {

// A reply as the core builds one: an owned byte array behind a peer.
struct Peer {
  std::vector<uint8_t> bytes;
};
std::atomic<int> g_finalised{0};
void finalise(void*, void* peer) {
  delete static_cast<Peer*>(peer);
  ++g_finalised;
}

bool send(int64_t port, std::vector<uint8_t> bytes) {
  auto* peer = new Peer{std::move(bytes)};
  cobalt_message m{
      COBALT_MESSAGE_EXTERNAL_BYTES, 0, peer->bytes.data(), static_cast<int64_t>(peer->bytes.size()), peer, finalise};
  bool ok = engine::post_function()(port, &m);
  m = {};  // the post function must have copied the fields
  if (!ok) finalise(nullptr, peer);
  return ok;
}

TEST(ReplyPorts, WorkerRepliesArriveInCompletionOrderAndEachIsFinalisedOnce) {
  g_finalised = 0;
  std::vector<std::string> order;
  std::vector<int64_t> ports;
  for (int i = 0; i < 6; ++i)
    ports.push_back(engine::open_reply_port([&order, i](std::span<const uint8_t> r) {
      EXPECT_EQ(r.size(), 2u);
      order.push_back(std::to_string(i) + ":" + std::to_string(r[1]));
    }));
  for (size_t i = 1; i < ports.size(); ++i) EXPECT_GT(ports[i], ports[i - 1]);  // never reused

  // Workers finish in the order 5, 3, 1, 4, 2, 0; each waits for the one before.
  const int finish[] = {5, 3, 1, 4, 2, 0};
  std::atomic<int> turn{0};
  std::vector<std::thread> workers;
  for (int k = 0; k < 6; ++k)
    workers.emplace_back([&, k] {
      int who = finish[k];
      while (turn.load() != k) std::this_thread::yield();
      EXPECT_TRUE(send(ports[who], {0, static_cast<uint8_t>(who)}));
      ++turn;
    });
  for (auto& t : workers) t.join();
  EXPECT_TRUE(order.empty()) << "nothing is delivered off the main loop";
  ASSERT_TRUE(pump_until([&] { return order.size() == 6; }));
  EXPECT_EQ(order, (std::vector<std::string>{"5:5", "3:3", "1:1", "4:4", "2:2", "0:0"}));
  EXPECT_EQ(g_finalised.load(), 6);
}

TEST(ReplyPorts, StrayRepliesAreFinalisedOnceAndNeverDelivered) {
  g_finalised = 0;
  int delivered = 0;
  std::vector<size_t> sizes;
  int64_t twice = engine::open_reply_port([&](std::span<const uint8_t> r) {
    ++delivered;
    sizes.push_back(r.size());
  });
  int64_t empty = engine::open_reply_port([&](std::span<const uint8_t> r) { sizes.push_back(r.size()); });
  int64_t odd = engine::open_reply_port([&](std::span<const uint8_t> r) { sizes.push_back(r.size() + 100); });
  int64_t closed = engine::open_reply_port([&](std::span<const uint8_t>) { ++delivered; });
  engine::close_reply_port(closed);
  int64_t throws = engine::open_reply_port([](std::span<const uint8_t>) { throw std::runtime_error("handler"); });
  engine::set_dispatcher_handler([](std::exception_ptr, const std::string&) { return true; });

  std::thread t([&] {
    EXPECT_TRUE(send(twice, {0}));
    EXPECT_TRUE(send(twice, {0, 1}));  // a second reply to a finished port
    EXPECT_TRUE(send(empty, {}));      // no bytes at all
    EXPECT_TRUE(send(odd, {2, 9}));    // an action byte nobody sends
    EXPECT_TRUE(send(closed, {0}));    // nobody waits any more
    EXPECT_TRUE(send(999999, {0}));    // a port that never existed
    EXPECT_TRUE(send(throws, {0}));
  });
  t.join();
  ASSERT_TRUE(pump_until([&] { return g_finalised == 7; }));
  pump_pending();
  engine::set_dispatcher_handler({});
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 0, 102}));
  EXPECT_EQ(g_finalised.load(), 7);
}

TEST(ReplyPorts, MalformedMessagesAreRefusedSoTheCoreFinalises) {
  g_finalised = 0;
  auto post = engine::post_function();
  EXPECT_FALSE(post(1, nullptr));
  cobalt_message wrong_kind{2, 0, nullptr, 0, nullptr, finalise};
  EXPECT_FALSE(post(1, &wrong_kind));
  cobalt_message negative{COBALT_MESSAGE_EXTERNAL_BYTES, 0, nullptr, -1, nullptr, finalise};
  EXPECT_FALSE(post(1, &negative));
  cobalt_message no_data{COBALT_MESSAGE_EXTERNAL_BYTES, 0, nullptr, 4, nullptr, finalise};
  EXPECT_FALSE(post(1, &no_data));
  pump_pending();
  EXPECT_EQ(g_finalised.load(), 0);
  EXPECT_EQ(engine::host_api_table()->major, COBALT_HOST_API_MAJOR);
}

std::atomic<int> g_core_shutdowns{0};
std::atomic<int> g_finalised_before_shutdown_callback{-1};
void core_shutdown(void*) {
  g_finalised_before_shutdown_callback = g_finalised.load();
  ++g_core_shutdowns;
}

// Shutdown is once per process, so it runs in a child.
TEST(ReplyPortsDeathTest, ShutdownRunsTheCoreCallbackFirstThenFinalisesQueuedRepliesUndelivered) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        g_finalised = 0;
        int delivered = 0;
        int64_t port = engine::open_reply_port([&](std::span<const uint8_t>) { ++delivered; });
        engine::set_core_shutdown(core_shutdown);
        std::thread([&] {
          send(port, {0});
          send(port + 1000, {0});
        }).join();
        engine::shutdown_replies();
        engine::shutdown_replies();  // idempotent
        bool refused = !send(port, {0});
        pump_pending();
        bool ok = g_core_shutdowns == 1 && g_finalised_before_shutdown_callback == 0 && g_finalised == 3 &&
                  delivered == 0 && refused && engine::replies_shut_down();
        std::fprintf(stderr, "shutdowns=%d before=%d finalised=%d delivered=%d refused=%d\n", g_core_shutdowns.load(),
                     g_finalised_before_shutdown_callback.load(), g_finalised.load(), delivered, refused);
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "shutdowns=1 before=0 finalised=3 delivered=0 refused=1");
}

}  // namespace
