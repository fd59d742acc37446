#include "identity/identity.h"

#include <array>
#include <cstdlib>

#ifndef QUORVEL_INGEST_DOMAIN
#define QUORVEL_INGEST_DOMAIN "quorvel.example"
#endif

namespace quorvel {

Text envText(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string t = trim(v);
  if (t.empty()) return std::nullopt;
  return t;
}

// ---- credential ------------------------------------------------------------

std::string QuorvelCredential::derivedIngestUrl() const {
  return "https://ingest-" + cell + "." + QUORVEL_INGEST_DOMAIN;
}

uint32_t QuorvelCredential::crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string QuorvelCredential::crc32Base62(std::string_view text) {
  static const char* alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  uint64_t v = crc32(text);
  std::string out(6, '0');
  for (int i = 5; i >= 0; --i) {
    out[i] = alphabet[v % 62];
    v /= 62;
  }
  return out;
}

namespace {
bool lowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool alnum(char c) { return lowerAlnum(c) || (c >= 'A' && c <= 'Z'); }

// [a-z][a-z0-9]*(?:-[a-z0-9]+)*
bool cellShape(std::string_view s) {
  if (s.empty() || !(s[0] >= 'a' && s[0] <= 'z')) return false;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '-') {
      if (i + 1 >= s.size() || s[i + 1] == '-') return false;
    } else if (!lowerAlnum(s[i])) {
      return false;
    }
  }
  return s.back() != '-';
}

// "<cell>_<43 alnum><6 alnum>" at the end; the cell cannot hold "_", so the
// last "_" splits it.
bool cellAndBody(std::string_view rest, std::string& cell) {
  auto us = rest.rfind('_');
  if (us == std::string_view::npos) return false;
  std::string_view c = rest.substr(0, us), tail = rest.substr(us + 1);
  if (tail.size() != 49) return false;
  for (char ch : tail)
    if (!alnum(ch)) return false;
  if (!cellShape(c)) return false;
  cell = std::string(c);
  return true;
}
}  // namespace

QuorvelCredential QuorvelCredential::parse(std::string_view text) {
  std::string t = trim(text);
  QuorvelCredential cred;
  std::string_view v = t;
  bool matched = false;
  for (const char* kind : {"pk", "sk"}) {
    std::string prefix = std::string("qvl_") + kind + "_";
    if (v.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = v.substr(prefix.size());
    for (const char* env : {"prod", "stg", "test", "dev"}) {
      std::string e = std::string(env) + "_";
      if (rest.substr(0, e.size()) == e && cellAndBody(rest.substr(e.size()), cred.cell)) {
        cred.kind = kind;
        matched = true;
      }
    }
  }
  if (!matched && v.substr(0, 8) == "qvl_mon_" && cellAndBody(v.substr(8), cred.cell)) {
    cred.kind = "mon";
    matched = true;
  }
  if (!matched)
    throw std::invalid_argument(
        "Quorvel apiKey must match qvl_pk_|qvl_sk_<env>_<cell>_<43 base62><6 CRC32> or "
        "qvl_mon_<cell>_<43 base62><6 CRC32>.");
  if (cred.cell.size() < 2 || cred.cell.size() > 24)
    throw std::invalid_argument("Quorvel cell id must be 2\u201324 characters (got \"" + cred.cell + "\").");
  if (crc32Base62(v.substr(0, v.size() - 6)) != v.substr(v.size() - 6))
    throw std::invalid_argument("Quorvel apiKey checksum does not match. The key is truncated or mistyped.");
  cred.key = t;
  return cred;
}

void QuorvelCredential::warnIfPublishableOnServer(const QuorvelCredential& credential, const std::string& platform) {
  static int warned = 0;
  if (platform == kToolkitPlatform || !credential.isPublishable() || warned++ > 0) return;
  FailSafe::debug(
      "[Quorvel] qvl_pk_ key on a server SDK. Ingest works, but releases, flag definitions, and monitor check-ins "
      "need a qvl_sk_ key.");
}

// ---- release identity ------------------------------------------------------

Text ReleaseIdentity::_parseResourceAttribute(const Text& text, std::string_view key) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view s = *text;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t comma = s.find(',', pos);
    std::string_view piece = s.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    auto eq = piece.find('=');
    if (eq != std::string_view::npos && piece.find('=', eq + 1) == std::string_view::npos &&
        trim(piece.substr(0, eq)) == key) {
      std::string v = trim(piece.substr(eq + 1));
      if (v.empty()) return std::nullopt;
      return v;
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return std::nullopt;
}

static Text nonBlank(const Text& t) {
  if (!t) return std::nullopt;
  std::string v = trim(*t);
  if (v.empty()) return std::nullopt;
  return v;
}

ReleaseIdentity ReleaseIdentity::_fromCi() {
  auto releaseRef = [](std::string ref) {
    for (auto& c : ref)
      if (c == '/') c = '-';
    return ref;
  };
  auto ghRef = envText("GITHUB_REF_NAME"), ghSha = envText("GITHUB_SHA");
  if (ghRef && ghSha && ghSha->size() >= 7) {
    ReleaseIdentity id{releaseRef(*ghRef) + "@" + ghSha->substr(0, 7), *ghSha, std::nullopt};
    auto type = envText("GITHUB_REF_TYPE");
    if (type && (*type == "tag" || *type == "branch")) id.releaseRefKind = *type;
    return id;
  }
  auto glRef = envText("CI_COMMIT_REF_NAME"), glSha = envText("CI_COMMIT_SHA");
  if (glRef && glSha && glSha->size() >= 7)
    return {releaseRef(*glRef) + "@" + glSha->substr(0, 7), *glSha,
            envText("CI_COMMIT_TAG") ? std::string("tag") : std::string("branch")};
  return {};
}

ReleaseIdentity ReleaseIdentity::resolve(const Text& commitSha, const Text& release) {
  Text rel = nonBlank(release);
  if (!rel) rel = envText("QUORVEL_RELEASE");
  if (!rel) rel = _parseResourceAttribute(envText("OTEL_RESOURCE_ATTRIBUTES"), "service.version");
  Text commit = nonBlank(commitSha);
  if (!commit) commit = envText("QUORVEL_COMMIT_SHA");
  ReleaseIdentity ci = _fromCi();
  if (!rel && !commit) return ci;
  return {rel, commit, (ci.release && rel && *ci.release == *rel) ? ci.releaseRefKind : std::nullopt};
}

Text ReleaseIdentity::resolveServiceName() {
  if (auto v = envText("QUORVEL_SERVICE_NAME")) return v;
  if (auto v = envText("OTEL_SERVICE_NAME")) return v;
  return _parseResourceAttribute(envText("OTEL_RESOURCE_ATTRIBUTES"), "service.name");
}

Text ReleaseIdentity::resolveServiceVersion() { return envText("QUORVEL_SERVICE_VERSION"); }

// ---- identity --------------------------------------------------------------

namespace {
constexpr const char* kAnonymousId = "quorvel.anonymousId";
constexpr const char* kSessionId = "quorvel.sessionId";
constexpr const char* kTouchedAt = "quorvel.sessionTouchedAt";
}  // namespace

Identity::Identity(std::shared_ptr<QuorvelStorage> storage, WallClock clock)
    : storage_(storage ? std::move(storage) : std::make_shared<MemoryQuorvelStorage>()), clock_(std::move(clock)) {
  auto anon = storage_->read(kAnonymousId);
  if (anon && !anon->empty()) {
    anonymousId_ = *anon;
  } else {
    anonymousId_ = RuntimeContext::newSessionId();
    storage_->write(kAnonymousId, anonymousId_);
  }
  auto sid = storage_->read(kSessionId);
  auto touched = RuntimeContext::parseTime(storage_->read(kTouchedAt));
  TimePoint now = clock_();
  if (sid && !sid->empty() && touched && !_shouldRotate(*touched, now)) {
    sessionId_ = *sid;
    touchedAt_ = *touched;
  } else {
    rotateSession(now);
  }
  // Campaign parameters ("quorvel.utm") are read by the Part but attached to
  // nothing in this system, so they are not decoded here.
}

bool Identity::_shouldRotate(TimePoint touched, TimePoint now) {
  if (now - touched >= std::chrono::minutes(30)) return true;
  auto day = [](TimePoint t) {
    time_t s = std::chrono::system_clock::to_time_t(t);
    struct tm tm {};
    gmtime_r(&s, &tm);
    return (tm.tm_year * 13 + tm.tm_mon) * 32 + tm.tm_mday;
  };
  return day(touched) != day(now);
}

void Identity::rotateSession(TimePoint now) {
  sessionId_ = RuntimeContext::newSessionId();
  touchedAt_ = now;
  storage_->write(kSessionId, sessionId_);
  storage_->write(kTouchedAt, RuntimeContext::isoTimestamp(now));
}

std::string Identity::touch() {
  TimePoint now = clock_();
  if (_shouldRotate(touchedAt_, now)) {
    rotateSession(now);
  } else {
    touchedAt_ = now;
    storage_->write(kTouchedAt, RuntimeContext::isoTimestamp(now));
  }
  return sessionId_;
}

}  // namespace quorvel
