// What the client needs around each event: the key-value storage (memory or
// the preferences file), the runtime context (tags and extra values of the
// process, timestamps, ids), and FailSafe, the one stdout line of a disabled
// client plus the rate-limited debug log through which every other SDK
// failure is reported instead of reaching the app. UI thread only.
#pragma once

#include "protocol/protocol.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace quorvel {

using TimePoint = std::chrono::system_clock::time_point;
using WallClock = std::function<TimePoint()>;
WallClock systemWallClock();

// A time read from outside (seconds since the epoch) as a time point, clamped
// to the years 1970 to 2200: outside about 1678 to 2262 the clock's count
// overflows, and a clamp to its very limit would overflow again in "then - now".
TimePoint clampedTime(long long seconds, long long micros = 0);

// ---- storage ---------------------------------------------------------------

// Writes update the copy that read() sees at once, so two saves started one
// after the other never lose each other's entries.
class QuorvelStorage {
 public:
  virtual ~QuorvelStorage() = default;
  virtual Text read(const std::string& key) const = 0;
  virtual void write(const std::string& key, const std::string& value) = 0;
  virtual void remove(const std::string& key) = 0;
  virtual bool persistent() const { return false; }
};

class MemoryQuorvelStorage final : public QuorvelStorage {
 public:
  Text read(const std::string& key) const override;
  void write(const std::string& key, const std::string& value) override;
  void remove(const std::string& key) override;

 private:
  std::map<std::string, std::string> values_;
};

// A JSON object of text values in <data dir>/<application id>/quorvel_preferences.json,
// rewritten whole by writePrivateFile after each change. The write runs on a
// writer thread of its own (its two fsyncs take milliseconds), newest text
// last; read() sees a change at once.
class PreferencesQuorvelStorage final : public QuorvelStorage {
 public:
  static constexpr size_t kMaxFileBytes = 1 << 20;
  // Fails (nullptr) when there is no application id, or the file exists and
  // is not a regular file of at most 1 MiB holding a JSON object (nested at
  // most kMaxJsonDepth deep); such a file is left untouched.
  static std::shared_ptr<PreferencesQuorvelStorage> create();
  static std::shared_ptr<PreferencesQuorvelStorage> open(const std::string& path);
  static std::string defaultPath();  // empty without an application id
  // Waits until every write handed to the writer thread has landed or failed.
  static void waitForWrites();

  Text read(const std::string& key) const override;
  void write(const std::string& key, const std::string& value) override;
  void remove(const std::string& key) override;
  bool persistent() const override { return true; }
  const std::string& path() const { return path_; }

 private:
  explicit PreferencesQuorvelStorage(std::string path) : path_(std::move(path)) {}
  void persist() const;
  std::string path_;
  Json values_ = Json::object();
};

// Writes text as the private file at path (a new file 0600, every byte,
// fsync, rename, fsync of the folder), creating missing folders with mode
// 0700. Returns the failure's text, or none on success.
Text writePrivateFile(const std::string& path, const std::string& text);

// ---- runtime context -------------------------------------------------------

struct RuntimeContext {
  static std::string newSessionId();
  static std::string isoTimestamp(TimePoint time);
  static std::optional<TimePoint> parseTime(const Text& text);
  static Json collect();                         // {"url", "requestId", "tags", "extra"}
  static Text userId() { return std::nullopt; }  // nothing in this system scopes these
  static Text requestId() { return std::nullopt; }
  static Text url() { return std::nullopt; }
  static Text encodeExtraJson(const Json& extra);
  static Json platformTags();
  static Json platformExtra();
};

// ---- fail-safe logging -----------------------------------------------------

struct FailSafe {
  static bool warnDisabledOnce(const std::string& reason);
  static bool logRateLimited(const std::string& key, const std::string& message);
  static void debug(const std::string& message);  // unlimited, for once-only lines
  static std::string keyPreview(std::string_view key);

  // Test seams: where debug lines go (default: stderr when G_MESSAGES_DEBUG
  // names "Quorvel" or "all"), the clock of the rate limit, and a reset.
  static void setDebugSink(std::function<void(const std::string&)> sink);
  static void setClock(WallClock clock);
  static void resetForTests();

 private:
  static void _emit(const std::string& text, bool toStdout);
};

}  // namespace quorvel
