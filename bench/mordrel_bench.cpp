// Folder import: planning a tree of small files (with and without a manifest)
// and applying a plan into a local vault. Fixture trees and vaults live under
// /var/tmp (on disk, not tmpfs), are made once per run and removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "import/apply.h"
#include "import/plan.h"
#include "keys/keys.h"
#include "session/vault.h"
#include "support/temp_dir.h"

namespace {

using mordrel::import::ImportPlan;
using mordrel::import::PlanOptions;
using vault_core::keys::SecretText;
using vault_core::session::Config;
using vault_core::session::Vault;

constexpr char kPassword[] = "bench password";

bool write_file(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && ok;
}

Config config(const std::string& dir) {
  Config c;
  c.data_dir = dir;
  c.kdf_m = 65536;
  c.kdf_t = 3;
  c.kdf_p = 4;
  return c;
}

class Fixtures {
 public:
  static Fixtures& get() {
    static Fixtures f;
    return f;
  }
  ~Fixtures() {
    std::error_code ec;
    if (!base_.empty()) std::filesystem::remove_all(base_, ec);
  }

  bool ok() const { return !base_.empty(); }

  // n files of 1 KiB in 100 folders (or fewer when n is small), and a manifest for
  // them beside the tree.
  const std::string& tree(int n) {
    auto it = trees_.find(n);
    if (it != trees_.end()) return it->second;
    std::string root = base_ + "/tree-" + std::to_string(n);
    std::string manifest;
    const int folders = n >= 100 ? 100 : 1;
    for (int d = 0; d < folders; ++d) std::filesystem::create_directories(root + "/dir" + std::to_string(d));
    std::string content(1024, '\0');
    for (int i = 0; i < n; ++i) {
      // Distinct printable bytes per file.
      for (size_t k = 0; k < content.size(); ++k) content[k] = static_cast<char>('!' + (i * 131 + k * 7) % 90);
      std::string rel = "dir" + std::to_string(i % folders) + "/secret-" + std::to_string(i) + ".txt";
      if (!write_file(root + "/" + rel, content)) {
        root.clear();
        break;
      }
      std::array<uint8_t, 32> d;
      crypto_hash_sha256(d.data(), reinterpret_cast<const uint8_t*>(content.data()), content.size());
      manifest += vault_core::keys::hex(d) + "  " + rel + "\n";
    }
    if (!root.empty() && !write_file(manifest_path(n), manifest)) root.clear();
    trees_[n] = root;
    return trees_[n];
  }
  std::string manifest_path(int n) const { return base_ + "/manifest-" + std::to_string(n) + ".sha256"; }

  // A freshly created local vault, kept as a template that runs copy.
  const std::string& template_vault() {
    if (template_.empty()) {
      std::string dir = base_ + "/template-vault";
      auto created = Vault::create_local(config(dir), SecretText(kPassword));
      if (created) {
        Vault::lock(std::move(created->vault));
        template_ = dir;
      }
    }
    return template_;
  }

  // A copy of the template, unlocked.
  std::optional<Vault> fresh_vault(const std::string& name) {
    std::string dir = base_ + "/" + name;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::copy(template_vault(), dir, std::filesystem::copy_options::recursive, ec);
    if (ec) return std::nullopt;
    auto v = Vault::unlock(config(dir), SecretText(kPassword));
    if (!v) return std::nullopt;
    return std::move(*v);
  }
  void drop(const std::string& name) {
    std::error_code ec;
    std::filesystem::remove_all(base_ + "/" + name, ec);
  }

 private:
  Fixtures() {
    // On disk, not tmpfs: the figures include real writes.
    try {
      base_ = qv_test::make_temp_dir("mordrel-bench", "/var/tmp");
    } catch (const std::runtime_error&) {
    }
  }
  std::string base_;
  std::map<int, std::string> trees_;
  std::string template_;
};

void plan_bench(benchmark::State& state, bool with_manifest) {
  auto& fx = Fixtures::get();
  const int n = static_cast<int>(state.range(0));
  const std::string& root = fx.ok() ? fx.tree(n) : std::string();
  if (root.empty()) {
    state.SkipWithError("no fixture tree");
    return;
  }
  PlanOptions options;
  if (with_manifest) options.manifest = fx.manifest_path(n);
  size_t secrets = 0;
  for (auto _ : state) {
    auto plan = mordrel::import::plan_dir(root, options);
    if (!plan) {
      state.SkipWithError(mordrel::import::display(plan.error()).c_str());
      return;
    }
    secrets = plan->secrets.size();
    benchmark::DoNotOptimize(plan);
  }
  state.counters["secrets"] = static_cast<double>(secrets);
}

// 10,000 files of 1 KiB in 100 folders. Target: under 0.5 s.
void BM_PlanDir(benchmark::State& state) { plan_bench(state, false); }
BENCHMARK(BM_PlanDir)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same tree checked against its manifest. Target: under 1 s.
void BM_PlanDirManifest(benchmark::State& state) { plan_bench(state, true); }
BENCHMARK(BM_PlanDirManifest)->Arg(10000)->Unit(benchmark::kMillisecond);

std::optional<ImportPlan> plan_of(int n) {
  auto& fx = Fixtures::get();
  if (!fx.ok() || fx.tree(n).empty()) return std::nullopt;
  auto plan = mordrel::import::plan_dir(fx.tree(n), {});
  if (!plan) return std::nullopt;
  return std::move(*plan);
}

// n new secrets into a fresh local vault, the one sync included. Target: under 0.5 s
// for 1,000. Copying and unlocking the vault is not timed.
void BM_ApplyPlan(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto plan = plan_of(n);
  if (!plan) {
    state.SkipWithError("no plan");
    return;
  }
  auto& fx = Fixtures::get();
  for (auto _ : state) {
    state.PauseTiming();
    auto vault = fx.fresh_vault("apply-vault");
    if (!vault) {
      state.SkipWithError("no vault");
      return;
    }
    state.ResumeTiming();
    auto rows = mordrel::import::apply_plan(*vault, "bench", "prod", *plan);
    state.PauseTiming();
    bool created = rows && rows->size() == plan->secrets.size();
    for (size_t i = 0; created && i < rows->size(); ++i) created = (*rows)[i].outcome == "created";
    vault.reset();
    fx.drop("apply-vault");
    if (!created) {
      state.SkipWithError("apply failed");
      return;
    }
    state.ResumeTiming();
  }
  state.counters["secrets"] = static_cast<double>(plan->secrets.size());
}
BENCHMARK(BM_ApplyPlan)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same plan applied again: every secret unchanged, one sync. Target: under 1 s.
void BM_ApplyPlanUnchanged(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto plan = plan_of(n);
  auto& fx = Fixtures::get();
  std::optional<Vault> vault = plan ? fx.fresh_vault("unchanged-vault") : std::nullopt;
  if (!vault || !mordrel::import::apply_plan(*vault, "bench", "prod", *plan)) {
    state.SkipWithError("no vault");
    return;
  }
  for (auto _ : state) {
    auto rows = mordrel::import::apply_plan(*vault, "bench", "prod", *plan);
    if (!rows || rows->size() != plan->secrets.size() || rows->front().outcome != "unchanged") {
      state.SkipWithError("re-apply failed");
      break;
    }
    benchmark::DoNotOptimize(rows);
  }
  state.counters["secrets"] = static_cast<double>(plan->secrets.size());
  vault.reset();
  fx.drop("unchanged-vault");
}
BENCHMARK(BM_ApplyPlanUnchanged)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
