// The post slot's whole life in one process: no post function yet, the UI's
// function, a refusing function, the UI shutting down, and the UI coming back.
// The process is pinned to one CPU before its first call, so the pool has one
// worker and runs calls strictly in order: once a later call's reply is taken,
// every earlier call has finished posting (or failing to post). Undelivered
// replies must still be finalised; the leak checker of the sanitizer build
// catches any that is not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "support/bytes.h"
#include "support/host.h"

namespace {

using namespace cobalt_bridge::wire;
using cobalt_test::Host;
using cobalt_test::Reply;

std::set<std::string> threads() {
  std::set<std::string> ids;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(e.path().filename());
  return ids;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// True once the worker sleeps in futex(2) on two looks in a row: nothing else
// puts it to sleep, so it is waiting on an empty queue and has posted
// everything it took. While replies are discarded nothing else shows it.
bool wait_until_idle(const std::string& tid) {
  const std::string task = "/proc/self/task/" + tid;
  int idle_looks = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string stat = read_file(task + "/stat");
    size_t close = stat.rfind(')');
    bool sleeping = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
    bool in_futex = read_file(task + "/syscall").rfind("202 ", 0) == 0;
    idle_looks = sleeping && in_futex ? idle_looks + 1 : 0;
    if (idle_looks == 2) return true;
    usleep(2000);
  }
  return false;
}

// Standard output redirected into a file for the life of the object.
class CapturedStdout {
 public:
  CapturedStdout() {
    char pattern[] = "/tmp/cobalt-stdout-XXXXXX";
    int fd = mkstemp(pattern);
    path_ = pattern;
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  // Hands what was captured (test failures included) on to standard error.
  ~CapturedStdout() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    std::ifstream in(path_);
    std::cerr << in.rdbuf();
    std::remove(path_.c_str());
  }
  size_t count(const std::string& needle) const {
    std::fflush(stdout);
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    std::string s = all.str();
    size_t n = 0;
    for (size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  std::string path_;
  int saved_ = -1;
};

constexpr char kWarning[] = "not posted to the UI runtime";

// A call that cannot decode: its Fault reply is posted from this thread.
int64_t send_fault(Host& host, int64_t port = 0) {
  const uint8_t three[] = {20, 0, 0};
  return host.send(COBALT_OP_VAULT_GENERATE_PASSWORD, three, std::nullopt, std::nullopt, port);
}

// Waits until every earlier call has run: the one worker takes calls in order.
void drain(Host& host) {
  int64_t marker = host.call<VaultLockOp>({});
  std::optional<Reply> r = host.take(marker);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->bytes, std::vector<uint8_t>{0});
}

TEST(BridgePost, PostSlotLifecycle) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);

  CapturedStdout out;
  Host& host = Host::loaded();

  // The pool starts with the first call: one worker for the one CPU.
  std::set<std::string> before = threads();
  int64_t dropped = host.call<VaultGeneratePasswordOp>({20});
  std::set<std::string> after = threads();
  ASSERT_EQ(after.size(), before.size() + 1);
  std::string worker;
  for (const std::string& t : after)
    if (before.count(t) == 0) worker = t;
  // With no post function stored nothing is delivered; the ordinary reply
  // prints the warning (there is nothing else to wait for), the fault reply,
  // posted before send returns, prints nothing.
  for (int i = 0; i < 2000 && out.count(kWarning) == 0; ++i) usleep(5000);
  EXPECT_EQ(out.count(kWarning), 1u);
  int64_t dropped_fault = send_fault(host);
  host.attach();
  drain(host);
  EXPECT_FALSE(host.pending(dropped));
  EXPECT_FALSE(host.pending(dropped_fault));
  EXPECT_EQ(host.posts(), 1u);  // only the drain marker reached the host
  EXPECT_EQ(out.count(kWarning), 1u);

  {  // A refused reply is finalised by the core and warned about; a refused fault silently.
    int64_t refused = host.new_port();
    int64_t refused_fault = host.new_port();
    host.refuse(refused);
    host.refuse(refused_fault);
    uint64_t posts = host.posts();
    host.call<VaultGeneratePasswordOp>({20}, refused);
    send_fault(host, refused_fault);
    drain(host);
    EXPECT_EQ(host.posts(), posts + 3);  // both refusals were offered, then the marker
    EXPECT_FALSE(host.pending(refused));
    EXPECT_FALSE(host.pending(refused_fault));
    EXPECT_EQ(out.count(kWarning), 2u);
  }

  // Two UI instances; the first one ending changes nothing.
  cobalt_shutdown_fn first = host.create_shutdown_callback();
  cobalt_shutdown_fn second = host.create_shutdown_callback();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  first(nullptr);
  drain(host);

  {  // The last one ending: every reply is taken and discarded, without a warning.
    second(nullptr);
    uint64_t posts = host.posts();
    int64_t discarded = host.call<VaultGeneratePasswordOp>({20});
    int64_t discarded_error = host.call<VaultGeneratePasswordOp>({3});
    int64_t discarded_fault = send_fault(host);
    ASSERT_TRUE(wait_until_idle(worker));
    EXPECT_EQ(host.posts(), posts);
    // A restarted UI stores its function again and is served.
    host.attach();
    drain(host);
    EXPECT_EQ(host.posts(), posts + 1);
    EXPECT_FALSE(host.pending(discarded));
    EXPECT_FALSE(host.pending(discarded_error));
    EXPECT_FALSE(host.pending(discarded_fault));
    EXPECT_EQ(out.count(kWarning), 2u);
  }

  // More shutdowns than instances do not wrap the counter: delivery goes on.
  first(nullptr);
  drain(host);
  cobalt_shutdown_fn again = host.create_shutdown_callback();
  drain(host);
  again(nullptr);
  uint64_t posts = host.posts();
  host.call<VaultLockOp>({});
  ASSERT_TRUE(wait_until_idle(worker));
  host.attach();
  drain(host);
  EXPECT_EQ(host.posts(), posts + 1);
  EXPECT_EQ(out.count(kWarning), 2u);
}

}  // namespace
