// The sync engine against a real store file: trusting the device key, signing
// and queueing changes, the local sequencer's decisions and entries, and the
// all-or-nothing local commit.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "keys/keys.h"
#include "model/uuid.h"
#include "store/store.h"
#include "support/vault_fixture.h"
#include "sync/engine.h"
#include "sync/log.h"

using namespace vault_core;
using error::VaultError;
using model::Uuid;
using store::LocalStore;
using sync::LocalDecision;
using sync::PushOp;
using sync::SyncEngine;
using vault_core::testing::Raw;
using vault_core::testing::TempDir;

namespace {

Uuid new_id() { return *Uuid::now_v7(); }

std::vector<uint8_t> body(uint8_t fill, size_t n = 40) { return std::vector<uint8_t>(n, fill); }

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_ = *keys::Ed25519Secret::generate();
    device_ = new_id();
    container_ = new_id();
    engine_.emplace(open_engine(seed_.clone()));
  }

  SyncEngine open_engine(keys::Ed25519Secret seed) {
    auto store = LocalStore::open(dir_.file("vault.db"));
    EXPECT_TRUE(store);
    auto engine = SyncEngine::open(std::move(store).value(), std::move(seed), device_);
    EXPECT_TRUE(engine);
    return std::move(engine).value();
  }

  LocalStore& store() { return engine_->store(); }
  std::vector<PushOp> outbox() { return *store().outbox(container_); }
  Raw raw() { return Raw(dir_.file("vault.db")); }

  TempDir dir_;
  keys::Ed25519Secret seed_;
  Uuid device_, container_;
  std::optional<SyncEngine> engine_;
};

TEST_F(EngineTest, OpenTrustsTheDeviceKeyInOneRow) {
  // A second open of the same file with the same seed rewrites the row, never adds one.
  SyncEngine again = open_engine(seed_.clone());
  auto trusted = again.store().trusted(device_);
  ASSERT_TRUE(trusted);
  ASSERT_TRUE(trusted->has_value());
  EXPECT_EQ(**trusted, seed_.public_key());
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM trusted_device"), 1);

  // A changed seed replaces the device's key.
  auto other = *keys::Ed25519Secret::generate();
  SyncEngine replaced = open_engine(other.clone());
  EXPECT_EQ(**replaced.store().trusted(device_), other.public_key());
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM trusted_device"), 1);
}

TEST_F(EngineTest, EnqueueCountsQueuedOpsForTheBaseAndSigns) {
  const Uuid item = new_id();
  auto first = engine_->enqueue(container_, item, 17, body(1));
  auto second = engine_->enqueue(container_, item, 17, body(2, 7));
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_LT(*first, *second);  // time-ordered, in creation order

  auto ops = outbox();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].op_id, *first);
  EXPECT_EQ(ops[1].op_id, *second);
  EXPECT_EQ(ops[0].base_version, 0u);
  EXPECT_EQ(ops[1].base_version, 1u);
  for (const PushOp& op : ops) {
    EXPECT_EQ(op.kind, "item_version");
    EXPECT_EQ(op.item_id, item);
    EXPECT_EQ(op.type_id, 17);
  }
  EXPECT_EQ(ops[1].ciphertext, body(2, 7));

  // The signature covers the rebuilt header and the body under the device key.
  const keys::PublicKey pk = seed_.public_key();
  for (const PushOp& op : ops) {
    auto header =
        sync::canonical_json(sync::item_header_fields(op.base_version, op.item_id, op.ciphertext.size(), op.type_id));
    ASSERT_TRUE(header);
    auto msg = sync::log_signature_message(container_, op.op_id, op.kind, op.base_version, *header, op.ciphertext);
    ASSERT_TRUE(msg);
    EXPECT_TRUE(crypto::verify(pk, *msg, op.sig));
    // Any other base or container gives another message.
    auto other_base =
        sync::log_signature_message(container_, op.op_id, op.kind, op.base_version + 1, *header, op.ciphertext);
    EXPECT_FALSE(crypto::verify(pk, *other_base, op.sig));
    auto other_container =
        sync::log_signature_message(item, op.op_id, op.kind, op.base_version, *header, op.ciphertext);
    EXPECT_FALSE(crypto::verify(pk, *other_container, op.sig));
  }
}

struct SequenceCase {
  const char* name;
  std::vector<uint64_t> bases;  // of one new item, in queue order
  std::vector<LocalDecision::Kind> decisions;
  uint64_t head_seq;
};

class SequenceLocalTest : public EngineTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(SequenceLocalTest, DecidesAndChainsEntries) {
  const SequenceCase& c = GetParam();
  const Uuid item = new_id();
  uint8_t fill = 1;
  for (uint64_t base : c.bases) ASSERT_TRUE(engine_->enqueue_with_base(container_, item, 1, base, body(fill++)));
  auto ops = outbox();

  auto decisions = sync::sequence_local(store(), seed_, device_, container_, ops);
  ASSERT_TRUE(decisions) << decisions.error();
  ASSERT_EQ(decisions->size(), c.decisions.size());
  for (size_t i = 0; i < c.decisions.size(); ++i) {
    EXPECT_EQ((*decisions)[i].kind, c.decisions[i]) << i;
    EXPECT_EQ((*decisions)[i].op_id, ops[i].op_id) << i;
  }

  auto head = store().head(container_);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->seq, c.head_seq);
  Raw r = raw();
  EXPECT_EQ(r.scalar("SELECT COUNT(*) FROM record"), static_cast<int64_t>(c.head_seq));

  // The committed ops became consecutive entries chained from the empty head.
  sync::Hash32 prev{};
  uint64_t seq = 0;
  std::vector<std::string> committed;
  for (size_t i = 0; i < ops.size(); ++i)
    if (c.decisions[i] == LocalDecision::Committed) committed.push_back(ops[i].op_id.to_string());
  auto record_ids = r.texts("SELECT record_id FROM record ORDER BY seq");
  EXPECT_EQ(record_ids, committed);
  auto prevs = r.column("SELECT prev_hash FROM record ORDER BY seq");
  auto hashes = r.column("SELECT entry_hash FROM record ORDER BY seq");
  auto seqs = r.texts("SELECT CAST(seq AS TEXT) FROM record ORDER BY seq");
  auto headers = r.column("SELECT header FROM record ORDER BY seq");
  auto bodies = r.column("SELECT ciphertext FROM record ORDER BY seq");
  auto sigs = r.column("SELECT sig FROM record ORDER BY seq");
  auto authors = r.texts("SELECT author_device FROM record ORDER BY seq");
  ASSERT_EQ(prevs.size(), hashes.size());
  for (size_t i = 0; i < prevs.size(); ++i) {
    EXPECT_EQ(seqs[i], std::to_string(++seq));
    EXPECT_EQ(authors[i], device_.to_string());
    EXPECT_EQ(prevs[i], std::vector<uint8_t>(prev.begin(), prev.end())) << i;
    ASSERT_EQ(sigs[i].size(), 64u);
    sync::Sig64 sig;
    std::copy(sigs[i].begin(), sigs[i].end(), sig.begin());
    sync::Hash32 expected = sync::change_entry_hash(prev, headers[i], bodies[i], sig);
    EXPECT_EQ(hashes[i], std::vector<uint8_t>(expected.begin(), expected.end())) << i;
    prev = expected;
  }
  EXPECT_EQ(head->hash, prev);
}

using K = LocalDecision::Kind;
INSTANTIATE_TEST_SUITE_P(
    Cases, SequenceLocalTest,
    ::testing::Values(SequenceCase{"Bases0And1", {0, 1}, {K::Committed, K::Committed}, 2},
                      SequenceCase{"Bases0And0", {0, 0}, {K::Committed, K::Conflict}, 1},
                      SequenceCase{"Bases0And2And1", {0, 2, 1}, {K::Committed, K::Conflict, K::Committed}, 2},
                      SequenceCase{"OnlyConflicts", {1, 3}, {K::Conflict, K::Conflict}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, SequencerCountsAppliedRecordsNotQueuedOps) {
  const Uuid item = new_id();
  ASSERT_TRUE(engine_->enqueue(container_, item, 1, body(1)));
  auto report = engine_->commit_local(device_);
  ASSERT_TRUE(report);
  // base 1 follows the applied record; a stale base 0 is a conflict.
  ASSERT_TRUE(engine_->enqueue_with_base(container_, item, 1, 0, body(2)));
  ASSERT_TRUE(engine_->enqueue_with_base(container_, item, 1, 1, body(3)));
  auto decisions = sync::sequence_local(store(), seed_, device_, container_, outbox());
  ASSERT_TRUE(decisions);
  ASSERT_EQ(decisions->size(), 2u);
  EXPECT_EQ((*decisions)[0].kind, K::Conflict);
  EXPECT_EQ((*decisions)[1].kind, K::Committed);
  EXPECT_EQ(store().head(container_)->seq, 2u);
}

TEST_F(EngineTest, BadSignatureFailsTheWholeBatchAndWritesNothing) {
  const Uuid item = new_id();
  ASSERT_TRUE(engine_->enqueue(container_, item, 1, body(1)));
  ASSERT_TRUE(engine_->enqueue(container_, item, 1, body(2)));

  struct Tamper {
    const char* name;
    std::function<void(std::vector<PushOp>&)> apply;
  };
  const Tamper tampers[] = {
      {"flipped signature bit", [](std::vector<PushOp>& ops) { ops[1].sig[10] ^= 0x01; }},
      {"changed body", [](std::vector<PushOp>& ops) { ops[1].ciphertext.push_back(0); }},
      {"changed type", [](std::vector<PushOp>& ops) { ops[1].type_id = 2; }},
      {"signed by another key",
       [this](std::vector<PushOp>& ops) {
         auto other = *keys::Ed25519Secret::generate();
         const PushOp& op = ops[0];
         auto header = *sync::canonical_json(sync::item_header_fields(0, op.item_id, op.ciphertext.size(), op.type_id));
         ops[0].sig = *sync::sign_log(other, container_, op.op_id, op.kind, 0, header, op.ciphertext);
       }},
  };
  for (const Tamper& t : tampers) {
    auto ops = outbox();
    t.apply(ops);
    auto decisions = sync::sequence_local(store(), seed_, device_, container_, ops);
    ASSERT_FALSE(decisions) << t.name;
    EXPECT_EQ(decisions.error(), VaultError::Integrity) << t.name;
    EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM record"), 0) << t.name;
    EXPECT_EQ(store().head(container_)->seq, 0u) << t.name;
  }
}

TEST_F(EngineTest, CommitLocalRemovesOpsAndRecordsConflicts) {
  const Uuid a = new_id(), b = new_id();
  ASSERT_TRUE(engine_->enqueue(container_, a, 1, body(1)));
  auto conflicting = engine_->enqueue_with_base(container_, a, 1, 0, body(2));
  ASSERT_TRUE(engine_->enqueue(container_, b, 3, body(3)));
  ASSERT_TRUE(conflicting);

  auto report = engine_->commit_local(device_);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->pushed, 2u);
  EXPECT_EQ(report->conflicts, 1u);
  EXPECT_EQ(report->pulled, 0u);
  EXPECT_FALSE(report->offline);
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(*store().conflicts(), std::vector<Uuid>{*conflicting});
  EXPECT_EQ(*store().applied_base(container_, a), 1u);
  EXPECT_EQ(*store().applied_base(container_, b), 1u);

  // A batch of only conflicts leaves the head, still empties the queue and records each.
  const sync::Head before = *store().head(container_);
  ASSERT_TRUE(engine_->enqueue_with_base(container_, a, 1, 0, body(4)));
  ASSERT_TRUE(engine_->enqueue_with_base(container_, b, 3, 7, body(5)));
  report = engine_->commit_local(device_);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->pushed, 0u);
  EXPECT_EQ(report->conflicts, 2u);
  EXPECT_TRUE(outbox().empty());
  const sync::Head after = *store().head(container_);
  EXPECT_EQ(after.seq, before.seq);
  EXPECT_EQ(after.hash, before.hash);
  EXPECT_EQ(store().conflicts()->size(), 3u);

  // Nothing queued: nothing to do.
  report = engine_->commit_local(device_);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->pushed + report->conflicts, 0u);
}

TEST_F(EngineTest, CommitLocalIsAllOrNothing) {
  const Uuid item = new_id();
  auto first = engine_->enqueue(container_, item, 1, body(1));
  auto second = engine_->enqueue(container_, item, 1, body(2));
  auto third = engine_->enqueue_with_base(container_, item, 1, 0, body(3));
  ASSERT_TRUE(first && second && third);

  // Real SQLite triggers make one later write of the batch fail: the removal of
  // the second op, or the conflict record of the third.
  const std::string triggers[] = {
      "CREATE TRIGGER fail BEFORE DELETE ON outbox WHEN old.op_id = '" + second->to_string() +
          "' BEGIN SELECT RAISE(ABORT, 'refused'); END",
      "CREATE TRIGGER fail BEFORE INSERT ON conflict BEGIN SELECT RAISE(ABORT, 'refused'); END",
  };
  for (const std::string& trigger : triggers) {
    raw().exec(trigger);
    auto report = engine_->commit_local(device_);
    ASSERT_FALSE(report) << trigger;
    EXPECT_EQ(report.error(), VaultError::Temporary);

    auto ops = outbox();
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].op_id, *first);
    EXPECT_EQ(ops[2].op_id, *third);
    Raw r = raw();
    EXPECT_EQ(r.scalar("SELECT COUNT(*) FROM record"), 0);
    EXPECT_EQ(r.scalar("SELECT COUNT(*) FROM container"), 0);
    EXPECT_EQ(r.scalar("SELECT COUNT(*) FROM conflict"), 0);
    r.exec("DROP TRIGGER fail");
  }

  // The same queue goes through once nothing refuses.
  auto report = engine_->commit_local(device_);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->pushed, 2u);
  EXPECT_EQ(report->conflicts, 1u);
  EXPECT_EQ(store().head(container_)->seq, 2u);
}

TEST_F(EngineTest, DamagedOutboxRowFailsCommitWithoutWriting) {
  const Uuid item = new_id();
  ASSERT_TRUE(engine_->enqueue(container_, item, 1, body(1)));
  ASSERT_TRUE(engine_->enqueue(container_, item, 1, body(2)));
  struct Damage {
    const char* sql;
    VaultError expected;
  };
  const Damage damages[] = {
      {"UPDATE outbox SET sig = x'00' WHERE position = 2", VaultError::Integrity},
      {"UPDATE outbox SET item_id = 'not-a-uuid' WHERE position = 2", VaultError::Integrity},
      {"UPDATE outbox SET base_version = -1 WHERE position = 2", VaultError::Integrity},
      {"UPDATE outbox SET type_id = 70000 WHERE position = 2", VaultError::Integrity},
      {"UPDATE outbox SET ciphertext = 'text' WHERE position = 2", VaultError::Temporary},
      // Rows whose signed parts were changed.
      {"UPDATE outbox SET ciphertext = x'0102' WHERE position = 2", VaultError::Integrity},
      {"UPDATE outbox SET kind = 'item_delete' WHERE position = 1", VaultError::Integrity},
  };
  Raw r = raw();
  r.exec("CREATE TABLE saved AS SELECT * FROM outbox");
  for (const Damage& d : damages) {
    r.exec("DELETE FROM outbox; INSERT INTO outbox SELECT * FROM saved");
    r.exec(d.sql);
    auto report = engine_->commit_local(device_);
    ASSERT_FALSE(report) << d.sql;
    EXPECT_EQ(report.error(), d.expected) << d.sql;
    EXPECT_EQ(r.scalar("SELECT COUNT(*) FROM outbox"), 2) << d.sql;
    EXPECT_EQ(r.scalar("SELECT COUNT(*) FROM record"), 0) << d.sql;
  }
}

}  // namespace
