/*
 * Decides whether telemetry runs and cuts each outgoing event down to a short list of checked
 * values. At start-up initDesktopTelemetry looks for an API key, then for the stored opt-in, and
 * only then starts the SDK with telemetryBeforeSend as its hook. For each event the hook merges
 * tags and extra data and passes them to scrubTelemetry, which hashes ids and tests the rest with
 * _accept. Values that neither step keeps are dropped.
 */
#include "telemetry/telemetry_opt_in.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <glib.h>
#include "forms/text.h"
#include "toolkit/toolkit.h"

#include "regular_file.h"
#include "vault_folder/vault_folder.h"

#ifndef ZENQUIL_TELEMETRY_DEFAULT_KEY
#define ZENQUIL_TELEMETRY_DEFAULT_KEY ""
#endif
#ifndef ZENQUIL_TELEMETRY_ID_HASH_KEY
#define ZENQUIL_TELEMETRY_ID_HASH_KEY "Kq3w-pings-digest"
#endif

namespace zenquil {

namespace {

// Every key here needs a branch in _accept, or scrubTelemetry drops it; the two hashed ids are the
// exception, as keepId writes them.
const char* const kAllowList[] = {"http.method", "http.route",      "http.status",        "duration_ms",
                                  "error.code",  "decision",        "auth.failure_count", "revision.count",
                                  "release.sha", "account_id_hash", "device_id_hash",     "unlock_ms",
                                  "sync_ms",     "app_start_ms"};

std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The opt-in is one short word; anything longer is not ours.
constexpr size_t kOptInLimit = 4096;

// An optional sign and decimal digits, nothing else, within [lo, hi].
bool integerIn(const std::string& v, long long lo, long long hi) {
  size_t i = (!v.empty() && (v[0] == '-' || v[0] == '+')) ? 1 : 0;
  if (i == v.size()) return false;
  long long n = 0;
  for (size_t j = i; j < v.size(); ++j) {
    if (v[j] < '0' || v[j] > '9') return false;
    // With hi = 599, "6000" has n = 600 when its last digit comes up and is refused there.
    if (n > hi) return false;  // already out of range; stop before overflow
    n = n * 10 + (v[j] - '0');
  }
  if (v[0] == '-') n = -n;
  return n >= lo && n <= hi;
}

// True for an empty text, so the callers test the length themselves.
bool allOf(const std::string& v, bool (*ok)(char)) {
  for (char c : v)
    if (!ok(c)) return false;
  return true;
}
// Capitals and '?' are refused: "/items/{id}" passes, "/Items" and "/items?q=1" do not.
bool routeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '/' || c == '{' || c == '}' ||
         c == '-';
}
bool codeChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }
bool hexChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The plain id wins over the hashed key when both are present, and the result is written only
// under hashKey. A value already in hash form is kept as it is; other text is hashed, even if it
// came in under hashKey. If the chosen value is not a string, nothing is written.
void keepId(const Json& values, const char* idKey, const char* hashKey, const std::string& salt, Json& out) {
  auto present = [&](const char* k) { return values.contains(k) && !values[k].is_null(); };
  const Json* v = present(idKey) ? &values[idKey] : present(hashKey) ? &values[hashKey] : nullptr;
  if (!v || !v->is_string()) return;
  std::string id = v->get<std::string>();
  if (!_isHash(id)) id = hashTelemetryId(salt, id);
  if (_isHash(id)) out[hashKey] = id;
}

}  // namespace

std::string telemetryOptInFile() {
  std::string folder = envOrEmpty("MORDREL_PATH");
  if (folder.empty()) folder = defaultVaultDirectory();
  return folder + "/" + "telemetry-opt-in";
}

// The file beats VAULT_TELEMETRY_DEFAULT, which counts only when the file does not exist. Any
// other read error, or content that is not UTF-8, gives a failed future and not a plain no.
engine::Future<bool> telemetryOptedIn() {
  const char* fallback = std::getenv("VAULT_TELEMETRY_DEFAULT");
  std::string value = fallback ? fallback : "";
  bool known = fallback != nullptr;
  std::string path = telemetryOptInFile();
  auto fail = [&](const std::string& why) {
    return engine::make_failed<bool>(
        std::make_exception_ptr(std::runtime_error("cannot read the telemetry opt-in " + path + ": " + why)));
  };
  // Non-blocking and bounded: a FIFO or a link to a device here must not hold the start.
  namespace files = vault_core::files;
  std::string content;
  std::error_code ec = files::read_regular_file(path, kOptInLimit, content, files::FinalLink::Follow);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    return fail(files::read_failure_text(ec, "4 KiB"));
  if (!ec) {
    if (!g_utf8_validate(content.data(), static_cast<gssize>(content.size()), nullptr)) return fail("not UTF-8");
    // setTelemetryOptIn ends the word with a newline, so "on" plus newline is trimmed to "on"; the
    // comparison below is exact, and "ON" counts as off.
    value = trimUnicode(content);
    known = true;
  }
  return engine::make_ready(known && value == "on");
}

engine::Future<engine::Unit> setTelemetryOptIn(bool on) {
  // Off is a withdrawn consent: the running client stops at once, before the
  // write, which may fail. On waits for the next start.
  if (!on) {
    if (auto client = quorvel::Quorvel::current()) client->withdraw();
  }
  if (auto error = quorvel::writePrivateFile(telemetryOptInFile(), on ? "on\n" : "off\n"))
    return engine::make_failed<engine::Unit>(std::make_exception_ptr(std::runtime_error(*error)));
  return engine::make_ready(engine::Unit{});
}

std::string telemetryApiKey() {
  std::string key = envOrEmpty("QUORVEL_API_KEY");
  return key.empty() ? std::string(ZENQUIL_TELEMETRY_DEFAULT_KEY) : key;
}

// Without a key the opt-in file is not even read. Once the SDK start is reached, the future
// resolves normally whether that start works or not, so a failing SDK does not end start-up.
engine::Future<engine::Unit> initDesktopTelemetry() {
  std::string key = telemetryApiKey();
  if (key.empty()) return engine::make_ready(engine::Unit{});
  // Reading the opt-in is outside the guard: its failure ends start-up.
  return telemetryOptedIn().then([key](bool optedIn) -> engine::Future<engine::Unit> {
    if (!optedIn) return engine::make_ready(engine::Unit{});
    engine::Promise<engine::Unit> done;
    auto result = done.future();
    // Catches what is thrown before a future exists; a later failure arrives at the second
    // handler.
    try {
      quorvel::OptionsInput in;
      in.apiKey = key;  // the SDK reads QUORVEL_URL itself and holds it to the https rule
      in.serviceName = "quorvel-vault";
      in.beforeSend = telemetryBeforeSend;
      quorvel::toolkit::QuorvelToolkit::init(std::make_shared<quorvel::QuorvelOptions>(std::move(in)))
          .done([done](std::shared_ptr<quorvel::QuorvelClient>) mutable { done.resolve({}); },
                [done](std::exception_ptr) mutable { done.resolve({}); });
    } catch (...) {
      done.resolve({});
    }
    return result;
  });
}

std::optional<BeforeSendEvent> telemetryBeforeSend(BeforeSendEvent event, const BeforeSendHint&) {
  Json values = event.tags.is_object() ? event.tags : Json::object();
  // Extra is copied last, so it wins over a tag with the same key.
  if (event.extra.is_object())
    for (auto& [k, v] : event.extra.items()) values[k] = v;
  Json kept = scrubTelemetry(values, envOrEmpty("QUORVEL_ID_SALT"));
  if (kept.empty()) return std::nullopt;
  // The free-form fields are overwritten or cleared, since scrubbing covers only tags and extra.
  event.message = "vault";
  event.title.reset();
  event.userId.reset();
  event.exception = Json();
  event.extra = Json::object();
  event.tags = std::move(kept);
  return event;
}

Json scrubTelemetry(const Json& values, const std::string& salt) {
  Json out = Json::object();
  if (!values.is_object()) return out;
  keepId(values, "account_id", "account_id_hash", salt, out);
  keepId(values, "device_id", "device_id_hash", salt, out);
  for (const char* key : kAllowList) {
    std::string k = key;
    if (k == "account_id_hash" || k == "device_id_hash") continue;
    auto it = values.find(k);
    if (it == values.end() || it->is_null()) continue;
    // Values are judged and stored as text, so a number leaves as a string.
    std::string text = quorvel::textForm(*it);
    if (_accept(k, text)) out[k] = text;
  }
  return out;
}

bool _accept(const std::string& key, const std::string& v) {
  if (key == "http.method") return v == "GET" || v == "POST" || v == "PUT" || v == "PATCH" || v == "DELETE";
  if (key == "http.route") return v.size() >= 2 && v.size() <= 64 && v[0] == '/' && allOf(v, routeChar);
  if (key == "http.status") return integerIn(v, 100, 599);
  if (key == "duration_ms" || key == "unlock_ms" || key == "sync_ms" || key == "app_start_ms" ||
      key == "auth.failure_count" || key == "revision.count")
    return integerIn(v, 0, 1000000000);
  if (key == "error.code") return !v.empty() && v.size() <= 64 && allOf(v, codeChar);
  if (key == "decision") return v == "allow" || v == "deny";
  if (key == "release.sha") return v.size() >= 7 && v.size() <= 40 && allOf(v, hexChar);
  return false;
}

bool _isHash(const std::string& text) { return text.size() == 64 && allOf(text, hexChar); }

// Keyed with the salt, or with the built-in key when the salt is empty, so the same id gives the
// same hash as long as the key stays the same.
std::string hashTelemetryId(const std::string& salt, const std::string& id) {
  std::string key = salt.empty() ? std::string(ZENQUIL_TELEMETRY_ID_HASH_KEY) : salt;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(id.data()),
       id.size(), mac, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0xaf becomes "af", and the 32 bytes of SHA-256 give the 64
    // characters _isHash expects.
    out += hex[mac[i] >> 4];
    out += hex[mac[i] & 15];
  }
  return out;
}

}  // namespace zenquil
