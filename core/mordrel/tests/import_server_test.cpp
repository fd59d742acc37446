// A folder import of large files into a server vault: pushes and pages stay
// within their caps, so the items survive a lock and a second device gets them.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "import/apply.h"
#include "import/plan.h"
#include "support/server_fixture.h"
#include "support/vault_fixture.h"
#include "sync/engine.h"
#include "text/codec.h"

using namespace mordrel::import;
using namespace vault_core::testing;
using vault_core::model::Uuid;
using vault_core::session::Vault;

namespace {

class ImportServer : public ServerFixture {
 protected:
  // Requests of tens of MiB take longer than the fixture's short time-out on a busy machine.
  static vault_core::session::Config slow_config(const std::filesystem::path& dir) {
    auto c = config(dir);
    c.client_options.timeout_ms = 120000;
    return c;
  }
};

constexpr size_t kItems = 7;
constexpr size_t kItemBytes = size_t{7} << 20;
constexpr size_t kMaxReplyBytes = size_t{64} << 20;

std::string value_of(size_t i) { return std::string(kItemBytes, static_cast<char>('a' + i)); }

// Every item named file-N holds its whole value.
void expect_all_items(const Vault& v) {
  ASSERT_EQ(v.items().size(), kItems);
  for (const auto& [id, item] : v.items()) {
    auto name = item.overview.at("name");
    const size_t i = static_cast<size_t>(name.back() - '0');
    // A whole file is stored under the variable name its path gives.
    EXPECT_TRUE(revealed(v, id, "FILE_" + std::to_string(i)) == value_of(i)) << name;
  }
}

TEST_F(ImportServer, SevenLargeFilesStayWithinTheCapsAndReachASecondDevice) {
  TempDir dir;
  const auto tree = dir.path() / "tree";
  std::filesystem::create_directories(tree);
  for (size_t i = 0; i < kItems; ++i) write_bytes(tree / ("file-" + std::to_string(i)), bytes_of(value_of(i)));

  const std::string email = fresh_email();
  auto created = Vault::create_account(slow_config(dir.path() / "a"), email, vault_core::keys::SecretText(kPassword));
  ASSERT_TRUE(created) << created.error();
  const std::string kit(created->kit.printable().view());
  std::optional<Vault> a(std::move(created->vault));
  auto plan = plan_dir(tree.string(), PlanOptions{});
  ASSERT_TRUE(plan) << display(plan.error());
  ASSERT_EQ(plan->secrets.size(), kItems);
  auto rows = apply_plan(*a, "big", "prod", *plan);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(queued(*a), 0u);

  Vault::lock(std::move(*a));
  auto again = Vault::unlock(slow_config(dir.path() / "a"), vault_core::keys::SecretText(kPassword));
  ASSERT_TRUE(again) << again.error();
  expect_all_items(*again);

  auto b = Vault::join_with_kit(slow_config(dir.path() / "b"), email, vault_core::keys::SecretText(kPassword), kit,
                                code_for(email));
  ASSERT_TRUE(b) << b.error();
  expect_all_items(*b);

  size_t pushes = 0, pages = 0;
  for (const auto& r : server_->requests()) {
    EXPECT_LE(r.reply_bytes, kMaxReplyBytes) << r.path;
    if (r.path == "/v1/sync/changes") {
      ++pages;
      EXPECT_LE(r.reply_bytes, vault_server::VaultServer::kMaxPageBytes + 4096);
    }
    if (r.path != "/v1/sync/push") continue;
    ++pushes;
    auto body = nlohmann::json::parse(r.body);
    size_t op_bytes = 0;
    for (const auto& op : body.at("ops")) {
      auto ct = vault_core::text::base64_decode(op.at("ciphertext").get<std::string>());
      ASSERT_TRUE(ct);
      op_bytes += ct->size();
    }
    EXPECT_LE(op_bytes, vault_core::sync::kMaxPushBodyBytes);
  }
  EXPECT_GE(pushes, 4u);
  EXPECT_GE(pages, 3u);
}

}  // namespace
