#include "integration/options.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cmath>

namespace quorvel {

Random defaultRandom() {
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

// https, or http to a loopback host, as libcurl itself reads the URL.
static bool allowedIngestUrl(const std::string& url) {
  if (url.find('\0') != std::string::npos) return false;
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  auto part = [parsed](CURLUPart which) {
    char* p = nullptr;
    std::string out;
    if (curl_url_get(parsed, which, &p, 0) == CURLUE_OK && p != nullptr) out = p;
    curl_free(p);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  bool allowed = false;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    std::string scheme = part(CURLUPART_SCHEME), host = part(CURLUPART_HOST);
    in_addr v4{};
    bool loopback = host == "localhost" || host == "[::1]" ||
                    (inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127);
    allowed = !host.empty() && (scheme == "https" || (scheme == "http" && loopback));
  }
  curl_url_cleanup(parsed);
  return allowed;
}

static Text nonEmpty(const Text& t) {
  if (!t) return std::nullopt;
  std::string v = trim(*t);
  if (v.empty()) return std::nullopt;
  if (v.back() == '/') v.pop_back();
  return v;
}

QuorvelOptions::QuorvelOptions(OptionsInput in)
    : apiKey(std::move(in.apiKey)),
      url(std::move(in.url)),
      defaultIntegrations(in.defaultIntegrations),
      httpTimeoutSeconds(in.httpTimeoutSeconds),
      httpTimeoutInput(in.httpTimeoutSeconds),
      loggers(std::move(in.loggers)),
      beforeSend(std::move(in.beforeSend)),
      ignoreErrors(std::move(in.ignoreErrors)),
      ignoreUrls(std::move(in.ignoreUrls)),
      platform(std::move(in.platform)),
      storage(std::move(in.storage)),
      scrubFields(std::move(in.scrubFields)),
      offlineBufferSize(in.offlineBufferSize),
      disabledReason(std::move(in.disabledReason)) {
  resolve();
  try {
    releaseIdentity = ReleaseIdentity::resolve(in.commitSha, in.release);
  } catch (...) {
    releaseIdentity = {};
  }
  policy.eventsSampleRate = 1.0;
  maxBatchSize = in.maxBatchSize < 1 ? 1 : in.maxBatchSize;
  flushIntervalMs = in.flushIntervalMs < 0 ? 0 : in.flushIntervalMs;
  serviceName = nonEmpty(in.serviceName);
  serviceVersion = nonEmpty(in.serviceVersion);
  tags = normalizeTags(in.tags);
  if (!std::isfinite(httpTimeoutSeconds)) httpTimeoutSeconds = 3;
  if (httpTimeoutSeconds < 0.5) httpTimeoutSeconds = 0.5;
  minLevel = Severity::tryFromMixed(in.minLevel).value_or(SeverityLevel::debug);
}

void QuorvelOptions::resolve() {
  auto off = [this](std::string reason) {
    offReason = std::move(reason);
    credential.reset();
    resolvedApiKey.clear();
    ingestUrl.clear();
  };
  if (disabledReason) return off(*disabledReason);
  try {
    std::string preview = FailSafe::keyPreview(apiKey);
    std::string label = preview.empty() ? "The API key" : "The API key (" + preview + ")";
    if (isBlank(apiKey)) return off("no API key is set (pass apiKey, e.g. set the QUORVEL_API_KEY build setting)");
    if (!std::isfinite(httpTimeoutSeconds)) return off("the httpTimeoutSeconds option is not a finite number");
    QuorvelCredential cred;
    try {
      cred = QuorvelCredential::parse(apiKey);
    } catch (const std::invalid_argument& e) {
      return off(label + " is invalid: " + e.what());
    }
    if (cred.isMonitor())
      return off(label +
                 " is a qvl_mon_ token, which is only valid for POST /v1/check-ins. Use a qvl_pk_ or qvl_sk_ key");
    Text resolvedUrl = nonEmpty(url);
    if (!resolvedUrl) {
      resolvedUrl = nonEmpty(envText("QUORVEL_URL"));
      // Reports travel encrypted; plain http only to this machine.
      if (resolvedUrl && !allowedIngestUrl(*resolvedUrl)) return off("QUORVEL_URL must use https");
    }
    if (!resolvedUrl && !cred.isSelfCell()) resolvedUrl = cred.derivedIngestUrl();
    if (!resolvedUrl) return off(label + " has a self cell and no url. Set QUORVEL_URL or the url option");
    resolvedApiKey = cred.key;
    credential = cred;
    ingestUrl = *resolvedUrl;
  } catch (const std::exception& e) {
    off(std::string("init failed (") + e.what() + ")");
  } catch (...) {
    off("init failed (unknown error)");
  }
}

long long QuorvelOptions::httpTimeoutMs() const { return std::llround(httpTimeoutSeconds * 1000.0); }

std::shared_ptr<QuorvelOptions> QuorvelOptions::copyWith(const CopyArgs& args) const {
  OptionsInput in;
  in.apiKey = apiKey;
  in.url = url;
  in.release = releaseIdentity.release;
  in.commitSha = releaseIdentity.commitSha;
  in.maxBatchSize = maxBatchSize;
  in.flushIntervalMs = flushIntervalMs;
  in.serviceName = serviceName;
  in.serviceVersion = serviceVersion;
  in.httpTimeoutSeconds = httpTimeoutInput;
  in.minLevel = Severity::wireName(minLevel);
  in.loggers = loggers;
  in.beforeSend = beforeSend;
  in.ignoreErrors = ignoreErrors;
  in.ignoreUrls = ignoreUrls;
  in.scrubFields = scrubFields;
  in.disabledReason = disabledReason;
  in.defaultIntegrations = args.defaultIntegrations.value_or(defaultIntegrations);
  in.tags = args.tags.value_or(tags);
  in.storage = args.storage.value_or(storage);
  in.offlineBufferSize = args.offlineBufferSize.value_or(offlineBufferSize);
  in.platform = kToolkitPlatform;
  auto copy = std::make_shared<QuorvelOptions>(std::move(in));
  copy->policy = policy;
  return copy;
}

Json QuorvelOptions::normalizeTags(const Json& tags) {
  Json out = Json::object();
  if (!tags.is_object()) return out;
  for (auto& [k, v] : tags.items()) {
    if (k.empty() || v.is_null()) continue;
    out[k] = textForm(v);
  }
  return out;
}

bool QuorvelOptions::shouldSample(const Random& random) const {
  double r = policy.eventsSampleRate;
  if (std::isnan(r)) return false;
  if (r >= 1) return true;
  if (r <= 0) return false;
  return random() <= r;
}

bool QuorvelOptions::_meterPaused(const Json& value) {
  return value.is_object() && value.contains("state") && value["state"] == "paused";
}

static bool enabledIn(const Json& object) {
  auto it = object.find("enabled");
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

void QuorvelOptions::applySdkDocument(const Json& doc) {
  if (!doc.is_object()) return;
  if (auto it = doc.find("schemaVersion"); it != doc.end() && !(it->is_number() && it->get<double>() == 1.0)) return;
  if (auto it = doc.find("unchanged"); it != doc.end() && it->is_boolean() && it->get<bool>()) return;
  auto& p = policy;
  if (auto it = doc.find("active"); it != doc.end() && it->is_boolean() && !it->get<bool>()) {
    p.tracingEnabled = p.analyticsEnabled = p.flagsEnabled = p.heatmapsEnabled = false;
    p.tracesSampleRate = 0.0;
    p.eventsSampleRate = 0.0;
    p.eventsIngestPaused = p.transactionsIngestPaused = p.analyticsIngestPaused = true;
    return;
  }
  if (auto it = doc.find("events"); it != doc.end() && it->is_object()) {
    auto r = it->find("sampleRate");
    if (r != it->end() && r->is_number()) {
      double v = r->get<double>();
      p.eventsSampleRate = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
    }
  }
  if (auto it = doc.find("tracing"); it != doc.end() && it->is_object()) {
    p.tracingEnabled = enabledIn(*it);
    auto r = it->find("tracesSampleRate");
    p.tracesSampleRate = (p.tracingEnabled && r != it->end() && r->is_number()) ? r->get<double>() : 0.0;
  }
  if (auto it = doc.find("analytics"); it != doc.end() && it->is_object()) p.analyticsEnabled = enabledIn(*it);
  if (auto it = doc.find("flags"); it != doc.end() && it->is_object()) p.flagsEnabled = enabledIn(*it);
  auto hm = doc.find("heatmaps");
  p.heatmapsEnabled = hm != doc.end() && hm->is_object() && enabledIn(*hm);
  if (auto it = doc.find("ingest"); it != doc.end() && it->is_object()) {
    p.eventsIngestPaused = _meterPaused(memberOf(*it, "events"));
    p.transactionsIngestPaused = _meterPaused(memberOf(*it, "transactions"));
    p.analyticsIngestPaused = _meterPaused(memberOf(*it, "analytics"));
  } else {
    p.eventsIngestPaused = p.transactionsIngestPaused = p.analyticsIngestPaused = false;
  }
}

Text clientServiceName(const QuorvelOptions& options, const Text& sdkPlatform) {
  if (auto v = normalizeServiceField(options.serviceName)) return v;
  if (auto v = normalizeServiceField(ReleaseIdentity::resolveServiceName())) return v;
  if (options.platform == kToolkitPlatform || (sdkPlatform && *sdkPlatform == kToolkitPlatform))
    return std::string(kToolkitPlatform);
  return std::string(kRuntimePlatform);
}

Text clientServiceVersion(const QuorvelOptions& options) {
  if (auto v = normalizeServiceField(options.serviceVersion)) return v;
  if (auto v = normalizeServiceField(ReleaseIdentity::resolveServiceVersion())) return v;
  return normalizeServiceField(options.releaseIdentity.release);
}

}  // namespace quorvel
