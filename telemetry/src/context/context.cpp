#include "context/context.h"

#include <gio/gio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "private_file.h"
#include "regular_file.h"

namespace quorvel {

WallClock systemWallClock() {
  return [] { return std::chrono::system_clock::now(); };
}

TimePoint clampedTime(long long seconds, long long micros) {
  constexpr long long kLast = 7289654399;  // 2200-12-31T23:59:59Z
  if (seconds < 0) return TimePoint();
  if (seconds > kLast) return TimePoint(std::chrono::seconds(kLast));
  return TimePoint(std::chrono::seconds(seconds)) + std::chrono::microseconds(micros);
}

// ---- storage ---------------------------------------------------------------

Text MemoryQuorvelStorage::read(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}
void MemoryQuorvelStorage::write(const std::string& key, const std::string& value) { values_[key] = value; }
void MemoryQuorvelStorage::remove(const std::string& key) { values_.erase(key); }

static std::string applicationId() {
  if (GApplication* app = g_application_get_default())
    if (const char* id = g_application_get_application_id(app); id && *id) return id;
  if (const char* name = g_get_prgname(); name && *name) return name;
  return "";
}

std::string PreferencesQuorvelStorage::defaultPath() {
  std::string id = applicationId();
  if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..") return "";
  // Read from the environment each time: GLib caches its own answer for the process.
  std::string dataDir;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) dataDir = x;
  else if (const char* h = std::getenv("HOME"); h && *h) dataDir = std::string(h) + "/.local/share";
  else return "";
  return dataDir + "/" + id + "/quorvel_preferences.json";
}

std::shared_ptr<PreferencesQuorvelStorage> PreferencesQuorvelStorage::create() {
  std::string path = defaultPath();
  if (path.empty()) return nullptr;
  return open(path);
}

std::shared_ptr<PreferencesQuorvelStorage> PreferencesQuorvelStorage::open(const std::string& path) {
  std::shared_ptr<PreferencesQuorvelStorage> store(new PreferencesQuorvelStorage(path));
  std::string text;
  std::error_code ec =
      vault_core::files::read_regular_file(path, kMaxFileBytes, text, vault_core::files::FinalLink::Follow);
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return store;  // nothing yet
  if (ec) return nullptr;
  Json parsed = parseJson(text);
  if (parsed.is_discarded() || !parsed.is_object()) return nullptr;
  store->values_ = std::move(parsed);
  return store;
}

Text PreferencesQuorvelStorage::read(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void PreferencesQuorvelStorage::write(const std::string& key, const std::string& value) {
  values_[key] = value;
  persist();
}

void PreferencesQuorvelStorage::remove(const std::string& key) {
  values_.erase(key);
  persist();
}

namespace {

// The one writer thread of the preferences files: the newest text per path,
// written in turn. Never destroyed; a normal exit drains it.
class PreferencesWriter {
 public:
  static PreferencesWriter& get() {
    static auto* writer = new PreferencesWriter();
    return *writer;
  }
  void submit(const std::string& path, std::string text) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!started_) {
      try {
        std::thread([this] { run(); }).detach();
        started_ = true;
        // A normal exit waits for the newest text to land (the session id and its time would be lost otherwise).
        std::atexit([] { PreferencesWriter::get().drain(); });
      } catch (const std::system_error&) {
        lock.unlock();
        writePrivateFile(path, text);  // no thread to be had: written here, as a write never fails loudly
        return;
      }
    }
    pending_[path] = std::move(text);
    wake_.notify_all();
  }
  void drain() {
    std::unique_lock<std::mutex> lock(mu_);
    idle_.wait(lock, [this] { return pending_.empty() && !writing_; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return !pending_.empty(); });
      auto next = pending_.extract(pending_.begin());
      writing_ = true;
      lock.unlock();
      writePrivateFile(next.key(), next.mapped());  // failures are quiet: the in-memory copy stays authoritative
      lock.lock();
      writing_ = false;
      if (pending_.empty()) idle_.notify_all();
    }
  }
  std::mutex mu_;
  std::condition_variable wake_, idle_;
  std::map<std::string, std::string> pending_;
  bool started_ = false, writing_ = false;
};

}  // namespace

void PreferencesQuorvelStorage::persist() const { PreferencesWriter::get().submit(path_, dumpJson(values_)); }

void PreferencesQuorvelStorage::waitForWrites() { PreferencesWriter::get().drain(); }

Text writePrivateFile(const std::string& path, const std::string& text) {
  namespace files = vault_core::files;
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (std::error_code ec = files::make_private_dir(dir))
    return "cannot create the folder of " + path + ": " + ec.message();
  const files::WriteResult written =
      files::write_private_file(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  if (!written) return std::nullopt;
  return "cannot write " + path + ": " + std::strerror(written.err);
}

// ---- runtime context -------------------------------------------------------

std::string RuntimeContext::newSessionId() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      std::random_device rd;  // the kernel source failed; fall back to the library's
      for (auto& b : bytes) b = static_cast<unsigned char>(rd());
      break;
    }
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string RuntimeContext::isoTimestamp(TimePoint time) {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(time.time_since_epoch()).count();
  long long secs = us / 1000000, frac = us % 1000000;
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  char f[8];
  std::snprintf(f, sizeof f, "%06lld", frac);
  std::string fs(f);
  while (fs.size() > 3 && fs.back() == '0') fs.pop_back();
  return std::string(buf) + fs + "Z";
}

static bool digits(const std::string& s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

std::optional<TimePoint> RuntimeContext::parseTime(const Text& text) {
  if (!text || text->empty()) return std::nullopt;
  const std::string s = trim(*text);
  int y, mo, d, h = 0, mi = 0, se = 0;
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' || !digits(s, 8, 2, d))
    return std::nullopt;
  size_t i = 10;
  long long micros = 0;
  bool hasOffset = false;
  long offsetSeconds = 0;
  if (i < s.size()) {
    if (s[i] != 'T' && s[i] != 't' && s[i] != ' ') return std::nullopt;
    if (!digits(s, i + 1, 2, h) || s.size() < i + 6 || s[i + 3] != ':' || !digits(s, i + 4, 2, mi)) return std::nullopt;
    i += 6;
    if (i < s.size() && s[i] == ':') {
      if (!digits(s, i + 1, 2, se)) return std::nullopt;
      i += 3;
      if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
        ++i;
        size_t start = i;
        long long scale = 100000;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
          if (scale > 0) micros += (s[i] - '0') * scale;
          scale /= 10;
          ++i;
        }
        if (i == start) return std::nullopt;
      }
    }
    if (i < s.size()) {
      if (s[i] == 'Z' || s[i] == 'z') {
        hasOffset = true;
        ++i;
      } else if (s[i] == '+' || s[i] == '-') {
        int oh, om = 0;
        int sign = s[i] == '-' ? -1 : 1;
        if (!digits(s, i + 1, 2, oh)) return std::nullopt;
        i += 3;
        if (i < s.size() && s[i] == ':') ++i;
        if (i < s.size()) {
          if (!digits(s, i, 2, om)) return std::nullopt;
          i += 2;
        }
        hasOffset = true;
        offsetSeconds = sign * (oh * 3600L + om * 60L);
      }
    }
    if (i != s.size()) return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 24 || mi > 59 || se > 59) return std::nullopt;
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  time_t t;
  if (hasOffset) {
    t = timegm(&tm) - offsetSeconds;
  } else {
    tm.tm_isdst = -1;
    t = mktime(&tm);
  }
  return clampedTime(static_cast<long long>(t), micros);
}

static std::string runtimeVersion() { return __VERSION__; }

Json RuntimeContext::platformTags() {
  Json tags = Json::object();
  struct utsname u {};
  std::string os = "linux";
  if (::uname(&u) == 0) {
    os = u.sysname;
    for (auto& c : os) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  tags["os"] = os;
  std::string v = runtimeVersion();
  if (!v.empty()) tags[std::string(kRuntimePlatform) + ".version"] = v.substr(0, v.find(' '));
  return tags;
}

Json RuntimeContext::platformExtra() {
  Json extra = Json::object();
  std::string v = runtimeVersion();
  if (v.empty()) return extra;
  extra[std::string(kRuntimePlatform) + "_version"] = v;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return extra;
  extra["hostname"] = std::string(host);
  unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return extra;
  extra["number_of_processors"] = n;
  return extra;
}

Json RuntimeContext::collect() {
  Json out = Json::object();
  out["url"] = url() ? Json(*url()) : Json();
  out["requestId"] = requestId() ? Json(*requestId()) : Json();
  Json tags = Json::object();
  tags["runtime"] = kRuntimePlatform;
  Json platform = platformTags();
  for (auto& [k, v] : platform.items()) tags[k] = v;
  out["tags"] = tags;
  out["extra"] = platformExtra();
  return out;
}

Text RuntimeContext::encodeExtraJson(const Json& extra) {
  if (!extra.is_object() || extra.empty()) return std::nullopt;
  try {
    return extra.dump();  // strict: a value that cannot be written leaves the event without extras
  } catch (...) {
    return std::nullopt;
  }
}

// ---- fail-safe -------------------------------------------------------------

namespace {
struct FailSafeState {
  bool disabledPrinted = false;
  std::map<std::string, TimePoint> lastLog;
  std::function<void(const std::string&)> sink;
  WallClock clock = systemWallClock();
};
FailSafeState& failSafe() {
  static auto* state = new FailSafeState();  // never destroyed: late logging at exit stays safe
  return *state;
}
bool debugEnabled() {
  const char* v = std::getenv("G_MESSAGES_DEBUG");
  if (!v) return false;
  std::string s(v);
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t end = s.find_first_of(" ,:;", pos);
    std::string word = s.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (word == "Quorvel" || word == "all") return true;
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return false;
}
}  // namespace

void FailSafe::_emit(const std::string& text, bool toStdout) {
  try {
    if (toStdout) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
      return;
    }
    auto& s = failSafe();
    if (s.sink) {
      s.sink(text);
    } else if (debugEnabled()) {
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fputc('\n', stderr);
    }
  } catch (...) {
  }
}

bool FailSafe::warnDisabledOnce(const std::string& reason) {
  auto& s = failSafe();
  if (s.disabledPrinted) return false;
  s.disabledPrinted = true;
  _emit("[Quorvel] Quorvel is disabled: " + reason + ". The app keeps running and nothing is sent.", true);
  return true;
}

bool FailSafe::logRateLimited(const std::string& key, const std::string& message) {
  auto& s = failSafe();
  TimePoint now = s.clock();
  auto it = s.lastLog.find(key);
  if (it != s.lastLog.end() && now - it->second < std::chrono::seconds(60)) return false;
  s.lastLog[key] = now;
  _emit(message, false);
  return true;
}

void FailSafe::debug(const std::string& message) { _emit(message, false); }

std::string FailSafe::keyPreview(std::string_view key) {
  std::string t = trim(key);
  // Count characters, not bytes, so a multi-byte letter is never cut in half.
  size_t chars = 0, cut = t.size();
  for (size_t i = 0; i < t.size(); ++i)
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) {
      if (chars == 8) {
        cut = i;
        break;
      }
      ++chars;
    }
  if (cut == t.size()) return t;
  return t.substr(0, cut) + "\u2026";
}

void FailSafe::setDebugSink(std::function<void(const std::string&)> sink) { failSafe().sink = std::move(sink); }
void FailSafe::setClock(WallClock clock) { failSafe().clock = clock ? std::move(clock) : systemWallClock(); }
void FailSafe::resetForTests() {
  auto& s = failSafe();
  s.disabledPrinted = false;
  s.lastLog.clear();
}

}  // namespace quorvel
