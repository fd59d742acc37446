#include "transport/ingest.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel {

namespace {
struct CodeRow {
  IngestProblemCode code;
  const char* wire;
  bool retryable, global;
};
constexpr CodeRow kCodes[] = {
    {IngestProblemCode::invalidKey, "invalid_key", false, true},
    {IngestProblemCode::insufficientScope, "insufficient_scope", false, false},
    {IngestProblemCode::forbiddenOrigin, "forbidden_origin", false, false},
    {IngestProblemCode::wrongCell, "wrong_cell", false, true},
    {IngestProblemCode::invalidBody, "invalid_body", false, false},
    {IngestProblemCode::invalidRelease, "invalid_release", false, false},
    {IngestProblemCode::quotaExceeded, "quota_exceeded", true, false},
    {IngestProblemCode::ingestBlocked, "ingest_blocked", true, false},
    {IngestProblemCode::rateLimited, "rate_limited", true, false},
    {IngestProblemCode::notFound, "not_found", false, true},
    {IngestProblemCode::invalidScope, "invalid_scope", false, false},
};
const CodeRow* rowOf(const Text& code) {
  if (!code || code->empty()) return nullptr;
  for (const auto& r : kCodes)
    if (*code == r.wire) return &r;
  return nullptr;
}
std::string lowerText(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
bool contains(const Text& hay, const char* needle) { return hay && lowerText(*hay).find(needle) != std::string::npos; }
Millis saturatingMillis(double ms) { return Millis(saturate(ms)); }
}  // namespace

Millis delayOfSeconds(long long seconds) {
  if (seconds <= 0) return Millis(0);
  if (seconds >= kMaxDelay.count() / 1000) return kMaxDelay;
  return Millis(seconds * 1000);
}

std::optional<IngestProblemCode> tryParseProblemCode(const Text& text) {
  if (auto r = rowOf(text)) return r->code;
  return std::nullopt;
}

// ---- problem documents -----------------------------------------------------

static Text trimmedText(const Json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  std::string t = trim(it->get<std::string>());
  if (t.empty()) return std::nullopt;
  return t;
}

static std::optional<TimePoint> timeOf(const Json& v) {
  if (v.is_string()) return RuntimeContext::parseTime(trim(v.get<std::string>()));
  if (v.is_number()) {
    double n = v.get<double>();
    if (!(n > 0)) return std::nullopt;
    double ms = std::min(n < 1e12 ? n * 1000.0 : n, 8.0e12);  // a cap before the conversion to an integer
    long long whole = saturate(std::round(ms));
    return clampedTime(whole / 1000, (whole % 1000) * 1000);
  }
  return std::nullopt;
}

IngestError IngestError::parse(const std::string& text) {
  IngestError e;
  Json doc = parseJson(text);
  if (doc.is_discarded() || !doc.is_object()) return e;
  auto intOf = [&](const char* key) -> std::optional<long long> {
    auto it = doc.find(key);
    if (it == doc.end()) return std::nullopt;
    return intMember(*it);
  };
  e.code = trimmedText(doc, "code");
  auto d = doc.find("detail");
  e.detail = (d != doc.end() && !d->is_null()) ? trimmedText(doc, "detail") : trimmedText(doc, "title");
  if (auto r = rowOf(e.code)) e.retryable = r->retryable;
  e.retryAfterSeconds = intOf("retryAfterSeconds");
  e.reason = trimmedText(doc, "reason");
  e.meter = trimmedText(doc, "meter");
  e.type = trimmedText(doc, "type");
  e.title = trimmedText(doc, "title");
  e.requestId = trimmedText(doc, "requestId");
  e.cell = trimmedText(doc, "cell");
  e.url = trimmedText(doc, "url");
  e.status = intOf("status");
  for (const char* k : {"resetAt", "resetsAt", "periodResetAt", "periodEnd"})
    if (auto it = doc.find(k); it != doc.end())
      if (auto t = timeOf(*it)) {
        e.resetAt = t;
        break;
      }
  return e;
}

bool IngestError::isPermanent() const {
  if (retryable && *retryable) return false;
  if (auto r = rowOf(code)) return !r->retryable;
  return retryable && !*retryable;
}

bool IngestError::isGlobalCredentialFailure() const {
  auto r = rowOf(code);
  return r && r->global;
}

bool IngestError::isScopeOnly() const {
  return (code && *code == "insufficient_scope") || contains(detail, "lacks required scope");
}

Text IngestError::disabledSignal() const {
  if (!isPermanent() || isGlobalCredentialFailure() || isScopeOnly()) return std::nullopt;
  if (contains(detail, "tracing is disabled") || contains(detail, "performance is disabled"))
    return std::string("spans");
  if (contains(detail, "analytics is disabled")) return std::string("analytics");
  if (contains(detail, "session replay is disabled")) return std::string("replay");
  return std::nullopt;
}

// ---- transport failures ----------------------------------------------------

bool TransportException::isQuotaExceeded() const {
  if (isIngestBlocked()) return false;
  return (status && *status == 402) || (code && *code == "quota_exceeded");
}

bool TransportException::isRateLimited() const {
  return (status && *status == 429) || (code && *code == "rate_limited");
}

bool TransportException::isTransient() const {
  if (isQuotaExceeded()) return false;
  if (retryable && !*retryable) return false;
  if (isRateLimited() || (retryable && *retryable)) return true;
  if (!status || *status == 408) return true;
  return *status >= 500;
}

TransportException TransportException::wrap(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const TransportException& e) {
    return e;
  } catch (const std::exception& e) {
    return TransportException(e.what());
  } catch (...) {
    return TransportException("unknown error");
  }
}

TransportException problemFailure(std::string message, int status, const IngestError& problem,
                                  std::optional<Millis> retryAfterHeader) {
  TransportException e(std::move(message));
  e.status = status;
  e.code = problem.code;
  e.retryable = problem.retryable;
  e.detail = problem.detail;
  e.resetAt = problem.resetAt;
  e.meter = problem.meter;
  e.reason = problem.reason;
  e.retryAfter = retryAfterHeader;
  if (!e.retryAfter && problem.retryAfterSeconds && *problem.retryAfterSeconds >= 0)
    e.retryAfter = delayOfSeconds(*problem.retryAfterSeconds);
  return e;
}

IngestPausedException::IngestPausedException(const std::string& op, const std::string& pauseReason, Millis remaining)
    : TransportException("Quorvel " + op + " paused (" + pauseReason + ") for " +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(remaining).count()) + "s") {
  retryAfter = remaining;
  reason = pauseReason;
}

// ---- backoff ---------------------------------------------------------------

Millis IngestBackoff::_exponential(int n) {
  int e = std::clamp(n - 1, 0, 20);
  long long ms = (1LL << e) * 1000;
  return Millis(ms >= 300000 ? 300000 : ms);
}

Millis IngestBackoff::_fullJitter(Millis d) const {
  double m = static_cast<double>(d.count());
  return saturatingMillis(std::round(m * (0.5 + 0.5 * random_())));
}

Millis IngestBackoff::_jitterUp(Millis d) const {
  double m = static_cast<double>(d.count());
  return Millis(d.count() + saturate(std::round(random_() * m * 0.2)));
}

Millis IngestBackoff::quotaPauseFor(const TransportException& e, TimePoint now) const {
  Millis p = e.resetAt ? std::chrono::duration_cast<Millis>(*e.resetAt - now) : e.retryAfter.value_or(Millis(600000));
  return std::clamp(p, Millis(1000), Millis(3600000));
}

Millis IngestBackoff::ingestBlockPauseFor(const TransportException& e) { return blockSeconds(e); }

std::chrono::seconds blockSeconds(const TransportException& e) {
  long long s = e.retryAfter ? std::chrono::duration_cast<std::chrono::seconds>(*e.retryAfter).count() : 900;
  return std::chrono::seconds(std::clamp(s, 900LL, 86400LL));
}

void IngestBackoff::_pause(TimePoint until, const std::string& reason) {
  if (isPaused() && *pausedUntil_ > until) return;
  pausedUntil_ = until;
  reason_ = reason;
}

ExportFailure IngestBackoff::onFailure(const TransportException& e) {
  TimePoint now = clock_();
  if (e.isIngestBlocked()) {
    _pause(now + ingestBlockPauseFor(e), "ingest_blocked");
    return {"network", true};
  }
  if (e.isQuotaExceeded()) {
    _pause(now + quotaPauseFor(e, now), "quota");
    return {"quota", false};
  }
  Millis retryAfter = e.retryAfter.value_or(Millis(0));
  if (e.isRateLimited()) {
    ++attempts_;
    _pause(now + _jitterUp(std::max(_exponential(attempts_), retryAfter)), "rate_limited");
    return {"rate_limited", true};
  }
  if (!e.isTransient()) return {"network", false};
  ++attempts_;
  Millis exp = _exponential(attempts_);
  _pause(now + (exp >= retryAfter ? _fullJitter(exp) : retryAfter), "network");
  return {"network", false};
}

void IngestBackoff::onSuccess() {
  attempts_ = 0;
  pausedUntil_.reset();
  reason_.reset();
}

void IngestBackoff::pauseForQuota(const TransportException& e) {
  TimePoint now = clock_();
  _pause(now + quotaPauseFor(e, now), "quota");
}

bool IngestBackoff::isPaused() const { return pausedUntil_ && clock_() < *pausedUntil_; }

std::optional<Millis> IngestBackoff::remaining() const {
  if (!pausedUntil_) return std::nullopt;
  TimePoint now = clock_();
  if (!(now < *pausedUntil_)) return std::nullopt;
  return std::chrono::duration_cast<Millis>(*pausedUntil_ - now);
}

Text IngestBackoff::pauseReason() const { return isPaused() ? reason_ : std::nullopt; }
std::string IngestBackoff::closeReason() const { return pauseReason().value_or("network"); }
std::string IngestBackoff::overflowReason() const {
  return pauseReason() == Text("rate_limited") ? "rate_limited" : "queue_overflow";
}
Text IngestBackoff::refuseReason() const { return pauseReason() == Text("quota") ? Text("quota") : std::nullopt; }

// ---- the client's reactions ------------------------------------------------

SignalControl::SignalControl(WallClock clock, Random random)
    : clock_(clock), backoffs_{IngestBackoff(clock, random), IngestBackoff(clock, random),
                               IngestBackoff(clock, random), IngestBackoff(clock, random),
                               IngestBackoff(clock, random), IngestBackoff(clock, random)} {}

void SignalControl::_pauseAllForIngestBlock(std::chrono::seconds duration, const Text& reason) {
  TimePoint until = clock_() + duration;
  for (auto& b : backoffs_) b._pause(until, "ingest_blocked");
  if (!ingestBlockAnnounced) {
    ingestBlockAnnounced = true;
    FailSafe::logRateLimited("ingest_blocked", "[Quorvel] Ingest is blocked" +
                                                   (reason && !reason->empty() ? " (" + *reason + ")" : "") +
                                                   "; backing off for " + std::to_string(duration.count()) + "s");
  }
}

void SignalControl::_clearIngestBlock() {
  ingestBlockAnnounced = false;
  for (auto& b : backoffs_)
    if (b.storedReason() == Text("ingest_blocked")) b.onSuccess();
}

void SignalControl::_pauseNamedMeter(const TransportException& e) {
  if (!e.meter) return;
  if (*e.meter == "events") events().pauseForQuota(e);
  else if (*e.meter == "spans" || *e.meter == "transactions") spans().pauseForQuota(e);
  else if (*e.meter == "analytics") analytics().pauseForQuota(e);
}

void SignalControl::_handleTransportError(const TransportException& e, IngestSignal signal) {
  if (e.isIngestBlocked()) return _pauseAllForIngestBlock(blockSeconds(e), e.reason);
  if (e.isQuotaExceeded()) return _pauseNamedMeter(e);
  IngestError err;
  err.code = e.code;
  err.detail = e.detail ? e.detail : Text(e.message);
  err.retryable = e.retryable;
  if (!err.isPermanent()) return;
  if (auto s = err.disabledSignal()) {
    if (*s == "spans") return void(spansSignalOff = true);
    if (*s == "analytics") return void(analyticsSignalOff = true);
    if (*s == "events") return void(eventsSignalOff = true);
  }
  if (err.isScopeOnly()) {
    switch (signal) {
      case IngestSignal::events: eventsSignalOff = true; break;
      case IngestSignal::spans: spansSignalOff = true; break;
      case IngestSignal::transactions: eventsSignalOff = spansSignalOff = true; break;
      default: analyticsSignalOff = true; break;
    }
  } else {
    eventsSignalOff = spansSignalOff = analyticsSignalOff = true;
  }
  if (!permanentErrorLogged) {
    permanentErrorLogged = true;
    FailSafe::debug("[Quorvel] ingest disabled after permanent client error: " + e.message);
  }
}

void SignalControl::afterGuardedFailure(IngestBackoff& backoff, const TransportException& e) {
  backoff.onFailure(e);
  if (e.isIngestBlocked()) _pauseAllForIngestBlock(blockSeconds(e), e.reason);
  else if (e.isQuotaExceeded()) _pauseNamedMeter(e);
}

engine::Future<Json> SignalControl::_guarded(IngestBackoff& backoff, const std::string& op,
                                             std::function<engine::Future<Json>()> call) {
  if (backoff.isPaused()) {
    auto left = backoff.remaining();
    return engine::make_failed<Json>(std::make_exception_ptr(
        IngestPausedException(op, backoff.pauseReason().value_or("network"), left.value_or(Millis(0)))));
  }
  engine::Future<Json> started;
  try {
    started = call();
  } catch (...) {
    started = engine::make_failed<Json>(std::current_exception());
  }
  engine::Promise<Json> done;
  auto result = done.future();
  started.done(
      [&backoff, done](Json value) mutable {
        backoff.onSuccess();
        done.resolve(std::move(value));
      },
      [this, &backoff, done](std::exception_ptr error) mutable {
        afterGuardedFailure(backoff, TransportException::wrap(error));
        done.reject(error);
      });
  return result;
}

}  // namespace quorvel
