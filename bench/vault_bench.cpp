// Local vaults end to end: a whole unlock (derive, open, rebuild), one put_item
// into a large vault, and one local sync of a full outbox. The vaults are real
// files on disk at the real creation cost; each fixture is built once per run
// and removed at exit.
//
// Two environment variables serve memory measurements:
//   QV_BENCH_FIXTURE_DIR   build the fixtures in this folder and keep them, so a
//                          later run finds them ready and builds nothing;
//   QV_BENCH_FIXTURE_ONLY  build the fixtures and skip every measurement.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bench_items.h"
#include "keys/secure.h"
#include "session/vault.h"
#include "vault_fixture.h"

using namespace vault_core;

namespace {

using namespace vault_core::bench;

namespace fs = std::filesystem;

constexpr char kPassword[] = "correct horse battery staple";
constexpr size_t kMaxDrafts = 100000;

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

session::Config config_for(const fs::path& dir) {
  session::Config c;  // the default cost is the real one
  c.data_dir = dir.string();
  return c;
}

error::Result<session::Vault> unlock(const fs::path& dir) {
  return session::Vault::unlock(config_for(dir), keys::SecretText(kPassword));
}

std::string failure(const char* what, error::VaultError e) {
  return std::string(what) + " (VaultError " + std::to_string(static_cast<int>(e)) + ")";
}

// Copies a fixture to `work` and unlocks the copy.
std::optional<session::Vault> open_copy(const fs::path& fixture, const fs::path& work) {
  if (!copy_folder(fixture, work)) return std::nullopt;
  auto r = unlock(work);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// The benchmark folders: a fresh one on disk, removed at exit, or the kept
// folder named by QV_BENCH_FIXTURE_DIR.
class Folders {
 public:
  static Folders& get() {
    static Folders f;
    return f;
  }

  Folders(const Folders&) = delete;
  Folders& operator=(const Folders&) = delete;
  ~Folders() {
    std::error_code ec;
    if (keep_) {
      for (const auto& w : work_) fs::remove_all(w, ec);
    } else if (!root_.empty()) {
      fs::remove_all(root_, ec);
    }
  }

  // The named fixture, built on first use; nullptr when it cannot be built.
  const fs::path* fixture(const std::string& name, size_t items, ItemWriter write) {
    if (auto it = built_.find(name); it != built_.end()) return &it->second;
    if (root_.empty()) return nullptr;
    const fs::path dir = root_ / name;
    const fs::path marker = root_ / (name + ".complete");
    std::error_code ec;
    if (!(keep_ && fs::exists(marker, ec))) {
      fs::remove(marker, ec);
      if (!build_local_vault(dir, items, kPassword, write)) return nullptr;
      std::ofstream(marker).put('\n');
    }
    return &built_.emplace(name, dir).first->second;
  }

  // A scratch folder for a copy that a benchmark modifies.
  fs::path work(const std::string& name) {
    fs::path p = root_ / ("work-" + name);
    work_.push_back(p);
    return p;
  }

 private:
  Folders() {
    std::error_code ec;
    if (const char* kept = env("QV_BENCH_FIXTURE_DIR")) {
      keep_ = true;
      root_ = kept;
    } else {
      // /tmp may be tmpfs; the benchmarks must see real disk writes.
      root_ = disk_scratch_base() / ("qv-vault-bench-" + std::to_string(::getpid()));
    }
    fs::create_directories(root_, ec);
    if (ec || on_tmpfs(root_)) root_.clear();
  }

  fs::path root_;
  bool keep_ = false;
  std::map<std::string, fs::path> built_;
  std::vector<fs::path> work_;
};

// Builds the fixture, or reports why the benchmark does not run.
const fs::path* fixture_or_skip(benchmark::State& state, const std::string& name, size_t items, ItemWriter write) {
  const fs::path* dir = Folders::get().fixture(name, items, write);
  if (dir == nullptr) {
    state.SkipWithError("could not build the fixture vault on disk");
    return nullptr;
  }
  if (env("QV_BENCH_FIXTURE_ONLY") != nullptr) {
    state.SkipWithError("fixture only");
    return nullptr;
  }
  return dir;
}

// A whole unlock of a local vault whose items are all in the change log.
void BM_UnlockLocal(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const fs::path* dir = fixture_or_skip(state, "passwords-" + std::to_string(n), n, write_password);
  if (dir == nullptr) return;
  for (auto _ : state) {
    auto v = unlock(*dir);
    if (!v || v->items().size() != n) {
      state.SkipWithError(v ? "unlock listed the wrong items" : failure("unlock failed", v.error()).c_str());
      break;
    }
    state.PauseTiming();
    { auto released = std::move(*v); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_UnlockLocal)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One put_item (seal, sign, one autocommit insert) into a vault of n applied items.
void BM_PutItem(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const fs::path* dir = fixture_or_skip(state, "passwords-" + std::to_string(n), n, write_password);
  if (dir == nullptr) return;
  const fs::path work = Folders::get().work("put-item");
  std::optional<session::Vault> v = open_copy(*dir, work);
  if (!v) {
    state.SkipWithError("could not open a copy of the fixture");
    return;
  }
  std::vector<session::ItemDraft> drafts;
  const size_t count = std::min(static_cast<size_t>(state.max_iterations), kMaxDrafts);
  drafts.reserve(count);
  for (size_t i = 0; i < count; ++i) drafts.push_back(password_draft(n + i));

  size_t k = 0;
  for (auto _ : state) {
    if (!v->put_item(drafts[k++ % drafts.size()])) {
      state.SkipWithError("put_item failed");
      break;
    }
  }
  state.counters["items_after"] = static_cast<double>(v->items().size());
  v.reset();
  std::error_code ec;
  fs::remove_all(work, ec);
}
BENCHMARK(BM_PutItem)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One Vault::sync in local mode (sequencing, its transaction, the audit line and
// the rebuild) of n queued revisions, one for each of the vault's n applied items.
void BM_SyncLocal(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const fs::path* dir = fixture_or_skip(state, "variables-" + std::to_string(n), n, write_variable);
  if (dir == nullptr) return;
  const fs::path work = Folders::get().work("sync-local");
  uint64_t revision = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<session::Vault> v = open_copy(*dir, work);
    if (!v || v->items().size() != n) {
      state.SkipWithError("could not open a copy of the fixture");
      break;
    }
    Revisions targets;
    for (const auto& [id, item] : v->items()) targets.emplace_back(id, item.overview);
    ++revision;
    if (!queue_revisions(*v, targets, revision)) {
      state.SkipWithError("could not queue the revisions");
      break;
    }
    state.ResumeTiming();

    auto report = v->sync();

    state.PauseTiming();
    if (!report || report->pushed != n || report->conflicts != 0 || v->items().size() != n) {
      state.SkipWithError("sync failed");
      break;
    }
    v.reset();
    state.ResumeTiming();
  }
  std::error_code ec;
  fs::remove_all(work, ec);
}
BENCHMARK(BM_SyncLocal)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A "bitwarden" document of n logins.
std::string bitwarden_document(size_t n) {
  std::string doc = R"({"encrypted":false,"items":[)";
  for (size_t i = 0; i < n; ++i) {
    if (i != 0) doc += ',';
    const std::string k = std::to_string(i);
    doc += R"({"type":1,"name":"Login )" + k + R"(","login":{"username":"user)" + k +
           R"(@example.test","password":"pw-)" + k + R"(-correct-horse-battery"}})";
  }
  return doc + "]}";
}

// Vault::import_bytes of n logins into an empty local vault. Target: under 0.5 s
// for 1,000. Copying and unlocking the vault is not timed.
void BM_ImportBytes(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const fs::path* dir = fixture_or_skip(state, "empty", 0, write_password);
  if (dir == nullptr) return;
  const fs::path work = Folders::get().work("import-bytes");
  const std::string doc = bitwarden_document(n);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(doc.data()), doc.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<session::Vault> v = open_copy(*dir, work);
    if (!v) {
      state.SkipWithError("could not open a copy of the fixture");
      break;
    }
    state.ResumeTiming();

    auto imported = v->import_bytes("bitwarden", bytes);

    state.PauseTiming();
    if (!imported || *imported != n || v->items().size() != n) {
      state.SkipWithError("import failed");
      break;
    }
    v.reset();
    std::error_code ec;
    fs::remove_all(work, ec);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportBytes)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
