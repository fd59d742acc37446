// A session whose previews, imports and account deletions the test answers
// through the main loop; every other operation fails at once.
#pragma once

#include <deque>

#include "engine/async.h"
#include "support/test_session.h"

namespace zenquil {

using engine::Unit;

// One recorded preview request. The caller holds the future of answer, so its operation stays
// pending until the test completes that promise.
struct PreviewCall {
  std::string folder, manifest;
  bool expandEnv, allowCollisions;
  engine::Promise<FolderPreview> answer;
};
struct ImportCall {
  std::string folder, project, environment, manifest;
  bool expandEnv, allowCollisions;
  engine::Promise<FolderImportResult> answer;
};

class FakeSession final : public TestSession {
 public:
  // Calls are appended in arrival order. Appending to a deque leaves references to earlier entries
  // valid, so a test can hold one call while more arrive.
  std::deque<PreviewCall> previews;
  std::deque<ImportCall> imports;
  std::deque<engine::Promise<Unit>> deletes;

  Future<Unit> deleteAccount() override {
    // There are no arguments to record, so the promise alone is kept.
    deletes.emplace_back();
    return deletes.back().future();
  }

  Future<FolderPreview> previewImportFolder(const std::string& folder, const std::string& manifest, bool expand,
                                            bool allow) override {
    // The trailing {} is a fresh promise. The future is taken from the stored entry, so completing
    // that entry's answer is what reaches the caller.
    previews.push_back({folder, manifest, expand, allow, {}});
    return previews.back().answer.future();
  }
  Future<FolderImportResult> importFolder(const std::string& folder, const std::string& project,
                                          const std::string& environment, const std::string& manifest, bool expand,
                                          bool allow) override {
    imports.push_back({folder, project, environment, manifest, expand, allow, {}});
    return imports.back().answer.future();
  }
};

}  // namespace zenquil
