// Feature flags: which variation of each flag applies to this installation,
// evaluated by the ingest service (remote mode) or on the device from
// downloaded definitions (local mode), cached in the SDK's storage and
// stamped onto events as "flag." tags. Driven by the policy and a poll timer.
#pragma once

#include "transport/ingest.h"

namespace quorvel {

// Lower-case hex (no leading zeros) of the first 8 bytes of SHA-256(text):
// the same in every run, unlike std::hash.
std::string stableKeyHash(const std::string& text);

struct FlagEvaluationResult {
  std::string key, variationKey;
  Json value;  // null: none
  long long version = 0;
  Text reason, valueJson;
  static FlagEvaluationResult fromWire(const Json& wire);  // throws on a member of the wrong kind
  Json toCache() const;
};

struct FlagVariationDefinition {
  std::string key;
  Json value;
  Text valueJson, name;
};

struct FlagRuleDefinition {
  std::string kind = "always", variationKey;
  std::optional<long long> percent;
  std::vector<std::string> includeIds, excludeIds;
  Text attributeKey, attributeOp;
  std::vector<std::string> attributeValues;
};

struct FlagDefinition {
  std::string key, kind = "boolean";
  std::vector<FlagVariationDefinition> variations;
  std::vector<FlagRuleDefinition> rules;
  std::string defaultVariationKey, offVariationKey;
  bool enabled = false;
  long long version = 0;
  static FlagDefinition fromWire(const Json& wire);
  Json toCache() const;
};

// None when the answer has no list; throws on a member of the wrong kind.
std::optional<std::vector<FlagDefinition>> parseFlagDefinitions(const Json& answer);

struct LocalFlagContext {
  std::string anonymousId;
  Text userId;
  Json attributes = Json::object();
  Text userBucketKey() const;
};

struct LocalFlagEvaluator {
  static FlagEvaluationResult evaluate(const FlagDefinition& definition, const LocalFlagContext& context);
  static std::vector<FlagEvaluationResult> evaluateAll(const std::vector<FlagDefinition>& definitions,
                                                       const LocalFlagContext& context);
  static int bucket(const std::string& flagKey, const std::string& bucketKey);
  static bool _matches(const std::string& flagKey, const FlagRuleDefinition& rule, const LocalFlagContext& context);

 private:
  static FlagEvaluationResult _serve(const FlagDefinition& definition, const std::string& variationKey,
                                     const std::string& reason);
};

class QuorvelFlags : public std::enable_shared_from_this<QuorvelFlags> {
 public:
  using Call = std::function<engine::Future<Json>(const Json&)>;
  QuorvelFlags(std::shared_ptr<QuorvelOptions> options, std::string anonymousId,
               std::shared_ptr<QuorvelStorage> storage, Call evaluate, Call download, std::function<Text()> userId,
               engine::Timers& timers);

  void onPolicyUpdated(std::optional<long long> pollIntervalSeconds = std::nullopt);
  Json activeFlags() const;
  Json stampTags() const;
  void close();
  std::string _contextFingerprint() const;
  void subscribe(std::function<void(const Json&)> listener) { listeners_.push_back(std::move(listener)); }

  bool localMode() const { return localMode_; }
  long long pollIntervalSeconds() const { return pollSeconds_; }
  bool refreshing() const { return inFlight_; }
  bool pollPending() const { return pollTimer_ && pollTimer_->active(); }
  const std::vector<FlagEvaluationResult>& evaluations() const { return evaluations_; }
  std::string cacheKey() const { return "quorvel.flags.cache." + k_; }
  std::string definitionsKey() const { return "quorvel.flags.definitions." + k_; }

 private:
  engine::Future<engine::Unit> _refresh();
  void _loadCacheForCurrentContext();
  engine::Future<engine::Unit> _refreshRemote();
  engine::Future<engine::Unit> _refreshLocal();
  void _applyLocalEvaluations();
  void _applyEvaluations(std::vector<FlagEvaluationResult> results);
  void _schedulePoll();
  void _persistCache();
  void _persistDefinitionsCache();
  Text _effectiveUserId() const;
  bool flagsOn() const { return options_->policy.flagsEnabled; }

  std::shared_ptr<QuorvelOptions> options_;
  std::string anonymousId_;
  std::shared_ptr<QuorvelStorage> storage_;
  Call evaluate_, download_;
  std::function<Text()> userId_;
  engine::Timers& timers_;
  std::string k_;
  long long pollSeconds_ = 60;
  Text ownUserId_;
  Json attributes_ = Json::object();
  std::vector<FlagEvaluationResult> evaluations_;
  std::vector<FlagDefinition> definitions_;
  bool localMode_ = false, closed_ = false, inFlight_ = false, streamClosed_ = false;
  Text fingerprint_;
  std::shared_ptr<engine::TimerHandle> pollTimer_;
  std::vector<std::function<void(const Json&)>> listeners_;
};

}  // namespace quorvel
