// `QuorvelOptions`: the configuration of one client, resolved once at
// construction into on (credential, ingest URL, key) or off (a reason), plus
// the values the remote policy changes later.
#pragma once

#include "identity/identity.h"

#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <vector>

namespace quorvel {

// A plain text (matched as a substring) or a regular expression (searched).
struct Pattern {
  std::string text;
  std::shared_ptr<const std::regex> regex;
  static Pattern plain(std::string t) { return {std::move(t), nullptr}; }
  static Pattern re(const std::string& source) { return {source, std::make_shared<const std::regex>(source)}; }
};

// The mutable view of an event handed to the before-send hook.
struct BeforeSendEvent {
  std::string message;
  SeverityLevel level = SeverityLevel::error;
  Text title;
  Json tags = Json::object();   // text to text
  Json extra = Json::object();  // text to any value
  Text userId;
  Json exception;  // object or null
};
struct BeforeSendHint {};
using BeforeSend = std::function<std::optional<BeforeSendEvent>(BeforeSendEvent, const BeforeSendHint&)>;

// Uniform doubles in [0, 1); general purpose, injectable for tests.
using Random = std::function<double()>;
Random defaultRandom();

struct OptionsInput {
  std::string apiKey;
  Text url, release, commitSha;
  long long maxBatchSize = 50;
  long long flushIntervalMs = 2000;
  Text serviceName, serviceVersion;
  bool defaultIntegrations = true;
  Json tags = Json::object();
  double httpTimeoutSeconds = 3;
  Json minLevel = "debug";
  Json loggers = Json::object();
  BeforeSend beforeSend;
  std::vector<Pattern> ignoreErrors, ignoreUrls;
  std::string platform = kRuntimePlatform;
  std::shared_ptr<QuorvelStorage> storage;
  std::vector<std::string> scrubFields;
  std::optional<long long> offlineBufferSize;
  Text disabledReason;
};

struct PolicyState {
  double eventsSampleRate = 1.0;
  bool tracingEnabled = false;
  std::optional<double> tracesSampleRate;
  bool analyticsEnabled = false, flagsEnabled = false, heatmapsEnabled = false;
  bool eventsIngestPaused = false, transactionsIngestPaused = false, analyticsIngestPaused = false;
};

struct CopyArgs {
  std::optional<bool> defaultIntegrations;
  std::optional<std::optional<long long>> offlineBufferSize;
  std::optional<std::shared_ptr<QuorvelStorage>> storage;
  std::optional<Json> tags;
};

class QuorvelOptions {
 public:
  explicit QuorvelOptions(OptionsInput input);

  std::shared_ptr<QuorvelOptions> copyWith(const CopyArgs& args = {}) const;
  static Json normalizeTags(const Json& tags);
  bool shouldSample(const Random& random) const;
  void applySdkDocument(const Json& document);

  // Inputs and stored values.
  const std::string apiKey;
  const Text url;
  long long maxBatchSize = 50, flushIntervalMs = 2000;
  Text serviceName, serviceVersion;
  bool defaultIntegrations = true;
  Json tags;
  double httpTimeoutSeconds = 3;
  double httpTimeoutInput = 3;  // as given, so copyWith keeps an off reason (T2)
  SeverityLevel minLevel = SeverityLevel::debug;
  Json loggers;
  BeforeSend beforeSend;
  std::vector<Pattern> ignoreErrors, ignoreUrls;
  std::string platform;
  std::shared_ptr<QuorvelStorage> storage;
  std::vector<std::string> scrubFields;
  std::optional<long long> offlineBufferSize;
  Text disabledReason;

  // Worked out at construction.
  std::optional<QuorvelCredential> credential;
  Text offReason;
  std::string ingestUrl, resolvedApiKey;
  ReleaseIdentity releaseIdentity;
  PolicyState policy;

  bool on() const { return !offReason; }
  long long httpTimeoutMs() const;

 private:
  static bool _meterPaused(const Json& value);
  void resolve();
};

// The per-event service fields; sdkPlatform is the client's, when set.
Text clientServiceName(const QuorvelOptions& options, const Text& sdkPlatform);
Text clientServiceVersion(const QuorvelOptions& options);

}  // namespace quorvel
