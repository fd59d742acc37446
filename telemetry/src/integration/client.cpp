#include "integration/client.h"

#include <engine/errors.h>

#include <cmath>

namespace quorvel {

using engine::Future;
using engine::Unit;

namespace {

Future<Unit> ready() { return engine::make_ready(Unit{}); }

std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

struct PolicyEntry {
  Json document;
  long long fetchedAt = 0;
};
std::map<std::string, PolicyEntry>& policyCache() {
  static auto* cache = new std::map<std::string, PolicyEntry>();  // in memory only, for the process
  return *cache;
}

ClientEnvironment& defaultEnvironment() {
  static auto* env = new ClientEnvironment();
  return *env;
}

std::shared_ptr<QuorvelClient>& slot() {
  static auto* client = new std::shared_ptr<QuorvelClient>();  // never destroyed: no exit-time teardown
  return *client;
}

// "ttlSeconds" and the block's "retryAfterSeconds": an integer with the
// fraction dropped; another kind makes the refresh fail.
std::optional<long long> wholeNumber(const Json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw std::runtime_error(std::string("policy member \"") + key + "\" is not a number");
  if (it->is_number_float()) return saturate(std::trunc(it->get<double>()));
  return intMember(*it);
}

}  // namespace

// ---- helpers ---------------------------------------------------------------

bool matchesIgnorePattern(const std::string& text, const std::vector<Pattern>& patterns) {
  if (text.empty() || patterns.empty()) return false;
  for (const auto& p : patterns) {
    if (p.regex) {
      if (std::regex_search(text, *p.regex)) return true;
    } else if (text.find(p.text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool shouldDropEvent(const std::vector<Pattern>& ignoreErrors, const std::vector<Pattern>& ignoreUrls,
                     const std::string& message, const std::string& stackTrace) {
  return matchesIgnorePattern(message, ignoreErrors) ||
         (!stackTrace.empty() && matchesIgnorePattern(stackTrace, ignoreUrls));
}

ErrorValue errorValueOf(const std::exception_ptr& error) {
  engine::ErrorInfo info = engine::describe(error);
  ErrorValue v;
  v.runtimeType = info.type;
  for (size_t at; (at = v.runtimeType.find("::")) != std::string::npos;) v.runtimeType.replace(at, 2, ".");
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    v.text = e.what();
    v.errorFamily = true;
  } catch (const std::string& s) {
    v.text = s;
    v.errorFamily = false;
  } catch (const char* s) {
    v.text = s ? s : "";
    v.errorFamily = false;
  } catch (...) {
    v.errorFamily = false;
  }
  return v;
}

std::vector<TraceFrame> traceFramesOf(const std::string& stackText) {
  std::vector<TraceFrame> out;
  for (const auto& f : engine::parse_stack(stackText)) {
    TraceFrame t;
    t.uri = StackFrameBuilder::uriOf(f.file, f.function);
    if (f.line > 0) t.line = f.line;
    t.member = f.function == "<unknown>" ? "" : f.function;
    out.push_back(std::move(t));
  }
  return out;
}

// ---- construction ----------------------------------------------------------

QuorvelClient::QuorvelClient(std::shared_ptr<QuorvelOptions> opts, ClientEnvironment env)
    : options(std::move(opts)),
      disabled(options->offReason.has_value()),
      minLevel(options->minLevel),
      beforeSend(options->beforeSend),
      timers_(env.timers ? *env.timers : engine::main_loop_timers()),
      clock_(env.clock ? env.clock : systemWallClock()),
      random_(env.random ? env.random : defaultRandom()),
      httpClient_(env.http) {}

std::shared_ptr<QuorvelClient> QuorvelClient::create(std::shared_ptr<QuorvelOptions> options, ClientEnvironment env) {
  std::shared_ptr<QuorvelClient> c(new QuorvelClient(std::move(options), std::move(env)));
  c->construct();
  return c;
}

void QuorvelClient::construct() {
  identity = std::make_shared<Identity>(options->storage, clock_);
  tags = options->tags;
  Scrubber::setExtraFields(options->scrubFields);
  signals = std::make_shared<SignalControl>(clock_, random_);
  if (disabled) {
    FailSafe::warnDisabledOnce(*options->offReason);
    transport = std::make_shared<NoopTransport>();
    signals->eventsSignalOff = signals->spansSignalOff = signals->analyticsSignalOff = true;
  }
  if (options->credential) QuorvelCredential::warnIfPublishableOnServer(*options->credential, options->platform);
  if (!disabled) {
    http = std::make_shared<HttpTransport>(options->ingestUrl, options->resolvedApiKey,
                                           Millis(options->httpTimeoutMs()), httpClient_, clock_);
    transport = http;
  }
  if (options->offlineBufferSize && *options->offlineBufferSize > 0 && options->storage)
    offlineStore =
        std::make_shared<OfflineEventStore>(options->storage, static_cast<size_t>(*options->offlineBufferSize), clock_);
  std::weak_ptr<QuorvelClient> weak = shared_from_this();
  auto discardFor = [weak](std::string signal) {
    return [weak, signal](long long n, const std::string& reason) {
      if (auto self = weak.lock()) self->_recordDiscard(signal, reason, n);
    };
  };
  auto errorFor = [weak](std::string signal, IngestSignal which) {
    return [weak, signal, which](const TransportException& e) {
      if (auto self = weak.lock()) self->signals->_handleTransportError(e, which);
      FailSafe::logRateLimited(signal, "[Quorvel] " + e.message);
    };
  };
  auto backoff = [this](IngestBackoff& b) { return std::shared_ptr<IngestBackoff>(signals, &b); };
  queue = std::make_shared<EventQueue>(transport, options->maxBatchSize, options->flushIntervalMs,
                                       backoff(signals->events()), offlineStore, discardFor("events"),
                                       errorFor("events", IngestSignal::events), clock_);
  spanQueue = std::make_shared<SpanQueue>(transport, options->flushIntervalMs > 0, backoff(signals->spans()),
                                          discardFor("spans"), errorFor("spans", IngestSignal::spans), timers_, clock_);
  analyticsQueue =
      std::make_shared<AnalyticsQueue>(transport, options->maxBatchSize, backoff(signals->analytics()),
                                       discardFor("analytics"), errorFor("analytics", IngestSignal::analytics), clock_);
  auto flagsStorage = options->storage ? options->storage : std::make_shared<MemoryQuorvelStorage>();
  auto guardedCall = [weak](const char* op, bool evaluate) {
    return [weak, op, evaluate](const Json& arg) -> Future<Json> {
      auto self = weak.lock();
      if (!self) return engine::make_failed<Json>(std::make_exception_ptr(TransportException("client is gone")));
      auto t = self->transport;
      return self->signals->_guarded(self->signals->flags(), op, [t, arg, evaluate] {
        return evaluate ? t->evaluateFlags(arg) : t->downloadFlagDefinitions(arg);
      });
    };
  };
  flags = std::make_shared<QuorvelFlags>(
      options, identity->anonymousId(), flagsStorage, guardedCall("flags/evaluate", true),
      guardedCall("flags/downloadDefinitions", false),
      [weak]() -> Text {
        auto self = weak.lock();
        return self ? self->userId : std::nullopt;
      },
      timers_);
  if (disabled) return;
  if (http) _bootstrapPolicy();
  if (options->flushIntervalMs > 0)
    flushTimer_ = timers_.every(Millis(options->flushIntervalMs), [weak] {
      if (auto self = weak.lock()) self->timedFlush();
    });
  // The default integration has no effect in this system.
  if (options->policy.flagsEnabled) flags->onPolicyUpdated();
}

long long QuorvelClient::nowMs() const {
  return std::chrono::duration_cast<Millis>(clock_().time_since_epoch()).count();
}

// ---- lifecycle -------------------------------------------------------------

Future<Unit> QuorvelClient::_safely(const std::string& name, std::function<Future<Unit>()> action) {
  if (disabled || withdrawn_) return ready();
  auto log = [name](std::exception_ptr e) {
    FailSafe::logRateLimited(name, "[Quorvel] " + name + " failed (ignored): " + errorText(e));
    return Unit{};
  };
  try {
    return action().recover(log);
  } catch (...) {
    log(std::current_exception());
    return ready();
  }
}

Future<Unit> QuorvelClient::timedFlush() {
  auto self = shared_from_this();
  return _safely("flush", [self] {
    return self->queue->flush().then([self] { return self->analyticsQueue->flush(); }).then([self] {
      return self->_flushDiscards();
    });
  });
}

Future<Unit> QuorvelClient::flush() {
  auto self = shared_from_this();
  return _safely("flush", [self] {
    return self->queue->flush()
        .then([self] { return self->spanQueue->flush(); })
        .then([self] { return self->analyticsQueue->flush(); })
        .then([self] { return self->_flushDiscards(); });
  });
}

Future<Unit> QuorvelClient::closeSteps() {
  auto self = shared_from_this();
  flags->close();
  tracer.finishAll();
  if (http) http->beginFinalFlush();
  return flush()
      .then([self] { return self->queue->close(); })
      .then([self] { return self->spanQueue->close(); })
      .then([self] { return self->analyticsQueue->close(); })
      .then([self] { return self->_flushDiscards(); });
}

Future<Unit> QuorvelClient::close() {
  if (flushTimer_) flushTimer_->cancel();
  if (policyTimer_) policyTimer_->cancel();
  flushTimer_.reset();
  policyTimer_.reset();
  auto self = shared_from_this();
  auto finish = [self] {
    self->closed = true;
    if (self->http) self->http->close();
  };
  if (disabled) {
    finish();
    return ready();
  }
  Future<Unit> steps;
  try {
    steps = closeSteps();
  } catch (...) {
    steps = engine::make_failed<Unit>(std::current_exception());
  }
  return steps
      .recover([](std::exception_ptr e) {
        FailSafe::logRateLimited("flush", "[Quorvel] close failed (ignored): " + errorText(e));
        return Unit{};
      })
      .then(finish);
}

void QuorvelClient::withdraw() {
  withdrawn_ = true;
  closed = true;  // no capture, discard count or policy refresh from now on
  for (auto* timer : {&flushTimer_, &policyTimer_}) {
    if (*timer) (*timer)->cancel();
    timer->reset();
  }
  flags->close();
  queue->withdraw();
  analyticsQueue->drop();
  discards.drain();
  if (offlineStore) offlineStore->clear();
  // Whatever is still under way (a span export, a reply being retried) finds
  // the HTTP client closed and reaches no server.
  if (http) http->close();
}

void QuorvelClient::setTags(const Json& more) {
  Json next = tags;
  Json normal = QuorvelOptions::normalizeTags(more);
  for (auto& [k, v] : normal.items()) next[k] = v;
  tags = std::move(next);
}

void QuorvelClient::setExtra(const Json& more) {
  Json next = extra;
  if (more.is_object())
    for (auto& [k, v] : more.items()) next[k] = v;
  extra = std::move(next);
}

// ---- discards --------------------------------------------------------------

void QuorvelClient::_recordDiscard(const std::string& signal, const std::string& reason, long long count) {
  if (closed || signals->allSignalsOff()) return;
  discards.record(count, reason, signal);
}

Future<Unit> QuorvelClient::_flushDiscards() {
  if (discards.isEmpty() || signals->allSignalsOff() || signals->discards().isPaused()) return ready();
  auto rows = discards.drain();
  if (rows.empty()) return ready();
  auto self = shared_from_this();
  engine::Promise<Unit> done;
  auto result = done.future();
  transport->reportDiscards(rows).done(
      [self, done](Unit) mutable {
        self->signals->discards().onSuccess();
        done.resolve({});
      },
      [self, rows, done](std::exception_ptr error) mutable {
        self->signals->discards().onFailure(TransportException::wrap(error));
        for (const auto& r : rows)
          if (r.count >= 1) self->discards.record(r.count, r.reason, r.signal);
        done.resolve({});
      });
  return result;
}

// ---- capture ---------------------------------------------------------------

Future<Unit> QuorvelClient::captureException(std::exception_ptr error, CaptureContext context, Text stackTrace) {
  auto self = shared_from_this();
  return _safely("capture", [self, error, context, stackTrace] {
    self->_captureExceptionInternal(error, context, stackTrace);
    return ready();
  });
}

void QuorvelClient::_captureExceptionInternal(std::exception_ptr error, const CaptureContext& context,
                                              Text stackTrace) {
  if (closed) return;
  if (signals->eventsSignalOff || options->policy.eventsIngestPaused)
    return _recordDiscard("events", "signal_disabled");
  if (!Severity::atLeast(SeverityLevel::error, minLevel)) return;
  ErrorValue err = errorValueOf(error);
  std::string message = ExceptionPayloadBuilder::messageOf(err);
  std::string stack = stackTrace && !stackTrace->empty() ? *stackTrace : engine::capture_stack(1);
  if (shouldDropEvent(options->ignoreErrors, options->ignoreUrls, message, stack)) return;
  if (!options->shouldSample(random_)) return _recordDiscard("events", "sample_rate");
  std::string platform = sdkPlatform ? *sdkPlatform : options->platform;
  std::string word = platform == kToolkitPlatform ? kToolkitPlatform : kRuntimePlatform;
  Json payload = ExceptionPayloadBuilder::fromError(err, traceFramesOf(stack), word, context.mechanism);
  Json ext = extra;
  if (context.extra.is_object())
    for (auto& [k, v] : context.extra.items()) ext[k] = v;
  std::string eventMessage = isBlank(message) ? ExceptionPayloadBuilder::typeName(err) : message;
  _enqueueBuilt(ext, std::move(payload), eventMessage, platform, stack, ExceptionPayloadBuilder::shortName(err));
}

void QuorvelClient::_enqueueBuilt(const Json& contextExtra, Json exception, std::string message, std::string platform,
                                  std::string stack, std::string title) {
  if (signals->eventsSignalOff || options->policy.eventsIngestPaused)
    return _recordDiscard("events", "signal_disabled");
  Json runtime = RuntimeContext::collect();
  Json eventTags = QuorvelOptions::normalizeTags(runtime["tags"]);
  Json flagTags = flags->stampTags();
  for (const Json* layer : {&tags, &flagTags})
    for (auto& [k, v] : layer->items()) eventTags[k] = v;
  Json eventExtra = runtime["extra"].is_object() ? runtime["extra"] : Json::object();
  for (auto& [k, v] : contextExtra.items()) eventExtra[k] = v;
  Text url = runtime["url"].is_string() ? Text(runtime["url"].get<std::string>()) : std::nullopt;
  Text requestId = runtime["requestId"].is_string() ? Text(runtime["requestId"].get<std::string>()) : std::nullopt;

  Json ctx = Json::object();
  ctx["tags"] = eventTags;
  ctx["extra"] = eventExtra;
  ctx["url"] = url ? Json(*url) : Json();
  ctx["requestId"] = requestId ? Json(*requestId) : Json();
  for (const auto& p : processors) {
    try {
      Json next = p(ctx);
      if (next.contains("tags") && next["tags"].is_object()) eventTags = QuorvelOptions::normalizeTags(next["tags"]);
      if (next.contains("extra") && next["extra"].is_object()) eventExtra = next["extra"];
      for (auto [key, field] : {std::pair{"url", &url}, std::pair{"requestId", &requestId}})
        if (next.contains(key) && next[key].is_string()) {
          std::string v = next[key].get<std::string>();
          *field = v.empty() ? Text() : Text(v);
        }
      ctx = std::move(next);
    } catch (const std::exception& e) {
      FailSafe::debug(std::string("[Quorvel] processor failed: ") + e.what());
    }
  }
  Text user = RuntimeContext::userId() ? RuntimeContext::userId() : userId;

  SeverityLevel level = SeverityLevel::error;
  Text eventTitle = title;
  if (beforeSend) {
    BeforeSendEvent view{message, level, eventTitle, eventTags, eventExtra, user, exception};
    std::optional<BeforeSendEvent> kept;
    try {
      kept = beforeSend(std::move(view), BeforeSendHint{});
    } catch (const std::exception& e) {
      FailSafe::debug(std::string("[Quorvel] beforeSend failed: ") + e.what());
      return;
    } catch (...) {
      FailSafe::debug("[Quorvel] beforeSend failed: unknown error");
      return;
    }
    if (!kept) return;
    message = kept->message;
    level = kept->level;
    eventTitle = kept->title;
    eventTags = QuorvelOptions::normalizeTags(kept->tags);
    eventExtra = kept->extra.is_object() ? kept->extra : Json::object();
    user = kept->userId;
    exception = kept->exception;
  }
  identity->touch();
  EventFields f;
  f.message = message;
  f.level = level;
  f.eventType = Severity::toEventType(level);
  f.title = eventTitle;
  f.stackTrace = stack;
  f.exception = exception.is_object() ? exception : Json();
  f.platform = platform;
  f.release = options->releaseIdentity.release;
  f.commitSha = options->releaseIdentity.commitSha;
  f.releaseRefKind = options->releaseIdentity.releaseRefKind;
  f.serviceName = clientServiceName(*options, sdkPlatform);
  f.serviceVersion = clientServiceVersion(*options);
  f.userId = user;
  f.anonymousId = identity->anonymousId();
  f.sessionId = identity->sessionId();
  f.requestId = requestId;
  f.url = url;
  f.tags = eventTags.empty() ? Json() : eventTags;
  f.extraJson = RuntimeContext::encodeExtraJson(eventExtra);
  f.timestamp = RuntimeContext::isoTimestamp(clock_());
  queue->enqueue(Event(std::move(f)));  // a blank message throws here; _safely logs it
}

// ---- remote policy ---------------------------------------------------------

long long QuorvelClient::_ttlMs(const Json& document) {
  long long s = wholeNumber(document, "ttlSeconds").value_or(300);
  return std::clamp(s, 60LL, 3600LL) * 1000;
}

void QuorvelClient::_clearPolicyCacheForTests() { policyCache().clear(); }

void QuorvelClient::_bootstrapPolicy() {
  auto& cache = policyCache();
  auto it = cache.find(policyCacheKey());
  long long now = nowMs();
  if (it != cache.end()) {
    try {
      const Json& doc = it->second.document;
      _applyPolicyDocument(doc);
      if (http) http->applyCapabilities(memberOf(doc, "capabilities"));
      long long ttl = _ttlMs(doc);
      if (now - it->second.fetchedAt < ttl) {
        _schedulePolicyRefresh(ttl - (now - it->second.fetchedAt));
        return;
      }
    } catch (...) {
    }
  }
  _refreshPolicy();
}

Future<Unit> QuorvelClient::_refreshPolicy() {
  if (closed || !http) return ready();
  auto self = shared_from_this();
  std::string key = policyCacheKey();
  Text revision;
  if (auto it = policyCache().find(key); it != policyCache().end())
    revision = textMember(it->second.document, "revision");
  std::string platform = sdkPlatform ? *sdkPlatform : options->platform;
  engine::Promise<Unit> done;
  auto result = done.future();
  http->fetchSdkConfig(platform, revision)
      .done(
          [self, key, done](Json doc) mutable {
            try {
              long long now = self->nowMs();
              self->http->applyCapabilities(memberOf(doc, "capabilities"));
              auto& cache = policyCache();
              auto it = cache.find(key);
              bool unchanged = doc.contains("unchanged") && doc["unchanged"] == true;
              if (unchanged && it != cache.end()) {
                it->second.fetchedAt = now;
                self->_schedulePolicyRefresh(_ttlMs(it->second.document));
              } else {
                self->_applyPolicyDocument(doc);
                const PolicyEntry& stored = cache[key] = {std::move(doc), now};
                self->_schedulePolicyRefresh(_ttlMs(stored.document));
              }
            } catch (...) {
              self->_schedulePolicyRefresh(60000);
            }
            done.resolve({});
          },
          [self, done](std::exception_ptr error) mutable {
            long long delay = 60000;
            try {
              std::rethrow_exception(error);
            } catch (const TransportException& e) {
              if (e.retryAfter) delay = e.retryAfter->count();
            } catch (...) {
            }
            self->_schedulePolicyRefresh(delay);
            done.resolve({});
          });
  return result;
}

void QuorvelClient::_schedulePolicyRefresh(long long delayMs) {
  if (policyTimer_) policyTimer_->cancel();
  policyTimer_.reset();
  if (closed) return;
  std::weak_ptr<QuorvelClient> weak = shared_from_this();
  policyTimer_ = timers_.after(Millis(std::clamp(delayMs, 60000LL, 3600000LL)), [weak] {
    if (auto self = weak.lock()) self->_refreshPolicy();
  });
}

void QuorvelClient::_applyPolicyDocument(const Json& document) {
  options->applySdkDocument(document);
  _applyIngestBlock(memberOf(document, "ingestBlock"));
  analytics.onOptionsUpdated();
  long long poll = std::clamp(wholeNumber(document, "ttlSeconds").value_or(300), 60LL, 3600LL);
  flags->onPolicyUpdated(poll);
}

void QuorvelClient::_applyIngestBlock(const Json& value) {
  if (!value.is_object()) return;
  auto state = textMember(value, "state");
  if (state == Text("ok")) {
    signals->_clearIngestBlock();
  } else if (state == Text("blocked")) {
    long long s = std::clamp(wholeNumber(value, "retryAfterSeconds").value_or(900), 900LL, 86400LL);
    signals->_pauseAllForIngestBlock(std::chrono::seconds(s), textMember(value, "reason"));
  }
}

// ---- the process-wide slot -------------------------------------------------

std::shared_ptr<QuorvelClient> Quorvel::current() { return slot(); }
void Quorvel::setEnvironment(ClientEnvironment env) { defaultEnvironment() = std::move(env); }
void Quorvel::_resetForTests() {
  // The old client is kept alive on purpose: its timers and requests may still refer to it.
  static auto* graveyard = new std::vector<std::shared_ptr<QuorvelClient>>();
  if (slot()) graveyard->push_back(slot());
  slot().reset();
}

static std::shared_ptr<QuorvelClient> construct(std::shared_ptr<QuorvelOptions> options) {
  try {
    return QuorvelClient::create(std::move(options), defaultEnvironment());
  } catch (const std::exception& e) {
    OptionsInput in;
    in.disabledReason = std::string("init failed (") + e.what() + ")";
    return QuorvelClient::create(std::make_shared<QuorvelOptions>(in), defaultEnvironment());
  }
}

Future<std::shared_ptr<QuorvelClient>> Quorvel::init(std::shared_ptr<QuorvelOptions> options) {
  auto& s = slot();
  if (s && (s->disabled || s->closed)) {
    auto old = s;
    return old->close().then([old, options]() {
      if (slot() == old) slot().reset();
      if (!slot()) slot() = construct(options);
      return slot();
    });
  }
  if (!s) s = construct(std::move(options));
  return engine::make_ready(s);
}

}  // namespace quorvel
