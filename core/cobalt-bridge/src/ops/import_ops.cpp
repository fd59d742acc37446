// Folder import: the preview plans the folder and describes the plan without
// the slot; the import plans it again (still without the slot), then holds the
// slot while the plan is written into the open vault and the vault synced.
// Planned values are wiped before the plan is released on every path.
#include <string>

#include "error/error.h"
#include "import/apply.h"
#include "import/plan.h"
#include "ops/ops.h"
#include "ops/session.h"

namespace cobalt_bridge::api {

namespace import = mordrel::import;
using vault_core::error::Expected;
using vault_core::error::VaultError;
using vault_core::session::Vault;

namespace {

// Wipes every planned value, its whole buffer, and frees it.
void wipe_values(import::ImportPlan& plan) noexcept {
  for (import::PlannedSecret& s : plan.secrets) s.value.clear();
}

// The plan of the folder, never following links; the planner's failure as its text.
Expected<import::ImportPlan, Failure> plan_folder(const std::string& dir, const std::string& manifest, bool expand_env,
                                                  bool allow_collisions) {
  import::PlanOptions options;
  if (!manifest.empty()) options.manifest = manifest;
  options.follow_symlinks = false;
  options.expand_env = expand_env;
  options.allow_collisions = allow_collisions;
  auto plan = import::plan_dir(dir, options);
  if (!plan) return fail(import::display(plan.error()));
  return std::move(*plan);
}

}  // namespace

OpResult<ImportTree> vault_preview_import_dir(VaultPreviewImportDirArgs args) {
  auto plan = plan_folder(args.dir, args.manifest, args.expand_env, args.allow_collisions);
  if (!plan) return plan.error();
  import::PlanPreview preview = import::preview(*plan);
  wipe_values(*plan);

  ImportTree tree;
  tree.rows.reserve(preview.rows.size());
  for (import::PreviewRow& row : preview.rows)
    tree.rows.push_back(ImportTreeRow{std::move(row.label), row.size, row.env_name.value_or(std::string()),
                                      row.kind == import::SecretKind::DotenvKey});
  tree.empty_dirs = std::move(preview.empty_dirs);
  tree.skipped_symlinks = std::move(preview.skipped_symlinks);
  tree.clashes.reserve(preview.collisions.size());
  for (import::Collision& c : preview.collisions)
    tree.clashes.push_back(ImportNameClash{std::move(c.name), std::move(c.labels)});
  tree.blocked = !tree.clashes.empty() && !args.allow_collisions;
  return tree;
}

OpResult<ImportSummary> vault_import_dir(VaultImportDirArgs args) {
  auto plan = plan_folder(args.dir, args.manifest, args.expand_env, args.allow_collisions);
  if (!plan) return plan.error();
  if (!plan->collisions.empty() && !args.allow_collisions) {
    wipe_values(*plan);
    return fail("env key collision " + plan->collisions.front().name);
  }

  OpResult<ImportSummary> summary = with_vault([&](Vault& vault) -> OpResult<ImportSummary> {
    auto applied = import::apply_plan(vault, args.project, args.env, *plan);
    wipe_values(*plan);
    if (!applied) return fail(applied.error());
    ImportSummary out;
    out.written.reserve(applied->size());
    for (import::AppliedRow& row : *applied) {
      if (row.outcome == "created") ++out.created;
      else if (row.outcome == "unchanged") ++out.unchanged;
      else if (row.outcome == "revised") ++out.revised;
      out.written.push_back(ImportWritten{std::move(row.label), row.size, row.env_name.value_or(std::string()),
                                          std::string(row.outcome)});
    }
    return out;
  });
  // "vault is locked" leaves the values to be wiped here.
  wipe_values(*plan);
  return summary;
}

}  // namespace cobalt_bridge::api
