// The worker pool is started by the first dispatcher call, not by loading the
// library, with one thread per CPU available to the process, and reused after.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/host.h"

namespace {

using namespace cobalt_bridge::wire;
using cobalt_test::Host;

size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(BridgePool, OneWorkerPerCpuFromTheFirstCall) {
  size_t before_load = thread_count();
  Host& host = Host::attached();
  EXPECT_EQ(thread_count(), before_load);

  std::optional<cobalt_test::Reply> first = host.take(host.call<VaultLockOp>({}));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(thread_count(), before_load + cobalt_test::pool_workers());

  for (int i = 0; i < 50; ++i) ASSERT_TRUE(host.take(host.call<VaultGeneratePasswordOp>({16})).has_value());
  EXPECT_EQ(thread_count(), before_load + cobalt_test::pool_workers());
}

}  // namespace
