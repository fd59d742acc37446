// Server syncs against a server that replays entries, lists rogue keys or
// serves bodies that do not open, and against another device's concurrent
// edits: nothing of a bad page is stored, the vault stays unlockable, and no
// queued change overwrites an edit it never saw.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "keys/keys.h"
#include "model/uuid.h"
#include "session/vault.h"
#include "support/server_fixture.h"
#include "support/vault_fixture.h"

using namespace vault_core;
using namespace vault_core::testing;
using error::VaultError;
using model::Uuid;
using session::Vault;

namespace {

class ServerSync : public ServerFixture {
 protected:
  // A device of the account that the server lists with `status` and a key of its own.
  static keys::Ed25519Secret listed_device(const AccountInfo& info, const std::string& status, std::string& id) {
    auto seed = keys::Ed25519Secret::generate();
    EXPECT_TRUE(seed);
    id = Uuid::now_v7()->to_string();
    vault_server::DeviceRecord d;
    d.device_id = id;
    d.status = status;
    const keys::PublicKey pk = seed->public_key();
    std::copy(pk.begin(), pk.end(), d.sign_public.begin());
    d.agree_public = d.sign_public;
    EXPECT_TRUE(server_->add_device(info.email, d));
    return std::move(*seed);
  }

  static vault_server::ForeignEntry entry_by(const std::string& author, const keys::Ed25519Secret& seed,
                                             const Uuid& item, std::vector<uint8_t> body) {
    vault_server::ForeignEntry e;
    e.author_device = author;
    std::copy(seed.bytes().begin(), seed.bytes().end(), e.seed.begin());
    e.item_id = item.to_string();
    e.type_id = model::item_type::kPassword;
    e.ciphertext = std::move(body);
    return e;
  }

  // The sync refuses the page and the device's head stays where it was.
  static void expect_refused_at(Vault& v, uint64_t seq) {
    auto r = v.sync();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), VaultError::Integrity);
    auto head = v.engine().store().head(v.keys().container_id);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->seq, seq);
  }

  TempDir dir_;
};

TEST_F(ServerSync, ReplayedFirstEntryIsIntegrityAndTheNewestValueStays) {
  AccountInfo info;
  auto a = sign_up(dir_.path() / "a", info);
  ASSERT_TRUE(a);
  const Uuid x = *Uuid::now_v7();
  ASSERT_TRUE(store_variable(*a, x, "X", "first"));
  ASSERT_TRUE(a->sync());
  ASSERT_TRUE(store_variable(*a, x, "X", "second"));
  ASSERT_TRUE(a->sync());
  auto b = join(dir_.path() / "b", info);
  ASSERT_TRUE(b);
  ASSERT_EQ(revealed(*b, x, "value"), "second");

  const std::string container = a->keys().container_id.to_string();
  ASSERT_TRUE(server_->replay_entry(container, 1));
  for (Vault* v : {&*a, &*b}) {
    expect_refused_at(*v, 2);
    EXPECT_EQ(revealed(*v, x, "value"), "second");
  }
  Vault::lock(std::move(*a));
  a = unlock(dir_.path() / "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(revealed(*a, x, "value"), "second");
}

// The items' versions are carried from page to page of one pull: a replay on a
// later page is refused as surely as one on the page of the entry it repeats.
TEST_F(ServerSync, ReplayOnALaterPageIsIntegrity) {
  AccountInfo info;
  auto a = sign_up(dir_.path() / "a", info);
  ASSERT_TRUE(a);
  auto b = join(dir_.path() / "b", info);
  ASSERT_TRUE(b);
  const Uuid x = *Uuid::now_v7();
  ASSERT_TRUE(store_variable(*a, x, "X", "first"));
  for (int i = 0; i < 3; ++i) put_secret(*a, "filler " + std::to_string(i), "pw");
  ASSERT_TRUE(a->sync());

  // Pages (1, 2), (3, 4) and (5): the third repeats entry 1.
  server_->set_page_size(2);
  const std::string container = a->keys().container_id.to_string();
  ASSERT_TRUE(server_->replay_entry(container, 1));
  expect_refused_at(*b, 4);
  server_->set_page_size(500);
  ASSERT_TRUE(b->rebuild());
  EXPECT_EQ(revealed(*b, x, "value"), "first");
}

TEST_F(ServerSync, UndecryptableEntryOfARevokedDeviceKeepsTheVaultUnlockable) {
  AccountInfo info;
  auto a = sign_up(dir_.path() / "a", info);
  ASSERT_TRUE(a);
  const Uuid kept = put_secret(*a, "kept", "kept-secret");
  ASSERT_TRUE(a->sync());

  std::string rogue;
  keys::Ed25519Secret seed = listed_device(info, "revoked", rogue);
  const std::string container = a->keys().container_id.to_string();
  ASSERT_TRUE(server_->inject_entry(container, entry_by(rogue, seed, *Uuid::now_v7(), bytes_of("not a sealed body"))));

  expect_refused_at(*a, 1);
  Vault::lock(std::move(*a));
  a = unlock(dir_.path() / "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(revealed(*a, kept, "password"), "kept-secret");
  EXPECT_EQ(a->items().size(), 1u);
}

TEST_F(ServerSync, APendingDevicesKeyIsNeverTrusted) {
  AccountInfo info;
  auto a = sign_up(dir_.path() / "a", info);
  ASSERT_TRUE(a);
  put_secret(*a, "kept", "kept-secret");
  ASSERT_TRUE(a->sync());
  // A body that opens: sealed by this vault for a new item, then taken off its queue.
  const Uuid y = put_secret(*a, "from pending", "pending-secret");
  auto ops = a->engine().store().outbox(a->keys().container_id);
  ASSERT_TRUE(ops);
  ASSERT_EQ(ops->size(), 1u);
  ASSERT_TRUE(a->engine().store().remove_outbox((*ops)[0].op_id));
  ASSERT_TRUE(a->rebuild());

  std::string pending;
  keys::Ed25519Secret seed = listed_device(info, "pending", pending);
  const std::string container = a->keys().container_id.to_string();
  ASSERT_TRUE(server_->inject_entry(container, entry_by(pending, seed, y, (*ops)[0].ciphertext)));

  expect_refused_at(*a, 1);
  auto trusted = a->engine().store().trusted(*Uuid::parse(pending));
  ASSERT_TRUE(trusted);
  EXPECT_FALSE(*trusted);
  EXPECT_EQ(revealed(*a, y, "password"), "<not found>");

  // Once approved, the same entry verifies and opens.
  ASSERT_TRUE(server_->set_device_status(info.email, pending, "active"));
  auto r = a->sync();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(revealed(*a, y, "password"), "pending-secret");
}

TEST_F(ServerSync, QueuedRevisionsBuiltOnARefusedOneAreConflictsAndNotSent) {
  AccountInfo info;
  auto a = sign_up(dir_.path() / "a", info);
  ASSERT_TRUE(a);
  const Uuid x = *Uuid::now_v7();
  ASSERT_TRUE(store_variable(*a, x, "X", "first"));
  ASSERT_TRUE(a->sync());
  auto b = join(dir_.path() / "b", info);
  ASSERT_TRUE(b);

  // A queues two revisions while offline; B pushes one meanwhile.
  stop_server();
  ASSERT_TRUE(store_variable(*a, x, "X", "a one"));
  ASSERT_TRUE(store_variable(*a, x, "X", "a two"));
  auto r = a->sync();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->offline);
  start_server();
  auto a_ops = a->engine().store().outbox(a->keys().container_id);
  ASSERT_TRUE(a_ops);
  ASSERT_EQ(a_ops->size(), 2u);
  ASSERT_TRUE(store_variable(*b, x, "X", "from b"));
  ASSERT_TRUE(b->sync());

  server_->clear_requests();
  r = a->sync();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->pushed, 0u);
  EXPECT_EQ(r->conflicts, 2u);
  EXPECT_EQ(count_requests("POST", "/v1/sync/push"), 1u);
  auto conflicts = a->conflicts();
  ASSERT_TRUE(conflicts);
  std::vector<Uuid> expected{(*a_ops)[0].op_id, (*a_ops)[1].op_id};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*conflicts, expected);
  EXPECT_EQ(queued(*a), 0u);
  EXPECT_EQ(revealed(*a, x, "value"), "from b");
  ASSERT_TRUE(b->sync());
  EXPECT_EQ(revealed(*b, x, "value"), "from b");
  EXPECT_EQ(server_->entries(a->keys().container_id.to_string()).size(), 2u);
}

}  // namespace
