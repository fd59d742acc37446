#include "import/plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "files/files.h"
#include "import/fs.h"
#include "import/manifest.h"
#include "import/walk.h"
#include "sync/item.h"
#include "text/unicode.h"

namespace mordrel::import {

using vault_core::keys::SecretBytes;

static_assert(kMaxValue == vault_core::sync::kMaxSecretValue, "the plan's limit is the vault's own");

namespace {

// A file is kept in memory only when its value can still be within the limit
// once one CR LF is cut off; anything larger is refused unread.
constexpr uint64_t kKeepLimit = kMaxValue + 2;
// The manifest is the person's own text file; more than this is not one.
constexpr uint64_t kMaxManifest = 64ull << 20;

PlanError fail(VaultError code) { return PlanError::Vault{code}; }

using PlanStatus = PlanResult<std::monostate>;
constexpr std::monostate kDone{};

// The manifest as UTF-8 text, through the path as given; nullopt when it
// cannot be read (a FIFO or device is refused, not waited on).
std::optional<std::string> read_manifest(const std::string& path) {
  vault_core::keys::SecretBytes bytes;
  if (vault_core::files::read_regular(path, kMaxManifest, bytes)) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!vault_core::text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool is_split(const PlanOptions& options, std::string_view rel) {
  if (!options.expand_env) return false;
  std::string_view name = rel.substr(rel.rfind('/') + 1);
  return name.size() >= 4 && name.substr(name.size() - 4) == ".env";
}

// Passes B and C of the manifest check; the found files are sorted by rel.
PlanStatus verify(int root_fd, const std::vector<WalkedFile>& found, const std::vector<fs::Digest>& actual,
                  const ManifestDigests& expected) {
  for (const auto& [path, digest] : expected) {
    if (fs::probe_beneath(root_fd, path) == fs::Presence::Absent) return PlanError(PlanError::ManifestMissing{path});
    auto it = std::lower_bound(found.begin(), found.end(), path,
                               [](const WalkedFile& f, const std::string& p) { return f.file.rel < p; });
    if (it == found.end() || it->file.rel != path) return PlanError(PlanError::ManifestMismatch{path});
    const fs::Digest& got = actual[static_cast<size_t>(it - found.begin())];
    if (!vault_core::keys::equal_ct(got.data(), digest.data(), digest.size()))
      return PlanError(PlanError::ManifestMismatch{path});
  }
  for (const WalkedFile& f : found)
    if (expected.find(f.file.rel) == expected.end()) return PlanError(PlanError::ManifestMismatch{f.file.rel});
  return kDone;
}

// The whole-file value: the bytes without one trailing LF or CR LF.
void cut_line_ending(SecretBytes& b) {
  size_t n = b.size();
  if (n > 0 && b[n - 1] == '\n') {
    --n;
    if (n > 0 && b[n - 1] == '\r') --n;
  }
  b.resize(n);
}

// Stage 6 for one file: its whole-file secret, then one secret per key.
PlanStatus plan_file(const PlanOptions& options, const FoundFile& file, fs::Loaded loaded,
                     std::vector<PlannedSecret>& out) {
  // An oversize file was never read; whatever it holds, its value is too long.
  if (loaded.oversize) return fail(VaultError::SchemaInvalid);
  std::vector<DotenvEntry> entries;
  if (is_split(options, file.rel)) {
    std::string_view text(reinterpret_cast<const char*>(loaded.bytes.data()), loaded.bytes.size());
    if (!vault_core::text::is_valid_utf8(text)) return PlanError(PlanError::DotenvParse{file.rel, 1});
    QV_TRY_ASSIGN(entries, parse_dotenv(text, file.rel));
  }
  SecretBytes value = std::move(loaded.bytes);
  cut_line_ending(value);
  if (value.size() > kMaxValue) return fail(VaultError::SchemaInvalid);
  const uint64_t size = value.size();
  out.push_back(PlannedSecret{file.rel, file.rel, std::move(value), normalise_env_key(file.rel), std::nullopt, size,
                              SecretKind::WholeFile});
  for (DotenvEntry& e : entries) {
    if (e.value.size() > kMaxValue) return fail(VaultError::SchemaInvalid);
    const uint64_t n = e.value.size();
    out.push_back(
        PlannedSecret{file.rel + "#" + e.key, file.rel, std::move(e.value), e.key, file.rel, n, SecretKind::DotenvKey});
  }
  return kDone;
}

void find_collisions(ImportPlan& plan, bool allow) {
  // Names are viewed in place; nothing is cleared until the map is done with.
  std::map<std::string_view, std::vector<size_t>> claims;
  for (size_t i = 0; i < plan.secrets.size(); ++i)
    if (plan.secrets[i].env_name) claims[*plan.secrets[i].env_name].push_back(i);
  std::vector<size_t> cleared;
  for (const auto& [name, indices] : claims) {
    if (indices.size() < 2) continue;
    plan.collisions.push_back(Collision{std::string(name), take_collisions(indices, plan.secrets)});
    if (allow) cleared.insert(cleared.end(), indices.begin(), indices.end());
  }
  for (size_t i : cleared) plan.secrets[i].env_name.reset();
}

}  // namespace

std::string display(const PlanError& e) {
  struct Visitor {
    std::string operator()(const PlanError::Vault& v) const { return std::string(vault_core::error::display(v.code)); }
    std::string operator()(const PlanError::ManifestMismatch& v) const { return "manifest mismatch " + v.path; }
    std::string operator()(const PlanError::ManifestMissing& v) const { return "manifest missing " + v.path; }
    std::string operator()(const PlanError::DotenvParse& v) const {
      return "dotenv parse error " + v.path + ":" + std::to_string(v.line);
    }
  };
  return std::visit(Visitor{}, e.value);
}

std::vector<std::string> take_collisions(const std::vector<size_t>& indices,
                                         const std::vector<PlannedSecret>& secrets) {
  std::vector<std::string> labels;
  labels.reserve(indices.size());
  for (size_t i : indices) labels.push_back(secrets[i].label);
  return labels;
}

PlanResult<ImportPlan> plan_dir(const std::string& root, const PlanOptions& options) {
  WalkState st;
  st.root = root;
  st.follow_symlinks = options.follow_symlinks;

  auto canon = canonical(root);
  if (!canon) return fail(VaultError::NotFound);
  st.canonical_root = std::move(*canon);

  if (options.manifest) {
    if (auto m = canonical(*options.manifest)) {
      auto inside = below(st.canonical_root, *m);
      if (inside && !inside->empty()) st.manifest_rel = rel_to_slash(*inside);
    }
  }

  // Every later open is relative to this descriptor, so the walk and the reads
  // see the same root even when the path is renamed meanwhile.
  fs::Fd root_fd(::open(st.canonical_root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root_fd) return fail(VaultError::Temporary);
  st.root_fd = root_fd.get();
  QV_TRY(walk(st, std::string()));

  std::stable_sort(st.found.begin(), st.found.end(),
                   [](const WalkedFile& a, const WalkedFile& b) { return a.file.rel < b.file.rel; });

  // With a manifest every file is read here, once: the bytes that were hashed
  // are the bytes that are planned.
  SecretBytes scratch;
  std::vector<fs::Loaded> loaded;
  if (options.manifest) {
    auto text = read_manifest(*options.manifest);
    if (!text) return fail(VaultError::NotFound);
    QV_TRY_ASSIGN(ManifestDigests expected, parse_manifest(*text));
    std::vector<fs::Digest> actual;
    loaded.reserve(st.found.size());
    actual.reserve(st.found.size());
    for (const WalkedFile& f : st.found) {
      auto r = fs::load_file(st.root_fd, f.real, kKeepLimit, true, scratch);
      if (!r) return fail(r.error());
      actual.push_back(r->digest);
      loaded.push_back(std::move(*r));
    }
    QV_TRY(verify(st.root_fd, st.found, actual, expected));
  }

  ImportPlan plan;
  plan.secrets.reserve(st.found.size());
  for (size_t i = 0; i < st.found.size(); ++i) {
    fs::Loaded file;
    if (options.manifest) {
      file = std::move(loaded[i]);
    } else {
      auto r = fs::load_file(st.root_fd, st.found[i].real, kKeepLimit, false, scratch);
      if (!r) return fail(r.error());
      file = std::move(*r);
    }
    QV_TRY(plan_file(options, st.found[i].file, std::move(file), plan.secrets));
  }

  find_collisions(plan, options.allow_collisions);
  plan.empty_dirs = std::move(st.empty_dirs);
  plan.skipped_symlinks = std::move(st.skipped_symlinks);
  return plan;
}

}  // namespace mordrel::import
