// The error event as it travels: severity levels, the `Event` record and its
// wire map, the exception payload with its frames, and the `Scrubber` that
// hides sensitive-looking values whenever an event is written out.
// Everything here is pure and runs on the UI thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace quorvel {

inline constexpr const char* kRuntimePlatform = "cpp";
inline constexpr const char* kToolkitPlatform = "gtk";
inline constexpr const char* kSdkName = "quorvel-cpp";
inline constexpr const char* kSdkVersion = "0.4.2";

// ---- severity --------------------------------------------------------------

enum class SeverityLevel { debug, info, warning, error, fatal };

struct Severity {
  static std::optional<SeverityLevel> tryFromMixed(const Json& value);
  static const char* wireName(SeverityLevel level);
  static const char* toEventType(SeverityLevel level);
  static bool atLeast(SeverityLevel level, SeverityLevel other) { return level >= other; }
};

// ---- event -----------------------------------------------------------------

struct EventFields {
  std::string message;
  SeverityLevel level = SeverityLevel::error;
  Text eventType, title, stackTrace, release, commitSha, releaseRefKind, userId, anonymousId, sessionId, requestId, url;
  Json tags;  // text-to-text object, or null
  Text extraJson, timestamp;
  Json exception;  // object, or null
  Text platform, traceId, spanId;
  Json breadcrumbs;  // list of objects, or null
  Text userAgent, serviceName, serviceVersion;
};

class Event {
 public:
  // Throws std::invalid_argument "Event message must not be empty." for a blank message.
  explicit Event(EventFields fields);
  const EventFields& fields() const { return f_; }
  Json toWire() const;
  static std::optional<Event> tryFromWire(Json wire);  // takes the members it keeps

 private:
  EventFields f_;
};

// ---- exception payload and frames ------------------------------------------

// What the SDK knows of a caught error: its text and its run-time type name,
// with "::" written as "." so the last-dot rule strips namespaces.
struct ErrorValue {
  std::string text;
  std::string runtimeType;  // e.g. "std.runtime_error"
  bool errorFamily = true;  // std::exception or one of ours
};

struct ExceptionMechanism {
  std::string type = "generic";
  bool handled = true;
  bool synthetic = false;
  Json toWire() const;
};

// One parsed stack frame (engine's text format: "#n function (file[:line])").
struct TraceFrame {
  std::string uri;  // see StackFrameBuilder::uriOf
  std::optional<int> line, column;
  std::string member;
};

struct StackFrameBuilder {
  // Frames are innermost first; the result is outermost first.
  static Json framesFromTrace(const std::vector<TraceFrame>& frames, const std::string& platform);
  static Json fromTraceFrame(const TraceFrame& frame, const std::string& platform);
  static bool isInApp(std::string_view uri);
  // Maps a library or source path and a function name to the URI forms the
  // in-app rules know: "native:" for system libraries, "package:gtk/" for the
  // toolkit stack, "package:quorvel/" for the SDK, "package:<app>/" for our
  // own libraries, else "file://" + the path (home already written as "~").
  static std::string uriOf(std::string_view file, std::string_view function);
};

struct ExceptionPayloadBuilder {
  static Json fromError(const ErrorValue& error, const std::vector<TraceFrame>& stack, const std::string& platform,
                        const std::optional<ExceptionMechanism>& mechanism);
  static std::string messageOf(const ErrorValue& error);
  static std::string typeName(const ErrorValue& error);
  static std::string shortName(const ErrorValue& error);
  static std::string sanitizeTypeName(std::string_view name);

 private:
  static Text _humanMessage(std::string_view message, const ErrorValue& error);
};

// ---- scrubber --------------------------------------------------------------

struct Scrubber {
  static constexpr const char* kFiltered = "[Filtered]";
  static Json scrub(const Json& value, int depth = 0);
  static Json scrubTags(const Json& tags);
  static std::string scrubJson(const std::string& text);
  static bool isSensitiveKey(std::string_view key);
  static void setExtraFields(const std::vector<std::string>& fields);
};

Text normalizeServiceField(const Text& value);

}  // namespace quorvel
