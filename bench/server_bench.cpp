// Server-mode syncs against the loopback test server, at the real creation
// cost: a fresh device pulling, verifying and applying a long change log, and
// one sync that pushes a full outbox and pulls it back. Each log is built once
// per run; the folders are removed at exit.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "api/totp.h"
#include "bench_items.h"
#include "keys/secure.h"
#include "model/item_type.h"
#include "model/uuid.h"
#include "session/vault.h"
#include "store/store.h"
#include "sys/cpus.h"
#include "vault_server.h"

using namespace vault_core;

namespace {

using namespace vault_core::bench;

namespace fs = std::filesystem;

constexpr char kPassword[] = "correct horse battery staple";
constexpr size_t kBatch = 1000;

// The test server and the bench's folders, for the whole run.
class World {
 public:
  static World& get() {
    static World w;
    return w;
  }
  bool ok() const { return ok_; }
  vault_server::VaultServer& server() { return *server_; }
  fs::path dir(const std::string& name) const { return root_ / name; }

  session::Config config(const fs::path& dir) const {
    session::Config c;  // the default cost is the real one
    c.server = server_->base_url();
    c.data_dir = dir.string();
    return c;
  }

  std::string code(const std::string& email) const {
    auto a = server_->account(email);
    if (!a) return "000000";
    auto c = api::totp_code(a->totp_secret, server_->now());
    return c ? *c : "000000";
  }

  ~World() {
    server_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 private:
  World() {
    root_ = fs::temp_directory_path() / ("qv_server_bench_" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(root_, ec);
    fs::create_directories(root_, ec);
    // No request log: a run pushes tens of thousands of entries.
    server_ = std::make_unique<vault_server::VaultServer>(vault_server::Options{0, "", "", false});
    ok_ = !ec && server_->start();
  }

  fs::path root_;
  std::unique_ptr<vault_server::VaultServer> server_;
  bool ok_ = false;
};

struct Account {
  std::string email;
  std::string kit;
};

std::optional<session::Vault> sign_up(const fs::path& dir, Account& out, const std::string& email) {
  World& w = World::get();
  auto created = session::Vault::create_account(w.config(dir), email, keys::SecretText(kPassword));
  if (!created) return std::nullopt;
  out.email = email;
  out.kit = std::string(created->kit.printable().view());
  return std::move(created->vault);
}

std::optional<session::Vault> join(const fs::path& dir, const Account& a) {
  World& w = World::get();
  auto r = session::Vault::join_with_kit(w.config(dir), a.email, keys::SecretText(kPassword), a.kit, w.code(a.email));
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::optional<session::Vault> unlock_joined(const fs::path& dir, const Account& a) {
  World& w = World::get();
  auto r = session::Vault::unlock_with_code(w.config(dir), keys::SecretText(kPassword), w.code(a.email));
  if (!r) return std::nullopt;
  return std::move(*r);
}

// The log of a fresh device's first pull: `n` items written by the first
// device, and a second device's folder as it stood right after joining, when
// the log was still empty.
struct PullFixture {
  Account account;
  fs::path empty_device;
  size_t entries = 0;
};

const PullFixture* pull_fixture(size_t n) {
  static std::map<size_t, std::unique_ptr<PullFixture>> built;
  if (auto it = built.find(n); it != built.end()) return it->second.get();
  World& w = World::get();
  if (!w.ok()) return nullptr;
  auto f = std::make_unique<PullFixture>();
  const std::string tag = "pull-" + std::to_string(n);
  auto writer = sign_up(w.dir(tag + "-writer"), f->account, tag + "@bench.example");
  if (!writer) return nullptr;
  f->empty_device = w.dir(tag + "-empty-device");
  {
    auto joined = join(f->empty_device, f->account);
    if (!joined) return nullptr;
  }
  for (size_t done = 0; done < n;) {
    auto tx = writer->engine().store().begin();
    if (!tx) return nullptr;
    const size_t end = std::min(n, done + kBatch);
    for (; done < end; ++done) {
      if (!writer->put_item(password_draft(done))) return nullptr;
    }
    if (!tx->commit()) return nullptr;
    auto r = writer->sync();
    if (!r || r->offline || r->conflicts != 0) return nullptr;
  }
  f->entries = n;
  return (built[n] = std::move(f)).get();
}

// A fresh device pulls, verifies and applies n entries (500 to a page) and
// rebuilds its item cache: one Vault::sync of a device that has joined but
// holds none of the log yet. Target: under 4 s for 10,000. The second
// argument is the number of threads checking signatures (0: the CPU count),
// so one run compares the parallel check with a single thread.
void BM_PullApply(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  // Threads checking the signatures: 0 is the default, the available CPUs.
  const auto threads = static_cast<size_t>(state.range(1));
  const PullFixture* f = pull_fixture(n);
  if (f == nullptr) {
    state.SkipWithError("could not build the change log");
    return;
  }
  const fs::path work = World::get().dir("pull-work");
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<session::Vault> v;
    if (copy_folder(f->empty_device, work)) v = unlock_joined(work, f->account);
    if (!v || !v->items().empty()) {
      state.SkipWithError("could not open the fresh device");
      break;
    }
    v->engine().set_signature_threads(threads);
    state.ResumeTiming();

    auto report = v->sync();

    state.PauseTiming();
    if (!report || report->pulled != n || v->items().size() != n) {
      state.SkipWithError("pull failed");
      break;
    }
    v.reset();
    state.ResumeTiming();
  }
  state.counters["entries"] = static_cast<double>(n);
  state.counters["cpus"] = static_cast<double>(sys::available_cpus());
  std::error_code ec;
  fs::remove_all(work, ec);
}
BENCHMARK(BM_PullApply)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

// A vault of n applied variables, kept open for the whole run.
struct PushFixture {
  std::optional<session::Vault> vault;
  Revisions targets;
  uint64_t revision = 0;
};

PushFixture* push_fixture(size_t n) {
  static std::map<size_t, std::unique_ptr<PushFixture>> built;
  if (auto it = built.find(n); it != built.end()) return it->second.get();
  World& w = World::get();
  if (!w.ok()) return nullptr;
  auto f = std::make_unique<PushFixture>();
  Account account;
  const std::string tag = "push-" + std::to_string(n);
  f->vault = sign_up(w.dir(tag), account, tag + "@bench.example");
  if (!f->vault) return nullptr;
  session::Vault& v = *f->vault;
  auto tx = v.engine().store().begin();
  if (!tx) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    auto id = model::Uuid::now_v7();
    if (!id || !v.store_item(*id, variable_overview(i), variable_secret(i, 0))) return nullptr;
    f->targets.emplace_back(*id, variable_overview(i));
  }
  if (!tx->commit()) return nullptr;
  auto r = v.sync();
  if (!r || r->pushed != n || r->pulled != n) return nullptr;
  return (built[n] = std::move(f)).get();
}

// One Vault::sync that pushes n queued revisions (one for each of the vault's
// n applied items) in one request and pulls the n new entries back, apply
// and rebuild included.
void BM_Push(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  PushFixture* f = push_fixture(n);
  if (f == nullptr) {
    state.SkipWithError("could not build the vault");
    return;
  }
  session::Vault* v = &*f->vault;
  const auto& targets = f->targets;
  for (auto _ : state) {
    state.PauseTiming();
    const uint64_t revision = ++f->revision;
    if (!queue_revisions(*v, targets, revision)) {
      state.SkipWithError("could not queue the revisions");
      break;
    }
    state.ResumeTiming();

    auto report = v->sync();

    state.PauseTiming();
    if (!report || report->pushed != n || report->pulled != n || report->conflicts != 0 || v->items().size() != n) {
      state.SkipWithError("sync failed");
      break;
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Push)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
