#include "protocol/protocol.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace quorvel {

static std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

static bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
static bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// ---- severity --------------------------------------------------------------

std::optional<SeverityLevel> Severity::tryFromMixed(const Json& value) {
  std::string t = lower(trim(textForm(value)));
  if (t == "debug") return SeverityLevel::debug;
  if (t == "info" || t == "notice") return SeverityLevel::info;
  if (t == "warning" || t == "warn") return SeverityLevel::warning;
  if (t == "error" || t == "err") return SeverityLevel::error;
  if (t == "critical" || t == "alert" || t == "emergency" || t == "fatal") return SeverityLevel::fatal;
  return std::nullopt;
}

const char* Severity::wireName(SeverityLevel level) {
  switch (level) {
    case SeverityLevel::debug: return "debug";
    case SeverityLevel::info: return "info";
    case SeverityLevel::warning: return "warning";
    case SeverityLevel::error: return "error";
    case SeverityLevel::fatal: return "fatal";
  }
  return "error";
}

const char* Severity::toEventType(SeverityLevel level) {
  return level == SeverityLevel::fatal ? "error" : wireName(level);
}

// ---- event -----------------------------------------------------------------

Event::Event(EventFields fields) : f_(std::move(fields)) {
  if (isBlank(f_.message)) throw std::invalid_argument("Event message must not be empty.");
}

static bool emptyJson(const Json& v) {
  return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) || (v.is_object() && v.empty()) ||
         (v.is_array() && v.empty());
}

Json Event::toWire() const {
  Json w = Json::object();
  auto put = [&](const char* key, const Json& v) {
    if (!emptyJson(v)) w[key] = v;
  };
  auto text = [](const Text& t) { return t ? Json(*t) : Json(); };
  w["message"] = f_.message;
  w["level"] = Severity::wireName(f_.level);
  w["eventType"] = f_.eventType ? *f_.eventType : std::string(Severity::toEventType(f_.level));
  put("title", text(f_.title));
  put("stackTrace", text(f_.stackTrace));
  put("exception", f_.exception);
  put("platform", text(f_.platform));
  w["sdkVersion"] = kSdkVersion;
  put("release", text(f_.release));
  put("serviceName", text(normalizeServiceField(f_.serviceName)));
  put("serviceVersion", text(normalizeServiceField(f_.serviceVersion)));
  put("commitSha", text(f_.commitSha));
  put("releaseRefKind", text(f_.releaseRefKind));
  put("userId", text(f_.userId));
  put("anonymousId", text(f_.anonymousId));
  put("sessionId", text(f_.sessionId));
  put("requestId", text(f_.requestId));
  put("url", text(f_.url));
  if (f_.tags.is_object()) put("tags", Scrubber::scrubTags(f_.tags));
  if (f_.extraJson) put("extraJson", Scrubber::scrubJson(*f_.extraJson));
  put("timestamp", text(f_.timestamp));
  put("traceId", text(f_.traceId));
  put("spanId", text(f_.spanId));
  put("breadcrumbs", Scrubber::scrub(f_.breadcrumbs));
  put("userAgent", text(f_.userAgent));
  return w;
}

std::optional<Event> Event::tryFromWire(Json wire) {
  try {
    if (!wire.is_object()) return std::nullopt;
    EventFields f;
    auto lv = wire.contains("level") ? Severity::tryFromMixed(wire["level"]) : SeverityLevel::error;
    f.level = lv.value_or(SeverityLevel::error);
    f.message = wire.contains("message") ? textForm(wire["message"]) : std::string("null");
    struct Slot {
      const char* key;
      Text EventFields::*field;
    };
    static const Slot slots[] = {{"eventType", &EventFields::eventType},
                                 {"title", &EventFields::title},
                                 {"stackTrace", &EventFields::stackTrace},
                                 {"release", &EventFields::release},
                                 {"commitSha", &EventFields::commitSha},
                                 {"releaseRefKind", &EventFields::releaseRefKind},
                                 {"userId", &EventFields::userId},
                                 {"anonymousId", &EventFields::anonymousId},
                                 {"sessionId", &EventFields::sessionId},
                                 {"requestId", &EventFields::requestId},
                                 {"url", &EventFields::url},
                                 {"extraJson", &EventFields::extraJson},
                                 {"timestamp", &EventFields::timestamp},
                                 {"platform", &EventFields::platform},
                                 {"traceId", &EventFields::traceId},
                                 {"spanId", &EventFields::spanId},
                                 {"userAgent", &EventFields::userAgent},
                                 {"serviceName", &EventFields::serviceName},
                                 {"serviceVersion", &EventFields::serviceVersion}};
    for (const auto& s : slots) f.*(s.field) = textMember(wire, s.key);
    if (auto it = wire.find("tags"); it != wire.end() && it->is_object()) {
      f.tags = Json::object();
      for (auto& [k, v] : it->items()) f.tags[k] = textForm(v);
    }
    if (auto it = wire.find("exception"); it != wire.end() && it->is_object()) f.exception = std::move(*it);
    if (auto it = wire.find("breadcrumbs"); it != wire.end() && it->is_array()) {
      f.breadcrumbs = Json::array();
      for (auto& b : *it)
        if (b.is_object()) f.breadcrumbs.push_back(std::move(b));
    }
    if (isBlank(f.message)) return std::nullopt;
    return Event(std::move(f));
  } catch (...) {
    return std::nullopt;
  }
}

// ---- exception payload -----------------------------------------------------

Json ExceptionMechanism::toWire() const {
  Json m = Json::object();
  m["type"] = type.empty() ? std::string("generic") : type;
  m["handled"] = handled;
  m["synthetic"] = synthetic;
  return m;
}

std::string ExceptionPayloadBuilder::messageOf(const ErrorValue& error) {
  if (error.text.empty() && error.errorFamily) return error.runtimeType;
  return error.text;
}

std::string ExceptionPayloadBuilder::typeName(const ErrorValue& error) { return sanitizeTypeName(error.runtimeType); }

std::string ExceptionPayloadBuilder::sanitizeTypeName(std::string_view name) {
  std::string n = trim(name);
  auto dot = n.rfind('.');
  if (dot != std::string::npos && dot + 1 < n.size()) n = n.substr(dot + 1);
  if (!n.empty() && n[0] == '_') n.erase(0, 1);
  if (n.size() > 4 && endsWith(n, "Impl")) n.resize(n.size() - 4);
  return n;
}

static bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

static std::string replaceUuids(const std::string& s) {
  static const int groups[] = {8, 4, 4, 4, 12};
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    bool ok = true;
    for (int g = 0; g < 5 && ok; ++g) {
      for (int k = 0; k < groups[g]; ++k, ++j)
        if (j >= s.size() || !isHex(s[j])) {
          ok = false;
          break;
        }
      if (ok && g < 4) {
        if (j < s.size() && s[j] == '-') ++j;
        else ok = false;
      }
    }
    if (ok) {
      out += "<id>";
      i = j;
    } else {
      out += s[i++];
    }
  }
  return out;
}

Text ExceptionPayloadBuilder::_humanMessage(std::string_view message, const ErrorValue& error) {
  std::string t = trim(message);
  if (t.empty()) return std::nullopt;
  if (startsWith(t, "Exception:") && t.size() > 10 && isSpace(t[10])) {
    size_t i = 10;
    while (i < t.size() && isSpace(t[i])) ++i;
    t = t.substr(i);
  }
  std::vector<std::string> candidates;
  for (const std::string& c : {typeName(error), error.runtimeType, sanitizeTypeName(error.runtimeType)})
    if (!c.empty() && std::find(candidates.begin(), candidates.end(), c) == candidates.end()) candidates.push_back(c);
  for (const auto& p : candidates)
    if (startsWith(t, p + ": ")) {
      t = trim(std::string_view(t).substr(p.size() + 2));
      break;
    }
  t = trim(replaceUuids(t));
  if (t.empty()) return std::nullopt;
  bool typeDump = startsWith(t, "Instance of ") || t == error.runtimeType || t == typeName(error) ||
                  (startsWith(t, "_") && endsWith(t, "Impl"));
  if (typeDump) return std::nullopt;
  return t;
}

std::string ExceptionPayloadBuilder::shortName(const ErrorValue& error) {
  auto h = _humanMessage(messageOf(error), error);
  return h ? *h : typeName(error);
}

Json ExceptionPayloadBuilder::fromError(const ErrorValue& error, const std::vector<TraceFrame>& stack,
                                        const std::string& platform,
                                        const std::optional<ExceptionMechanism>& mechanism) {
  Json value = Json::object();
  value["type"] = typeName(error);
  value["value"] = messageOf(error);
  value["mechanism"] = mechanism.value_or(ExceptionMechanism{}).toWire();
  Json st = Json::object();
  st["frames"] = StackFrameBuilder::framesFromTrace(stack, platform);
  value["stacktrace"] = st;
  Json payload = Json::object();
  payload["values"] = Json::array({value});
  return payload;
}

// ---- frames ----------------------------------------------------------------

static std::optional<std::string> packageName(std::string_view uri) {
  if (!startsWith(uri, "package:")) return std::nullopt;
  std::string_view rest = uri.substr(8);
  auto slash = rest.find('/');
  if (slash != std::string_view::npos && slash != 0) return std::string(rest.substr(0, slash));
  if (slash == std::string_view::npos && !rest.empty()) return std::string(rest);
  return std::nullopt;
}

bool StackFrameBuilder::isInApp(std::string_view uri) {
  if (startsWith(uri, "native:")) return false;
  if (startsWith(uri, "package:gtk/")) return false;
  if (uri.find("/.cache/pkg-downloads/") != std::string_view::npos ||
      uri.find("/gtk-sdk/packages/") != std::string_view::npos)
    return false;
  if (startsWith(uri, "package:")) {
    auto name = packageName(uri);
    if (!name) return true;
    static const char* denied[] = {"quorvel",    "quorvel_toolkit", "quorvel_server", "srv",
                                   "srv_router", "srv_static",      "srv_test"};
    for (const char* d : denied)
      if (*name == d) return false;
    return !(startsWith(*name, "srv_") || startsWith(*name, "srvx_"));
  }
  return startsWith(uri, "file:");
}

static std::string baseName(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string StackFrameBuilder::uriOf(std::string_view file, std::string_view function) {
  std::string base = baseName(file);
  if (startsWith(function, "quorvel::toolkit::")) return "package:quorvel_toolkit/" + base;
  if (startsWith(function, "quorvel::")) return "package:quorvel/" + base;
  if (file.empty()) return "";
  static const char* toolkit[] = {"libgtk",   "libgdk",  "libglib", "libgobject",  "libgio",     "libcairo",
                                  "libpango", "libsigc", "libatk",  "libharfbuzz", "libgmodule", "libepoxy"};
  for (const char* t : toolkit)
    if (startsWith(base, t)) return "package:gtk/" + base;
  if (startsWith(base, "libzenquil_app")) return "package:zenquil/" + base;
  if (startsWith(base, "libcobalt_bridge")) return "package:cobalt_bridge/" + base;
  for (const char* sys : {"/lib/", "/lib64/", "/usr/lib/", "/usr/lib64/", "/usr/local/lib/"})
    if (startsWith(file, sys)) return "native:" + base;
  std::string path(file);
  if (const char* home = std::getenv("HOME");
      home && *home && startsWith(path, home) && (path.size() == std::strlen(home) || path[std::strlen(home)] == '/'))
    path = "~" + path.substr(std::strlen(home));
  return "file://" + path;
}

Json StackFrameBuilder::fromTraceFrame(const TraceFrame& frame, const std::string& platform) {
  Json m = Json::object();
  m["platform"] = platform;
  m["inApp"] = isInApp(frame.uri);
  if (!frame.uri.empty()) {
    m["absPath"] = frame.uri;
    m["filename"] = baseName(frame.uri);
    if (auto pkg = packageName(frame.uri)) {
      m["package"] = *pkg;
      m["module"] = *pkg;
    }
  }
  if (!frame.member.empty()) m["functionName"] = frame.member;
  if (frame.line) m["lineno"] = *frame.line;
  if (frame.column) m["colno"] = *frame.column;
  return m;
}

Json StackFrameBuilder::framesFromTrace(const std::vector<TraceFrame>& frames, const std::string& platform) {
  Json out = Json::array();
  try {
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) out.push_back(fromTraceFrame(*it, platform));
  } catch (...) {
    return Json::array();
  }
  return out;
}

// ---- scrubber --------------------------------------------------------------

static std::vector<std::string>& extraSuffixes() {
  static auto* list = new std::vector<std::string>();
  return *list;
}

static std::string normaliseKey(std::string_view key) {
  std::string out;
  for (char c : key) {
    char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) out += l;
  }
  return out;
}

bool Scrubber::isSensitiveKey(std::string_view key) {
  static const char* builtIn[] = {"password",   "passwd",        "pwd",  "secret", "token",
                                  "apikey",     "authorization", "auth", "cookie", "creditcard",
                                  "cardnumber", "cvv",           "cvc",  "ssn",    "privatekey"};
  std::string k = normaliseKey(key);
  if (k.empty()) return false;
  for (const char* s : builtIn)
    if (endsWith(k, s)) return true;
  for (const auto& s : extraSuffixes())
    if (endsWith(k, s)) return true;
  return false;
}

void Scrubber::setExtraFields(const std::vector<std::string>& fields) {
  std::vector<std::string> next;
  for (const auto& f : fields)
    if (auto n = normaliseKey(f); !n.empty()) next.push_back(n);
  extraSuffixes() = std::move(next);
}

Json Scrubber::scrub(const Json& value, int depth) {
  if (depth > 8) return value;
  if (value.is_object()) {
    Json out = Json::object();
    for (auto& [k, v] : value.items()) {
      bool blank = v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty());
      out[k] = (isSensitiveKey(k) && !blank) ? Json(kFiltered) : scrub(v, depth + 1);
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(scrub(v, depth + 1));
    return out;
  }
  return value;
}

Json Scrubber::scrubTags(const Json& tags) {
  Json out = Json::object();
  if (!tags.is_object()) return out;
  for (auto& [k, v] : tags.items()) {
    bool empty = v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty());
    out[k] = (isSensitiveKey(k) && !empty) ? Json(kFiltered) : v;
  }
  return out;
}

std::string Scrubber::scrubJson(const std::string& text) {
  Json parsed;
  try {
    parsed = parseJsonOrThrow(text);
  } catch (const JsonTooDeep&) {
    return {};  // unscrubbable: the event goes without its extras
  } catch (const Json::exception&) {
    return text;  // not JSON: plain text, kept as it is
  }
  std::string scrubbed = dumpJson(scrub(parsed));
  return scrubbed == dumpJson(parsed) ? text : scrubbed;
}

Text normalizeServiceField(const Text& value) {
  if (!value) return std::nullopt;
  std::string t = trim(*value), out;
  auto allowed = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '+' || c == '@' || c == '-';
  };
  for (size_t i = 0; i < t.size();) {
    if (allowed(t[i]) && static_cast<unsigned char>(t[i]) < 0x80) {
      out += t[i++];
    } else {
      while (i < t.size() && !(allowed(t[i]) && static_cast<unsigned char>(t[i]) < 0x80)) ++i;
      out += '-';
    }
  }
  size_t lead = 0;
  while (lead < out.size() && !std::isalnum(static_cast<unsigned char>(out[lead]))) ++lead;
  out.erase(0, lead);
  if (out.size() > 128) out.resize(128);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace quorvel
