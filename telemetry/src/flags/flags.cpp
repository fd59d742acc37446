#include "flags/flags.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quorvel {

std::string stableKeyHash(const std::string& text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  unsigned long long v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | d[i];
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", v);
  return buf;
}

// ---- strict member readers -------------------------------------------------

namespace {
[[noreturn]] void wrongKind(const char* key) {
  throw std::runtime_error(std::string("flag member \"") + key + "\" has the wrong kind");
}

Text textOf(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) wrongKind(key);
  return it->get<std::string>();
}
std::string trimmedOf(const Json& obj, const char* key, const char* fallback = "") {
  auto t = textOf(obj, key);
  return t ? trim(*t) : std::string(fallback);
}
std::optional<long long> intOf(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) wrongKind(key);
  if (it->is_number_float()) return saturate(std::trunc(it->get<double>()));
  return intMember(*it);
}
Json decodeValue(const Text& valueJson) {
  if (!valueJson || valueJson->empty()) return Json();
  Json v = parseJson(*valueJson);
  if (v.is_discarded()) return Json(*valueJson);  // not JSON, or nested too deep: the text itself
  return v;
}
std::vector<std::string> textList(const Json& obj, const char* key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (!v.is_null()) out.push_back(textForm(v));
  return out;
}
const Json* listMember(const Json& answer, const char* first, const char* second) {
  if (!answer.is_object()) return nullptr;
  auto it = answer.find(first);
  if (it == answer.end()) it = answer.find(second);
  if (it == answer.end() || !it->is_array()) return nullptr;
  return &*it;
}
// A refused call while the flags are paused is silent; anything else is logged.
void logUnlessPaused(const char* prefix, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const IngestPausedException&) {
  } catch (const std::exception& e) {
    FailSafe::debug(prefix + std::string(e.what()));
  } catch (...) {
    FailSafe::debug(prefix + std::string("unknown error"));
  }
}
bool contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}
}  // namespace

FlagEvaluationResult FlagEvaluationResult::fromWire(const Json& w) {
  FlagEvaluationResult r;
  r.key = trimmedOf(w, "key");
  r.variationKey = trimmedOf(w, "variationKey");
  r.version = intOf(w, "version").value_or(0);
  r.reason = textOf(w, "reason");
  r.valueJson = textOf(w, "valueJson");
  r.value = decodeValue(r.valueJson);
  return r;
}

Json FlagEvaluationResult::toCache() const {
  Json c = Json::object();
  c["key"] = key;
  c["variationKey"] = variationKey;
  c["valueJson"] = valueJson ? *valueJson : dumpJson(value);
  c["version"] = version;
  if (reason) c["reason"] = *reason;
  return c;
}

FlagDefinition FlagDefinition::fromWire(const Json& w) {
  FlagDefinition d;
  d.key = trimmedOf(w, "key");
  d.kind = trimmedOf(w, "kind", "boolean");
  d.defaultVariationKey = trimmedOf(w, "defaultVariationKey");
  d.offVariationKey = trimmedOf(w, "offVariationKey");
  auto en = w.find("enabled");
  d.enabled = en != w.end() && en->is_boolean() && en->get<bool>();
  d.version = intOf(w, "version").value_or(0);
  if (auto vs = w.find("variations"); vs != w.end() && vs->is_array())
    for (const auto& v : *vs) {
      if (!v.is_object()) continue;
      FlagVariationDefinition var;
      var.key = trimmedOf(v, "key");
      var.valueJson = textOf(v, "valueJson");
      var.value = decodeValue(var.valueJson);
      var.name = textOf(v, "name");
      d.variations.push_back(std::move(var));
    }
  if (auto rs = w.find("rules"); rs != w.end() && rs->is_array())
    for (const auto& r : *rs) {
      if (!r.is_object()) continue;
      FlagRuleDefinition rule;
      rule.kind = trimmedOf(r, "kind", "always");
      rule.variationKey = trimmedOf(r, "variationKey");
      rule.percent = intOf(r, "percent");
      rule.includeIds = textList(r, "includeIds");
      rule.excludeIds = textList(r, "excludeIds");
      rule.attributeKey = textOf(r, "attributeKey");
      rule.attributeOp = textOf(r, "attributeOp");
      rule.attributeValues = textList(r, "attributeValues");
      d.rules.push_back(std::move(rule));
    }
  return d;
}

Json FlagDefinition::toCache() const {
  Json vars = Json::array(), rulesOut = Json::array();
  for (const auto& v : variations) {
    Json o = {{"key", v.key}, {"valueJson", v.valueJson ? *v.valueJson : dumpJson(v.value)}};
    if (v.name) o["name"] = *v.name;
    vars.push_back(o);
  }
  for (const auto& r : rules) {
    Json o = {{"kind", r.kind}, {"variationKey", r.variationKey}};
    if (r.percent) o["percent"] = *r.percent;
    if (!r.includeIds.empty()) o["includeIds"] = r.includeIds;
    if (!r.excludeIds.empty()) o["excludeIds"] = r.excludeIds;
    if (r.attributeKey) o["attributeKey"] = *r.attributeKey;
    if (r.attributeOp) o["attributeOp"] = *r.attributeOp;
    if (!r.attributeValues.empty()) o["attributeValues"] = r.attributeValues;
    rulesOut.push_back(o);
  }
  return Json{{"key", key},
              {"kind", kind},
              {"variations", vars},
              {"rules", rulesOut},
              {"defaultVariationKey", defaultVariationKey},
              {"offVariationKey", offVariationKey},
              {"enabled", enabled},
              {"version", version}};
}

std::optional<std::vector<FlagDefinition>> parseFlagDefinitions(const Json& answer) {
  const Json* list = listMember(answer, "flags", "definitions");
  if (!list) return std::nullopt;
  std::vector<FlagDefinition> out;
  for (const auto& e : *list) {
    if (!e.is_object()) continue;
    auto d = FlagDefinition::fromWire(e);
    if (!d.key.empty()) out.push_back(std::move(d));
  }
  return out;
}

static std::vector<FlagEvaluationResult> parseEvaluations(const Json& answer) {
  std::vector<FlagEvaluationResult> out;
  const Json* list = listMember(answer, "evaluations", "flags");
  if (!list) return out;
  for (const auto& e : *list) {
    if (!e.is_object()) continue;
    auto r = FlagEvaluationResult::fromWire(e);
    if (!r.key.empty()) out.push_back(std::move(r));
  }
  return out;
}

// ---- local evaluation ------------------------------------------------------

Text LocalFlagContext::userBucketKey() const {
  if (userId && !trim(*userId).empty()) return trim(*userId);
  if (!trim(anonymousId).empty()) return trim(anonymousId);
  return std::nullopt;
}

int LocalFlagEvaluator::bucket(const std::string& flagKey, const std::string& bucketKey) {
  std::string input = flagKey + "\n" + bucketKey;
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), d);
  uint32_t v = (uint32_t(d[0]) << 24) | (uint32_t(d[1]) << 16) | (uint32_t(d[2]) << 8) | uint32_t(d[3]);
  return static_cast<int>(v % 100);
}

bool LocalFlagEvaluator::_matches(const std::string& flagKey, const FlagRuleDefinition& rule,
                                  const LocalFlagContext& context) {
  if (rule.kind == "always") return true;
  if (rule.kind == "percentUsers") {
    auto key = context.userBucketKey();
    if (!key) return false;
    long long p = rule.percent.value_or(0);
    return p > 0 && (p >= 100 || bucket(flagKey, *key) < p);
  }
  if (rule.kind == "userList") {
    auto key = context.userBucketKey();
    if (!key || contains(rule.excludeIds, *key)) return false;
    return !rule.includeIds.empty() && contains(rule.includeIds, *key);
  }
  if (rule.kind == "attributeMatch") {
    std::string attrKey = rule.attributeKey ? trim(*rule.attributeKey) : "";
    if (attrKey.empty() || !context.attributes.is_object() || !context.attributes.contains(attrKey)) return false;
    std::string attr = textForm(context.attributes[attrKey]);
    std::string op = rule.attributeOp.value_or("equals");
    const auto& values = rule.attributeValues;
    if (op == "equals") return !values.empty() && values[0] == attr;
    if (op == "inList") return contains(values, attr);
    if (op == "contains")
      return std::any_of(values.begin(), values.end(),
                         [&](const std::string& v) { return attr.find(v) != std::string::npos; });
    return false;
  }
  return false;
}

FlagEvaluationResult LocalFlagEvaluator::_serve(const FlagDefinition& def, const std::string& variationKey,
                                                const std::string& reason) {
  const FlagVariationDefinition* var = nullptr;
  for (const auto& v : def.variations)
    if (v.key == variationKey) var = var ? var : &v;
  if (!var)
    for (const auto& v : def.variations)
      if (v.key == def.offVariationKey) var = var ? var : &v;
  if (!var && !def.variations.empty()) var = &def.variations.front();
  FlagEvaluationResult r;
  r.key = def.key;
  r.variationKey = var ? var->key : variationKey;
  r.value = var ? var->value : Json();
  r.version = def.version;
  r.reason = reason;
  r.valueJson = var ? (var->valueJson ? *var->valueJson : dumpJson(var->value)) : std::string("null");
  return r;
}

FlagEvaluationResult LocalFlagEvaluator::evaluate(const FlagDefinition& def, const LocalFlagContext& context) {
  if (!def.enabled) return _serve(def, def.offVariationKey, "off");
  for (size_t i = 0; i < def.rules.size(); ++i)
    if (_matches(def.key, def.rules[i], context))
      return _serve(def, def.rules[i].variationKey, "rule:" + std::to_string(i));
  return _serve(def, def.defaultVariationKey, "default");
}

std::vector<FlagEvaluationResult> LocalFlagEvaluator::evaluateAll(const std::vector<FlagDefinition>& definitions,
                                                                  const LocalFlagContext& context) {
  std::vector<FlagEvaluationResult> out;
  for (const auto& d : definitions) out.push_back(evaluate(d, context));
  return out;
}

// ---- the flag client -------------------------------------------------------

QuorvelFlags::QuorvelFlags(std::shared_ptr<QuorvelOptions> options, std::string anonymousId,
                           std::shared_ptr<QuorvelStorage> storage, Call evaluate, Call download,
                           std::function<Text()> userId, engine::Timers& timers)
    : options_(std::move(options)),
      anonymousId_(std::move(anonymousId)),
      storage_(std::move(storage)),
      evaluate_(std::move(evaluate)),
      download_(std::move(download)),
      userId_(std::move(userId)),
      timers_(timers),
      k_(stableKeyHash(options_->resolvedApiKey)) {
  _loadCacheForCurrentContext();
}

Text QuorvelFlags::_effectiveUserId() const {
  if (ownUserId_ && !ownUserId_->empty()) return ownUserId_;
  if (userId_)
    if (auto u = userId_(); u && !trim(*u).empty()) return trim(*u);
  return std::nullopt;
}

std::string QuorvelFlags::_contextFingerprint() const {
  std::vector<std::pair<std::string, std::string>> attrs;
  for (auto& [k, v] : attributes_.items()) attrs.push_back({k, textForm(v)});
  std::sort(attrs.begin(), attrs.end());
  std::string attrText;
  for (size_t i = 0; i < attrs.size(); ++i) attrText += (i ? "&" : "") + attrs[i].first + "=" + attrs[i].second;
  std::string fp = anonymousId_ + "|" + _effectiveUserId().value_or("") + "||" + attrText;
  if (localMode_) fp += "|local";
  return fp;
}

void QuorvelFlags::onPolicyUpdated(std::optional<long long> pollIntervalSeconds) {
  if (pollIntervalSeconds) pollSeconds_ = *pollIntervalSeconds;
  if (flagsOn()) {
    _loadCacheForCurrentContext();
    _refresh();
    _schedulePoll();
  } else if (pollTimer_) {
    pollTimer_->cancel();
    pollTimer_.reset();
  }
}

void QuorvelFlags::_schedulePoll() {
  if (pollTimer_) pollTimer_->cancel();
  pollTimer_.reset();
  if (closed_ || !flagsOn()) return;
  long long secs = std::clamp(pollSeconds_, 15LL, 3600LL);
  std::weak_ptr<QuorvelFlags> weak = shared_from_this();
  pollTimer_ = timers_.after(Millis(secs * 1000), [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->_refresh().done([weak](engine::Unit) {
      if (auto s = weak.lock()) s->_schedulePoll();
    });
  });
}

engine::Future<engine::Unit> QuorvelFlags::_refresh() {
  if (closed_ || !flagsOn() || inFlight_) return engine::make_ready(engine::Unit{});
  inFlight_ = true;
  auto self = shared_from_this();
  engine::Promise<engine::Unit> done;
  auto result = done.future();
  engine::Future<engine::Unit> work;
  try {
    work = localMode_ ? _refreshLocal() : _refreshRemote();
  } catch (...) {
    work = engine::make_failed<engine::Unit>(std::current_exception());
  }
  work.done(
      [self, done](engine::Unit) mutable {
        self->inFlight_ = false;
        done.resolve({});
      },
      [self, done](std::exception_ptr error) mutable {
        logUnlessPaused("[Quorvel] flags refresh failed: ", error);
        self->inFlight_ = false;
        done.resolve({});
      });
  return result;
}

engine::Future<engine::Unit> QuorvelFlags::_refreshRemote() {
  Json body = Json::object();
  body["anonymousId"] = anonymousId_;
  if (auto u = _effectiveUserId()) body["userId"] = *u;
  if (!attributes_.empty()) body["attributes"] = attributes_;
  auto self = shared_from_this();
  return evaluate_(body).then([self](Json answer) { self->_applyEvaluations(parseEvaluations(answer)); });
}

engine::Future<engine::Unit> QuorvelFlags::_refreshLocal() {
  auto self = shared_from_this();
  engine::Promise<engine::Unit> done;
  auto result = done.future();
  auto finish = [self, done]() mutable {
    self->_applyLocalEvaluations();
    done.resolve({});
  };
  download_(Json::object())
      .done(
          [self, finish](Json answer) mutable {
            try {
              auto defs = parseFlagDefinitions(answer);
              if (defs && !defs->empty()) {
                self->definitions_ = std::move(*defs);
                self->_persistDefinitionsCache();
              }
            } catch (const std::exception& e) {
              FailSafe::debug(std::string("[Quorvel] flags definition refresh failed: ") + e.what());
            }
            finish();
          },
          [finish](std::exception_ptr error) mutable {
            logUnlessPaused("[Quorvel] flags definition refresh failed: ", error);
            finish();
          });
  return result;
}

void QuorvelFlags::_applyLocalEvaluations() {
  LocalFlagContext ctx{anonymousId_, _effectiveUserId(), attributes_};
  std::vector<FlagEvaluationResult> results;
  for (auto& r : LocalFlagEvaluator::evaluateAll(definitions_, ctx))
    if (!r.key.empty()) results.push_back(std::move(r));
  _applyEvaluations(std::move(results));
}

void QuorvelFlags::_applyEvaluations(std::vector<FlagEvaluationResult> results) {
  std::vector<FlagEvaluationResult> byKey;
  for (auto& r : results) {
    auto it = std::find_if(byKey.begin(), byKey.end(), [&](const auto& x) { return x.key == r.key; });
    if (it != byKey.end()) *it = std::move(r);
    else byKey.push_back(std::move(r));
  }
  evaluations_ = std::move(byKey);
  fingerprint_ = _contextFingerprint();
  _persistCache();
  if (!streamClosed_) {
    Json snapshot = Json::array();
    for (const auto& r : evaluations_) snapshot.push_back(r.toCache());
    for (const auto& l : listeners_) l(snapshot);
  }
}

void QuorvelFlags::_persistCache() {
  try {
    Json list = Json::array();
    for (const auto& r : evaluations_) list.push_back(r.toCache());
    storage_->write(cacheKey(), dumpJson(Json{{"fingerprint", fingerprint_.value_or(_contextFingerprint())},
                                              {"evaluations", list}}));
  } catch (...) {
  }
}

void QuorvelFlags::_persistDefinitionsCache() {
  try {
    Json list = Json::array();
    for (const auto& d : definitions_) list.push_back(d.toCache());
    storage_->write(definitionsKey(), dumpJson(Json{{"flags", list}}));
  } catch (...) {
  }
}

void QuorvelFlags::_loadCacheForCurrentContext() {
  try {
    if (auto text = storage_->read(definitionsKey()); text && !text->empty()) {
      Json doc = parseJson(*text);
      if (doc.is_object())
        if (auto defs = parseFlagDefinitions(doc); defs && !defs->empty()) {
          definitions_ = std::move(*defs);
          localMode_ = true;
        }
    }
  } catch (...) {
  }
  try {
    auto text = storage_->read(cacheKey());
    if (!text || text->empty()) return;
    Json doc = parseJson(*text);
    if (!doc.is_object()) return;
    auto fp = textMember(doc, "fingerprint");
    auto list = doc.find("evaluations");
    if (!fp || *fp != _contextFingerprint() || list == doc.end() || !list->is_array()) return;
    std::vector<FlagEvaluationResult> results;
    for (const auto& e : *list)
      if (e.is_object())
        if (auto r = FlagEvaluationResult::fromWire(e); !r.key.empty()) results.push_back(std::move(r));
    evaluations_ = std::move(results);
    fingerprint_ = fp;
  } catch (...) {
  }
}

Json QuorvelFlags::activeFlags() const {
  Json out = Json::object();
  for (const auto& r : evaluations_) {
    if (out.size() >= 20) break;
    if (!r.variationKey.empty()) out[r.key] = r.variationKey;
  }
  return out;
}

Json QuorvelFlags::stampTags() const {
  Json out = Json::object();
  Json active = activeFlags();
  for (auto& [k, v] : active.items()) out["flag." + k] = v;
  return out;
}

void QuorvelFlags::close() {
  closed_ = true;
  if (pollTimer_) pollTimer_->cancel();
  pollTimer_.reset();
  streamClosed_ = true;
}

}  // namespace quorvel
