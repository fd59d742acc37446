#include "import/apply.h"

namespace mordrel::import {

using vault_core::session::ImportedSecret;
using vault_core::session::UpsertOutcome;

PlanPreview preview(const ImportPlan& plan) {
  PlanPreview out;
  out.rows.reserve(plan.secrets.size());
  for (const PlannedSecret& s : plan.secrets) out.rows.push_back(PreviewRow{s.label, s.env_name, s.size, s.kind});
  out.empty_dirs = plan.empty_dirs;
  out.skipped_symlinks = plan.skipped_symlinks;
  out.collisions = plan.collisions;
  return out;
}

std::string_view outcome_text(UpsertOutcome outcome) {
  switch (outcome) {
    case UpsertOutcome::Created: return "created";
    case UpsertOutcome::Unchanged: return "unchanged";
    case UpsertOutcome::Revised: return "revised";
  }
  return "revised";
}

vault_core::error::Result<std::vector<AppliedRow>> apply_plan(vault_core::session::Vault& vault,
                                                              std::string_view project, std::string_view environment,
                                                              const ImportPlan& plan) {
  std::vector<AppliedRow> rows;
  rows.reserve(plan.secrets.size());
  QV_TRY(vault.write_batch([&]() -> vault_core::error::VoidResult {
    for (const PlannedSecret& s : plan.secrets) {
      ImportedSecret view{s.label, s.path, s.value.span(), std::nullopt, std::nullopt};
      if (s.env_name) view.env_name = *s.env_name;
      if (s.source) view.source = *s.source;
      QV_TRY_ASSIGN(UpsertOutcome outcome, vault.upsert_import(project, environment, view));
      rows.push_back(AppliedRow{s.label, s.env_name, outcome_text(outcome), s.size});
    }
    return vault_core::error::ok();
  }));
  // One sync for the whole import; an offline report still counts as success.
  QV_TRY(vault.sync());
  return rows;
}

}  // namespace mordrel::import
