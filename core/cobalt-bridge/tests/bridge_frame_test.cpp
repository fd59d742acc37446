// The call frame through the real exports of libcobalt_bridge.so, called the
// way the UI calls them: buffers, the content hash, decoding faults, reply
// layouts, the threads replies come from, and concurrency on the worker pool.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>

#include "keys/secure.h"
#include "session/vault.h"
#include "support/bytes.h"
#include "support/host.h"
#include "support/temp_dir.h"

namespace {

using namespace cobalt_bridge::wire;
using cobalt_test::Host;
using cobalt_test::Reply;
using cobalt_test::text_hex;
using cobalt_test::unhex;

constexpr char kPassword[] = "correct horse battery staple";

std::string reply_text(const Reply& r) {
  WireReader reader(std::span<const uint8_t>(r.bytes).subspan(1));
  std::string t(reader.text());
  return reader.finish() ? t : "<malformed: " + reader.fault() + ">";
}

class BridgeFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { root_ = new std::string(qv_test::make_temp_dir("cobalt-frame")); }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*root_);
    delete root_;
    root_ = nullptr;
  }

  // A local vault with the real Argon2id cost, made once for the suite.
  static const std::string& vault_folder() {
    static const std::string folder = [] {
      std::string dir = *root_ + "/vault";
      vault_core::session::Config config;
      config.data_dir = dir;
      auto created = vault_core::session::Vault::create_local(config, vault_core::keys::SecretText(kPassword));
      EXPECT_TRUE(created.has_value());
      if (created) vault_core::session::Vault::lock(std::move(created->vault));
      return dir;
    }();
    return folder;
  }

  Reply take(int64_t port) {
    std::optional<Reply> r = host_.take(port);
    EXPECT_TRUE(r.has_value()) << "no reply on port " << port;
    return r.value_or(Reply{});
  }

  Host& host_ = Host::attached();
  static inline std::string* root_ = nullptr;
};

TEST_F(BridgeFrame, ContentHashIsTheSharedConstant) {
  EXPECT_EQ(host_.content_hash(), COBALT_CONTENT_HASH);
  EXPECT_EQ(host_.content_hash(), host_.content_hash());
}

TEST_F(BridgeFrame, Buffers) {
  uint8_t* empty = host_.buffer_new(0);
  ASSERT_NE(empty, nullptr);
  host_.buffer_free(empty, 0);  // ignored
  uint8_t* grown = host_.buffer_resize(empty, 0, 16);
  ASSERT_NE(grown, nullptr);
  EXPECT_TRUE(std::all_of(grown, grown + 16, [](uint8_t b) { return b == 0; }));
  uint8_t* none = host_.buffer_resize(grown, 16, 0);
  EXPECT_NE(none, nullptr);
  host_.buffer_free(none, 0);

  struct Case {
    int32_t from, to;
  };
  for (Case c : {Case{8, 16}, Case{16, 8}, Case{8, 8}, Case{1, 4096}, Case{4096, 1}, Case{100, 0}}) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    uint8_t* b = host_.buffer_new(c.from);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(std::all_of(b, b + c.from, [](uint8_t x) { return x == 0; }));
    for (int32_t i = 0; i < c.from; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    uint8_t* r = host_.buffer_resize(b, c.from, c.to);
    ASSERT_NE(r, nullptr);
    for (int32_t i = 0; i < std::min(c.from, c.to); ++i) ASSERT_EQ(r[i], static_cast<uint8_t>(i * 7 + 1)) << i;
    for (int32_t i = c.from; i < c.to; ++i) ASSERT_EQ(r[i], 0) << i;
    host_.buffer_free(r, c.to);
  }
}

TEST_F(BridgeFrame, HostApiTable) {
  static void (*const noop)(void) = [] {};
  const cobalt_host_api_entry entries[] = {{"post", noop}, {"other", noop}, {nullptr, nullptr}};
  const cobalt_host_api good{COBALT_HOST_API_MAJOR, 7, entries};
  const cobalt_host_api wrong{COBALT_HOST_API_MAJOR + 1, 0, entries};
  const cobalt_host_api no_functions{COBALT_HOST_API_MAJOR, 0, nullptr};
  EXPECT_EQ(host_.init_host_api(&good), 0);
  EXPECT_EQ(host_.init_host_api(&wrong), -1);
  EXPECT_EQ(host_.init_host_api(nullptr), -1);
  EXPECT_EQ(host_.init_host_api(&no_functions), 0);
}

TEST_F(BridgeFrame, GeneratePassword) {
  struct Case {
    uint16_t length;
    bool ok;
  };
  for (Case c : {Case{12, true}, Case{20, true}, Case{128, true}, Case{0, false}, Case{11, false}, Case{129, false},
                 Case{65535, false}}) {
    SCOPED_TRACE(c.length);
    Reply r = take(host_.call<VaultGeneratePasswordOp>({c.length}));
    DecodedReply<std::string> out;
    std::string problem;
    ASSERT_TRUE(Host::decode<VaultGeneratePasswordOp>(r, out, problem)) << problem;
    if (c.ok) {
      ASSERT_EQ(out.action, ReplyAction::Success);
      EXPECT_EQ(out.value.size(), c.length);
      EXPECT_EQ(out.value.find_first_not_of("abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789"),
                std::string::npos);
    } else {
      ASSERT_EQ(out.action, ReplyAction::Error);
      EXPECT_EQ(out.text, "usage error");
      // Exactly the byte 1 and the text.
      EXPECT_EQ(cobalt_test::hex(r.bytes), cobalt_test::hex(unhex("01 " + text_hex("usage error"))));
    }
  }
}

// Buffers that must not decode: the operation does not run, and the Fault reply
// comes from the calling thread, inside core_dispatcher_primary.
TEST_F(BridgeFrame, DecodingFaults) {
  struct Case {
    const char* name;
    int32_t op;
    std::string bytes;
    std::optional<int32_t> buffer_len, data_len;
    const char* fault;
  };
  const std::string unlock_tail = text_hex("/nowhere") + " " + text_hex("pw");
  const Case cases[] = {
      {"data_len one byte more than needed", COBALT_OP_VAULT_GENERATE_PASSWORD, "14 00 00", {}, {}, "end check"},
      {"data_len one more, no arguments", COBALT_OP_VAULT_LOCK, "00", {}, {}, "end check"},
      {"read past buffer_len", COBALT_OP_VAULT_GENERATE_PASSWORD, "14", 1, 1, "buffer ends"},
      {"arguments reach past data_len", COBALT_OP_VAULT_GENERATE_PASSWORD, "14 00", 8, 1, "end check"},
      {"data_len beyond buffer_len", COBALT_OP_VAULT_GENERATE_PASSWORD, "14 00", 2, 9, "data length"},
      {"invalid UTF-8 in a text", COBALT_OP_VAULT_UNLOCK, "02 00 00 00 c3 28 " + unlock_tail, {}, {}, "UTF-8"},
      {"negative text length", COBALT_OP_VAULT_UNLOCK, "ff ff ff ff " + unlock_tail, {}, {}, "negative"},
      {"text longer than the buffer", COBALT_OP_VAULT_EXPORT_TO, "10 00 00 00 61", {}, {}, "larger than"},
      {"count says 3, two items",
       COBALT_OP_VAULT_PUT_ITEM,
       "11 00 03 00 00 00 " + text_hex("a") + text_hex("1") + text_hex("b") + text_hex("2") + " 00 00 00 00",
       {},
       {},
       "buffer ends"},
      {"negative count", COBALT_OP_VAULT_PUT_ITEM, "01 00 ff ff ff ff 00 00 00 00", {}, {}, "negative list count"},
      {"huge byte string", COBALT_OP_VAULT_IMPORT_BYTES, text_hex("env") + " ff ff ff 7f 00", {}, {}, "larger than"},
      {"empty buffer, arguments expected", COBALT_OP_VAULT_SEARCH, "", 0, 0, "buffer ends"},
  };
  const uint64_t before = host_.posts();
  std::vector<int64_t> faulted;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = unhex(c.bytes);
    int64_t port = host_.send(c.op, b, c.buffer_len, c.data_len);
    // Posted before core_dispatcher_primary returned.
    ASSERT_TRUE(host_.pending(port));
    Reply r = take(port);
    EXPECT_EQ(r.thread, std::this_thread::get_id());
    ASSERT_EQ(r.action(), 3);
    std::string message = reply_text(r);
    EXPECT_NE(message.find(c.fault), std::string::npos) << message;
    faulted.push_back(port);
  }
  // None of them ran: an operation that did would post a second reply on its
  // port. The pool's queue is FIFO, so once calls queued after the faulted ones
  // have answered, every operation queued before them has been taken up.
  constexpr int kBarrier = 64;
  std::vector<int64_t> barrier;
  for (int i = 0; i < kBarrier; ++i) barrier.push_back(host_.call<VaultGeneratePasswordOp>({20}));
  for (int64_t port : barrier) EXPECT_EQ(take(port).action(), 0);
  for (int64_t port : faulted) EXPECT_FALSE(host_.pending(port)) << "the operation ran on port " << port;
  EXPECT_EQ(host_.posts() - before, std::size(cases) + kBarrier);
}

TEST_F(BridgeFrame, EmptyResultIsOneZeroByteFromAWorker) {
  for (int i = 0; i < 2; ++i) {
    // No arguments: the untouched 8-byte buffer with data_len 0.
    Reply r = take(host_.call<VaultLockOp>({}));
    EXPECT_EQ(r.bytes, std::vector<uint8_t>{0});
    EXPECT_NE(r.thread, std::this_thread::get_id());
  }
}

TEST_F(BridgeFrame, LargeArgumentsArriveWhole) {
  // A 100 KB text grows the core buffer through core_buffer_resize several
  // times; the call must still decode (an unknown folder then fails in the core).
  std::string folder = "/nonexistent/" + std::string(100000, 'd');
  Reply r = take(host_.call<VaultUnlockOp>({"", folder, kPassword}));
  ASSERT_EQ(r.action(), 1) << reply_text(r);
  EXPECT_EQ(reply_text(r), "vault is locked");
}

TEST_F(BridgeFrame, EveryCallGetsExactlyOneReply) {
  constexpr int kCalls = 400;
  uint64_t before = host_.posts();
  std::vector<int64_t> ports;
  for (int i = 0; i < kCalls; ++i) ports.push_back(host_.call<VaultGeneratePasswordOp>({20}));
  for (int64_t port : ports) {
    Reply r = take(port);
    ASSERT_EQ(r.action(), 0);
    EXPECT_EQ(r.bytes.size(), 1u + 4u + 20u);
  }
  EXPECT_EQ(host_.posts() - before, static_cast<uint64_t>(kCalls));
}

TEST_F(BridgeFrame, SlowCallDoesNotDelayAFastLockFreeOne) {
  if (cobalt_test::pool_workers() < 2) GTEST_SKIP() << "needs two workers";
  const std::string& folder = vault_folder();

  // A wrong password still costs the full Argon2id derivation before it fails.
  auto start = std::chrono::steady_clock::now();
  int64_t slow = host_.call<VaultUnlockOp>({"", folder, "not the password"});
  int64_t fast = host_.call<VaultGeneratePasswordOp>({20});
  Reply fast_reply = take(fast);
  auto fast_done = std::chrono::steady_clock::now();
  Reply slow_reply = take(slow);
  auto slow_done = std::chrono::steady_clock::now();

  EXPECT_EQ(fast_reply.action(), 0);
  EXPECT_LT(fast_reply.order, slow_reply.order);
  ASSERT_EQ(slow_reply.action(), 1);
  EXPECT_EQ(reply_text(slow_reply), "integrity failure");
  EXPECT_LT(fast_done - start, (slow_done - start) / 2);

  // The right password opens it; locking it answers the single byte 0.
  Reply opened = take(host_.call<VaultUnlockOp>({"", folder, kPassword}));
  EXPECT_EQ(opened.bytes, std::vector<uint8_t>{0}) << reply_text(opened);
  Reply locked = take(host_.call<VaultLockOp>({}));
  EXPECT_EQ(locked.bytes, std::vector<uint8_t>{0});
}

// A fixture of its own, without the suite's temporary folder: each death test's
// child runs the suite set-up again and dies before any tear-down.
class BridgeFrameDeathTest : public ::testing::Test {};

TEST_F(BridgeFrameDeathTest, BrokenCallContractEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int32_t id : {0, -1, COBALT_OP_COUNT + 1, std::numeric_limits<int32_t>::min()}) {
    SCOPED_TRACE(id);
    EXPECT_DEATH(
        {
          Host& h = Host::attached();
          h.dispatcher_primary(id, h.new_port(), h.buffer_new(8), 8, 0);
        },
        "no such operation");
  }
  EXPECT_DEATH(
      {
        Host& h = Host::attached();
        h.dispatcher_sync(COBALT_OP_VAULT_LOCK, h.buffer_new(8), 8, 0);
      },
      "no synchronous operations");
}

}  // namespace
