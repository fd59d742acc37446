// What a failed ingest request means and how the SDK holds back afterwards:
// problem documents, the transport's failure type, one pause-and-backoff
// state per kind of traffic, and the client's signal switches and pauses.
// UI thread only; time is the wall clock.
#pragma once

#include "integration/options.h"

#include <engine/async.h>

#include <array>
#include <chrono>
#include <stdexcept>

namespace quorvel {

using Millis = std::chrono::milliseconds;

// The longest delay the service can ask for: a hundred years, so that now plus
// any delay stays within the clock's range (larger values saturate here).
inline constexpr Millis kMaxDelay{3153600000000LL};
Millis delayOfSeconds(long long seconds);  // saturating, never negative

enum class IngestProblemCode {
  invalidKey,
  insufficientScope,
  forbiddenOrigin,
  wrongCell,
  invalidBody,
  invalidRelease,
  quotaExceeded,
  ingestBlocked,
  rateLimited,
  notFound,
  invalidScope
};
std::optional<IngestProblemCode> tryParseProblemCode(const Text& text);

struct IngestError {
  Text code, detail;
  std::optional<bool> retryable;
  std::optional<long long> retryAfterSeconds;
  Text reason, meter;
  std::optional<TimePoint> resetAt;
  std::optional<long long> status;
  Text type, title, requestId, cell, url;

  static IngestError parse(const std::string& text);  // never fails
  bool isPermanent() const;
  bool isGlobalCredentialFailure() const;
  bool isScopeOnly() const;
  Text disabledSignal() const;
};

class TransportException : public std::runtime_error {
 public:
  explicit TransportException(std::string message)
      : std::runtime_error("TransportException: " + message), message(std::move(message)) {}
  std::string message;
  std::optional<int> status;
  Text code;
  std::optional<bool> retryable;
  Text detail;
  std::optional<Millis> retryAfter;
  std::optional<TimePoint> resetAt;
  Text meter, reason;

  bool isIngestBlocked() const { return code && *code == "ingest_blocked"; }
  bool isQuotaExceeded() const;
  bool isRateLimited() const;
  bool isTransient() const;
  // Any failure as a TransportException (a foreign one keeps its text).
  static TransportException wrap(std::exception_ptr error);
};

// The failure of an answer with an error status: the problem document's
// fields, and its "retryAfterSeconds" when no Retry-After header gave one.
TransportException problemFailure(std::string message, int status, const IngestError& problem,
                                  std::optional<Millis> retryAfterHeader);

class IngestPausedException : public TransportException {
 public:
  IngestPausedException(const std::string& op, const std::string& pauseReason, Millis remaining);
};

struct ExportFailure {
  std::string reason;
  bool retry = false;
  bool operator==(const ExportFailure&) const = default;
};

class IngestBackoff {
 public:
  IngestBackoff(WallClock clock, Random random) : clock_(std::move(clock)), random_(std::move(random)) {}

  ExportFailure onFailure(const TransportException& e);
  void onSuccess();
  void pauseForQuota(const TransportException& e);
  void _pause(TimePoint until, const std::string& reason);

  bool isPaused() const;
  std::optional<Millis> remaining() const;
  Text pauseReason() const;
  Text storedReason() const { return reason_; }
  std::string closeReason() const;
  std::string overflowReason() const;
  Text refuseReason() const;
  int attempts() const { return attempts_; }

  Millis quotaPauseFor(const TransportException& e, TimePoint now) const;
  static Millis ingestBlockPauseFor(const TransportException& e);

 private:
  static Millis _exponential(int n);
  Millis _fullJitter(Millis d) const;
  Millis _jitterUp(Millis d) const;
  WallClock clock_;
  Random random_;
  std::optional<TimePoint> pausedUntil_;
  Text reason_;
  int attempts_ = 0;
};

// The exporting signals; the scope-only rule switches signals off by position.
enum class IngestSignal { events, spans, transactions, analytics, replay, heatmaps };

// The client's six backoffs, its signal switches and the once-only flags.
class SignalControl {
 public:
  SignalControl(WallClock clock, Random random);
  IngestBackoff& events() { return backoffs_[0]; }
  IngestBackoff& spans() { return backoffs_[1]; }
  IngestBackoff& analytics() { return backoffs_[2]; }
  IngestBackoff& discards() { return backoffs_[3]; }
  IngestBackoff& heatmaps() { return backoffs_[4]; }
  IngestBackoff& flags() { return backoffs_[5]; }

  void _handleTransportError(const TransportException& e, IngestSignal signal);
  void _pauseAllForIngestBlock(std::chrono::seconds duration, const Text& reason);
  void _clearIngestBlock();
  // Runs call unless the backoff is paused; tells the backoff how it went.
  engine::Future<Json> _guarded(IngestBackoff& backoff, const std::string& op,
                                std::function<engine::Future<Json>()> call);
  bool allSignalsOff() const { return eventsSignalOff && spansSignalOff && analyticsSignalOff; }

  bool eventsSignalOff = false, spansSignalOff = false, analyticsSignalOff = false;
  bool permanentErrorLogged = false, ingestBlockAnnounced = false;

 private:
  void _pauseNamedMeter(const TransportException& e);
  void afterGuardedFailure(IngestBackoff& backoff, const TransportException& e);
  WallClock clock_;
  std::array<IngestBackoff, 6> backoffs_;
};

std::chrono::seconds blockSeconds(const TransportException& e);

}  // namespace quorvel
