// J9's server interruptions, against the test vault server on 127.0.0.1:8082
// inside this process: a stopped server makes Sync say "offline" and nothing
// is lost (the server keeps its accounts, and the sync after the restart
// sends what was saved meanwhile); a forged change-log page is an "integrity
// failure" and nothing of it shows, also after a lock and an unlock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e/driver.h"
#include "lock_support.h"
#include "server_support.h"
#include "themes.h"

namespace {

using namespace std::chrono_literals;
using e2e_server::kPassword;
using e2e_server::lists;

std::string container_of(const vault_server::VaultServer& server, const std::string& email) {
  auto account = server.account(email);
  return account && !account->containers.empty() ? account->containers[0] : std::string();
}

// The server, and a fresh app signed in to an account of its own, at home.
class J9ServerFaults : public testing::TestWithParam<e2e_theme::Theme> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server);
    ASSERT_TRUE(app.ready()) << app.read_stderr();
    kit = e2e_server::create_account(app, email);
    ASSERT_FALSE(kit.empty()) << app.read_stderr();
    ASSERT_TRUE(e2e_server::confirm_key(app, kit)) << app.read_stderr();
  }

  e2e::Journey j;
  std::unique_ptr<vault_server::VaultServer> server = e2e_server::start_server();
  e2e::App app{j, [] {
                 e2e::AppOptions options;
                 options.dark = GetParam().dark;
                 return options;
               }()};
  const std::string email = "j9@example.test";
  std::string kit;
};

TEST_P(J9ServerFaults, StoppedServerIsOfflineThenSyncs) {
  ASSERT_TRUE(e2e_server::save_item(app, "Before the outage", "kept-1"));
  ASSERT_EQ(e2e_server::sync(app), "");
  const std::string container = container_of(*server, email);
  ASSERT_FALSE(container.empty());
  EXPECT_EQ(server->entries(container).size(), 1u);
  j.shot("synced");

  // The listener goes; what is saved meanwhile stays listed, and Sync says so.
  server->stop();
  ASSERT_TRUE(e2e_server::save_item(app, "Saved offline", "kept-2"));
  EXPECT_EQ(e2e_server::sync(app), "offline");
  EXPECT_FALSE(app.try_find("home.info")) << "an unreachable server was reported as synced";
  EXPECT_TRUE(lists(app, "Before the outage"));
  EXPECT_TRUE(lists(app, "Saved offline"));
  j.shot("offline");

  // The same port again, the accounts kept: the sync goes through and sends
  // what was saved while it was away.
  ASSERT_TRUE(server->start());
  EXPECT_EQ(e2e_server::sync(app), "");
  EXPECT_FALSE(app.try_find("home.error"));
  EXPECT_EQ(server->entries(container).size(), 2u);
  EXPECT_TRUE(lists(app, "Saved offline"));
  j.shot("restarted");

  ASSERT_TRUE(app.close());
  EXPECT_EQ(app.wait_exit(20s), 0) << app.read_stderr();
}

TEST_P(J9ServerFaults, ForgedPageShowsNothing) {
  ASSERT_TRUE(e2e_server::save_item(app, "Own item", "own-1"));
  ASSERT_EQ(e2e_server::sync(app), "");
  j.shot("synced");

  // A second device of the account, in this process, writes two real items;
  // the server then serves the second with a forged signature, in the same
  // page as the first.
  auto other = e2e_server::CoreDevice::join(*server, j.fresh_dir("other-device"), email, kPassword, kit);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->put_password("Other one", "o-1"));
  ASSERT_TRUE(other->put_password("Other two", "o-2"));
  ASSERT_TRUE(other->sync());
  const std::string container = container_of(*server, email);
  auto entries = server->entries(container);
  ASSERT_EQ(entries.size(), 3u);
  ASSERT_TRUE(server->forge_signature(container, entries.back().seq));

  EXPECT_EQ(e2e_server::sync(app), "integrity failure");
  EXPECT_TRUE(lists(app, "Own item"));
  EXPECT_FALSE(lists(app, "Other one")) << "an entry of the forged page was applied";
  EXPECT_FALSE(lists(app, "Other two")) << "the forged entry was applied";
  j.shot("integrity-failure");

  // Nothing of it was stored: after a lock and an unlock the vault opens with
  // its own item only.
  ASSERT_TRUE(e2e_lock::lock(app));
  ASSERT_TRUE(app.type_into("unlock.password", kPassword));
  app.key(XK_Return);
  ASSERT_TRUE(app.find("page.home", 30s)) << app.read_stderr();
  EXPECT_TRUE(e2e::wait_until([&] { return lists(app, "Own item"); }, 10s));
  EXPECT_EQ(e2e_server::item_titles(app).size(), 1u);
  j.shot("reopened");

  ASSERT_TRUE(app.close());
  EXPECT_EQ(app.wait_exit(20s), 0) << app.read_stderr();
}

INSTANTIATE_TEST_SUITE_P(Themes, J9ServerFaults, e2e_theme::both(), e2e_theme::name);

}  // namespace
