// The process-wide telemetry client: start-up (enabled or disabled for good),
// the capture pipeline from a caught error to a queued event, the timed
// flush, the remote policy and close. Nothing here throws into the app; all of
// it runs on the UI thread.
#pragma once

#include "analytics/analytics.h"
#include "flags/flags.h"
#include "integration/queues.h"
#include "tracing/tracing.h"

namespace quorvel {

struct CaptureContext {
  Json extra;  // object or null
  std::optional<ExceptionMechanism> mechanism;
};

// Where the client's time, timers, randomness and HTTP come from.
struct ClientEnvironment {
  engine::Timers* timers = nullptr;  // the main loop's when unset
  WallClock clock;                   // the system's when unset
  Random random;                     // a seeded generator when unset
  std::shared_ptr<HttpClient> http;  // libcurl when unset
};

using EventProcessor = std::function<Json(const Json&)>;

class QuorvelClient : public std::enable_shared_from_this<QuorvelClient> {
 public:
  // Runs the constructor's steps; it may throw (Quorvel::init turns that into
  // a disabled client).
  static std::shared_ptr<QuorvelClient> create(std::shared_ptr<QuorvelOptions> options, ClientEnvironment env = {});

  engine::Future<engine::Unit> captureException(std::exception_ptr error, CaptureContext context = {},
                                                Text stackTrace = std::nullopt);
  engine::Future<engine::Unit> flush();
  engine::Future<engine::Unit> close();
  // Consent withdrawn: from now on the client captures and sends nothing
  // (events, discard reports, the policy, flag requests). Queued events are
  // dropped without a flush and the offline store is emptied. Unlike close(),
  // nothing is flushed first.
  void withdraw();
  void setTags(const Json& tags);
  void setExtra(const Json& extra);

  const std::shared_ptr<QuorvelOptions> options;
  const bool disabled;
  bool closed = false;
  Text sdkPlatform;
  Json tags = Json::object(), extra = Json::object();
  Text userId;
  SeverityLevel minLevel;
  BeforeSend beforeSend;
  std::vector<EventProcessor> processors;

  std::shared_ptr<SignalControl> signals;
  std::shared_ptr<Identity> identity;
  std::shared_ptr<Transport> transport;
  std::shared_ptr<HttpTransport> http;  // none when disabled
  std::shared_ptr<OfflineEventStore> offlineStore;
  std::shared_ptr<EventQueue> queue;
  std::shared_ptr<SpanQueue> spanQueue;
  std::shared_ptr<AnalyticsQueue> analyticsQueue;
  std::shared_ptr<QuorvelFlags> flags;
  Tracer tracer;
  QuorvelAnalytics analytics;
  DiscardBuffer discards;

  bool hasFlushTimer() const { return flushTimer_ && flushTimer_->active(); }
  bool hasPolicyTimer() const { return policyTimer_ && policyTimer_->active(); }

  // The remote policy.
  std::string policyCacheKey() const { return stableKeyHash(options->resolvedApiKey); }
  void _applyPolicyDocument(const Json& document);
  static long long _ttlMs(const Json& document);
  static void _clearPolicyCacheForTests();

 private:
  QuorvelClient(std::shared_ptr<QuorvelOptions> options, ClientEnvironment env);
  void construct();
  engine::Future<engine::Unit> _safely(const std::string& name, std::function<engine::Future<engine::Unit>()> action);
  void _recordDiscard(const std::string& signal, const std::string& reason, long long count = 1);
  engine::Future<engine::Unit> _flushDiscards();
  void _bootstrapPolicy();
  engine::Future<engine::Unit> _refreshPolicy();
  void _schedulePolicyRefresh(long long delayMs);
  void _applyIngestBlock(const Json& value);
  void _captureExceptionInternal(std::exception_ptr error, const CaptureContext& context, Text stackTrace);
  void _enqueueBuilt(const Json& extra, Json exception, std::string message, std::string platform, std::string stack,
                     std::string title);
  engine::Future<engine::Unit> timedFlush();
  engine::Future<engine::Unit> closeSteps();
  long long nowMs() const;

  engine::Timers& timers_;
  WallClock clock_;
  Random random_;
  std::shared_ptr<HttpClient> httpClient_;
  std::shared_ptr<engine::TimerHandle> flushTimer_, policyTimer_;
  bool withdrawn_ = false;
};

struct Quorvel {
  static engine::Future<std::shared_ptr<QuorvelClient>> init(std::shared_ptr<QuorvelOptions> options);
  static std::shared_ptr<QuorvelClient> current();
  static void setEnvironment(ClientEnvironment env);  // for tests and benchmarks
  static void _resetForTests();
};

bool shouldDropEvent(const std::vector<Pattern>& ignoreErrors, const std::vector<Pattern>& ignoreUrls,
                     const std::string& message, const std::string& stackTrace);
bool matchesIgnorePattern(const std::string& text, const std::vector<Pattern>& patterns);
ErrorValue errorValueOf(const std::exception_ptr& error);
std::vector<TraceFrame> traceFramesOf(const std::string& stackText);

}  // namespace quorvel
