#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "import/apply.h"
#include "import/plan.h"
#include "session/vault.h"
#include "support/tree.h"

using namespace mordrel::import;
using mordrel_test::TempDir;
using vault_core::keys::SecretText;
using vault_core::model::Uuid;
using vault_core::session::Config;
using vault_core::session::Vault;

namespace {

using Strings = std::vector<std::string>;
constexpr char kPassword[] = "correct horse battery staple";

std::string outcome(const PlanResult<ImportPlan>& r) { return r ? std::string("ok") : display(r.error()); }

Strings audit_lines(const std::string& dir) {
  std::ifstream in(dir + "/audit.log");
  Strings lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// One vault is created per suite (the real key-derivation cost); each test works on a copy.
class Apply : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_ = new TempDir("mordrel-vault");
    auto created = Vault::create_local(config(base_->path() + "/vault"), SecretText(kPassword));
    ASSERT_TRUE(created);
    Vault::lock(std::move(created->vault));
  }
  static void TearDownTestSuite() {
    delete base_;
    base_ = nullptr;
  }
  static Config config(std::string dir) {
    Config c;
    c.data_dir = std::move(dir);
    c.kdf_m = 65536;
    c.kdf_t = 3;
    c.kdf_p = 4;
    return c;
  }

  void SetUp() override {
    ASSERT_NE(base_, nullptr);
    dir = work.path() + "/vault";
    std::filesystem::copy(base_->path() + "/vault", dir, std::filesystem::copy_options::recursive);
    unlock();
  }
  void unlock() {
    auto v = Vault::unlock(config(dir), SecretText(kPassword));
    ASSERT_TRUE(v);
    vault.emplace(std::move(*v));
  }

  ImportPlan plan(PlanOptions o = {}) {
    auto r = plan_dir(tree.path(), o);
    EXPECT_TRUE(r) << outcome(r);
    return r ? std::move(*r) : ImportPlan{};
  }
  std::vector<AppliedRow> apply(const ImportPlan& p, std::string_view project = "proj", std::string_view env = "dev") {
    auto r = apply_plan(*vault, project, env, p);
    EXPECT_TRUE(r) << (r ? "" : vault_core::error::display(r.error()));
    return r ? std::move(*r) : std::vector<AppliedRow>{};
  }
  // The item whose overview name is label (the one with the lowest id).
  std::optional<Uuid> item(std::string_view label) const {
    for (const auto& [id, it] : vault->items()) {
      auto n = it.overview.find("name");
      if (n != it.overview.end() && n->second == label) return id;
    }
    return std::nullopt;
  }
  std::string reveal(std::string_view label, std::string_view key) const {
    auto id = item(label);
    if (!id) return "<no item>";
    auto v = vault->reveal_field(*id, key);
    return v ? std::string(v->view()) : "<no field>";
  }

  static Strings outcomes(const std::vector<AppliedRow>& rows) {
    Strings out;
    for (const auto& r : rows) out.push_back(r.label + ":" + std::string(r.outcome));
    return out;
  }

  static inline TempDir* base_ = nullptr;
  TempDir work, tree;
  std::string dir;
  std::optional<Vault> vault;
};

TEST_F(Apply, CreatedThenUnchangedThenRevised) {
  tree.file("app/.env", "DB_URL=x\nexport TOKEN='a b'\n");
  tree.file("db/password.txt", "hunter2\n");
  PlanOptions o;
  o.expand_env = true;
  const size_t audit0 = audit_lines(dir).size();

  auto rows = apply(plan(o));
  EXPECT_EQ(outcomes(rows), (Strings{"app/.env:created", "app/.env#DB_URL:created", "app/.env#TOKEN:created",
                                     "db/password.txt:created"}));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].env_name, "DB_URL");
  EXPECT_EQ(rows[2].size, 3u);
  EXPECT_EQ(rows[3].env_name, "DB_PASSWORD_TXT");
  EXPECT_EQ(vault->items().size(), 4u);
  // One sync after the last write: the audit log has one more line.
  EXPECT_EQ(audit_lines(dir).size(), audit0 + 1);

  auto id = item("app/.env#DB_URL");
  ASSERT_TRUE(id);
  const auto& ov = vault->items().at(*id).overview;
  EXPECT_EQ(ov, (vault_core::session::Overview{{"name", "app/.env#DB_URL"},
                                               {"project", "proj"},
                                               {"environment", "dev"},
                                               {"path", "app/.env"},
                                               {"env_key", "DB_URL"},
                                               {"source", "app/.env"}}));
  EXPECT_EQ(reveal("app/.env#DB_URL", "DB_URL"), "x");
  EXPECT_EQ(reveal("db/password.txt", "DB_PASSWORD_TXT"), "hunter2");
  const uint64_t version = vault->items().at(*item("db/password.txt")).version;

  // The same folder again: every secret unchanged, still one sync.
  rows = apply(plan(o));
  EXPECT_EQ(outcomes(rows), (Strings{"app/.env:unchanged", "app/.env#DB_URL:unchanged", "app/.env#TOKEN:unchanged",
                                     "db/password.txt:unchanged"}));
  EXPECT_EQ(audit_lines(dir).size(), audit0 + 2);
  EXPECT_EQ(vault->items().size(), 4u);

  // One changed file: revised in place under the same id, the rest unchanged.
  const Uuid pw_id = *item("db/password.txt");
  tree.file("db/password.txt", "correct horse\n");
  rows = apply(plan(o));
  EXPECT_EQ(outcomes(rows), (Strings{"app/.env:unchanged", "app/.env#DB_URL:unchanged", "app/.env#TOKEN:unchanged",
                                     "db/password.txt:revised"}));
  EXPECT_EQ(vault->items().size(), 4u);
  EXPECT_EQ(*item("db/password.txt"), pw_id);
  EXPECT_GT(vault->items().at(pw_id).version, version);
  EXPECT_EQ(reveal("db/password.txt", "DB_PASSWORD_TXT"), "correct horse");
  EXPECT_EQ(audit_lines(dir).size(), audit0 + 3);

  // After locking and unlocking the vault, the import is still recognised.
  vault.reset();
  unlock();
  rows = apply(plan(o));
  for (const auto& r : rows) EXPECT_EQ(r.outcome, "unchanged") << r.label;
}

TEST_F(Apply, EmptyPlanStillSyncsOnce) {
  tree.dir("nothing/here");
  ImportPlan p = plan();
  PlanPreview pv = preview(p);
  EXPECT_TRUE(pv.rows.empty());
  EXPECT_EQ(pv.empty_dirs, (Strings{"nothing/here", "nothing", "."}));
  const size_t audit0 = audit_lines(dir).size();
  auto r = apply_plan(*vault, "", "", p);  // nothing to write, so nothing checks the names
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(audit_lines(dir).size(), audit0 + 1);
}

TEST_F(Apply, EmptyProjectFailsAtTheFirstSecretWithoutSync) {
  tree.file("a", "1");
  tree.file("b", "2");
  const size_t audit0 = audit_lines(dir).size();
  auto r = apply_plan(*vault, "", "dev", plan());
  ASSERT_FALSE(r);
  EXPECT_EQ(vault_core::error::display(r.error()), "schema validation failed");
  EXPECT_TRUE(vault->items().empty());
  EXPECT_EQ(audit_lines(dir).size(), audit0);
}

TEST_F(Apply, FailureAtTheThirdSecretKeepsTheFirstTwo) {
  tree.file("a", "1");
  tree.file("b", "2");
  tree.file("c", "3");
  tree.file("d", "4");
  ImportPlan p = plan();
  p.secrets[2].path.clear();  // upsert refuses an empty path
  const size_t audit0 = audit_lines(dir).size();
  auto r = apply_plan(*vault, "proj", "dev", p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::SchemaInvalid);
  EXPECT_EQ(vault->items().size(), 2u);
  EXPECT_TRUE(item("a") && item("b"));
  EXPECT_EQ(audit_lines(dir).size(), audit0);  // no sync ran
  // They stay queued: the next sync takes them up.
  auto again = apply(plan());
  EXPECT_EQ(outcomes(again), (Strings{"a:unchanged", "b:unchanged", "c:created", "d:created"}));
  auto lines = audit_lines(dir);
  ASSERT_EQ(lines.size(), audit0 + 1);
  EXPECT_NE(lines.back().find("pushed=4"), std::string::npos) << lines.back();
}

TEST_F(Apply, AllowedCollisionsAreWrittenWithoutNames) {
  tree.file("a-b", "first");
  tree.file("a_b", "second");
  tree.file("solo", "third");
  PlanOptions o;
  o.allow_collisions = true;
  ImportPlan p = plan(o);
  ASSERT_EQ(p.collisions.size(), 1u);

  PlanPreview pv = preview(p);
  ASSERT_EQ(pv.rows.size(), 3u);
  EXPECT_FALSE(pv.rows[0].env_name);
  EXPECT_FALSE(pv.rows[1].env_name);
  EXPECT_EQ(pv.rows[2].env_name, "SOLO");
  EXPECT_EQ(pv.rows[0].size, 5u);
  EXPECT_EQ(pv.rows[0].kind, SecretKind::WholeFile);
  EXPECT_EQ(pv.collisions, p.collisions);

  auto rows = apply(p);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_FALSE(rows[0].env_name);
  EXPECT_FALSE(rows[1].env_name);
  EXPECT_EQ(reveal("a-b", "value"), "first");
  EXPECT_EQ(reveal("a_b", "value"), "second");
  EXPECT_EQ(reveal("solo", "SOLO"), "third");
  EXPECT_EQ(vault->items().at(*item("a-b")).overview.count("env_key"), 0u);
}

TEST_F(Apply, PreviewCopiesEverythingButValues) {
  tree.file("x/.env", "K=v\n");
  tree.dir("hollow");
  PlanOptions o;
  o.expand_env = true;
  ImportPlan p = plan(o);
  PlanPreview pv = preview(p);
  p = ImportPlan{};  // the preview owns its texts
  ASSERT_EQ(pv.rows.size(), 2u);
  EXPECT_EQ(pv.rows[0].label, "x/.env");
  EXPECT_EQ(pv.rows[0].env_name, "X_ENV");
  EXPECT_EQ(pv.rows[0].size, 3u);
  EXPECT_EQ(pv.rows[1].label, "x/.env#K");
  EXPECT_EQ(pv.rows[1].kind, SecretKind::DotenvKey);
  EXPECT_EQ(pv.rows[1].size, 1u);
  EXPECT_EQ(pv.empty_dirs, Strings{"hollow"});
  EXPECT_TRUE(pv.skipped_symlinks.empty());
}

}  // namespace
