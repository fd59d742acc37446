// The telemetry SDK's readers of the ingest service's answers: the transport's
// reading of a reply (body, status, problem document, Retry-After and its
// date, the content type's charset) and what reads the document it yields (the
// sdk-config policy, flag definitions and evaluations), then the whole client
// over one answer given to every request it makes (policy, flags, an event, a
// second policy round, close). Every answer ends in a value or a failure of
// the future; a flag read back from its cache form reads the same, and a
// document written and read again is the same document.
// Input: a selector (what asks), a status selector, the Retry-After header and
// the content type (u16 length, then text), then the body.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "integration/client.h"
#include "support/bytes.h"
#include "support/telemetry.h"

using namespace quorvel;

namespace {

class ScriptedHttp final : public HttpClient {
 public:
  HttpResponse answer;
  engine::Future<HttpResponse> send(HttpRequest) override { return engine::make_ready(answer); }
  void close() override {}
};

using qv_fuzz::fake_clock;
using qv_fuzz::now;
using qv_fuzz::test_key;

// Runs what the loop holds: the scripted client answers at once, so every
// continuation is queued by the time the queue runs dry.
void drain() {
  GMainContext* c = g_main_context_default();
  for (int i = 0; i < 100000 && g_main_context_pending(c); ++i) g_main_context_iteration(c, FALSE);
}

template <class T>
struct Settled {
  std::optional<T> value;
  std::exception_ptr error;
};

template <class T>
Settled<T> await(engine::Future<T> f, bool must_settle = true) {
  auto out = std::make_shared<Settled<T>>();
  auto done = std::make_shared<bool>(false);
  f.done([out, done](T v) { out->value = std::move(v), *done = true; },
         [out, done](std::exception_ptr e) { out->error = e, *done = true; });
  drain();
  if (must_settle && !*done) qv_fuzz::fault("an answered request never settled");
  return *out;
}

void same_after_writing(const Json& doc) {
  Json back = Json::parse(dumpJson(doc), nullptr, false);
  if (back.is_discarded() || back != doc) qv_fuzz::fault("a document does not survive writing and reading");
}

void read_policy(const Json& doc, HttpTransport& http) {
  QuorvelOptions options([] {
    OptionsInput in;
    in.apiKey = test_key();
    in.url = "http://ingest.test";
    return in;
  }());
  options.applySdkDocument(doc);
  const auto& p = options.policy;
  if (!(p.eventsSampleRate >= 0 && p.eventsSampleRate <= 1)) qv_fuzz::fault("a sample rate outside 0..1");
  try {
    const long long ttl = QuorvelClient::_ttlMs(doc);
    if (ttl < 60000 || ttl > 3600000) qv_fuzz::fault("a policy lifetime outside its bounds");
  } catch (const std::exception&) {
    // A member of the wrong kind fails the refresh, which the client catches.
  }
  http.applyCapabilities(doc.contains("capabilities") ? doc["capabilities"] : Json());
}

void read_flags(const Json& doc) {
  try {
    if (auto defs = parseFlagDefinitions(doc)) {
      for (const auto& d : *defs) {
        Json cache = d.toCache();
        auto back = parseFlagDefinitions(Json{{"flags", Json::array({cache})}});
        if (!back || back->size() != 1 || (*back)[0].toCache() != cache)
          qv_fuzz::fault("a flag definition does not read back from its cache form");
      }
      LocalFlagContext context;
      context.anonymousId = "anon";
      LocalFlagEvaluator::evaluateAll(*defs, context);
    }
  } catch (const std::exception&) {
    // A member of the wrong kind: the refresh fails, as the SDK's flags expect.
  }
  for (const char* list : {"evaluations", "flags"}) {
    auto it = doc.find(list);
    if (it == doc.end() || !it->is_array()) continue;
    for (const auto& e : *it) {
      if (!e.is_object()) continue;
      try {
        Json cache = FlagEvaluationResult::fromWire(e).toCache();
        if (FlagEvaluationResult::fromWire(cache).toCache() != cache)
          qv_fuzz::fault("a flag evaluation does not read back from its cache form");
      } catch (const std::exception&) {
      }
    }
  }
}

void read_failure(std::exception_ptr error) {
  TransportException e = TransportException::wrap(error);
  IngestBackoff backoff([] { return now(); }, [] { return 0.5; });
  backoff.onFailure(e);
  backoff.quotaPauseFor(e, now());
  IngestBackoff::ingestBlockPauseFor(e);
  SignalControl signals([] { return now(); }, [] { return 0.5; });
  signals._handleTransportError(e, IngestSignal::events);
}

// One request of the transport, and what reads its answer.
void transport(uint8_t what, const std::shared_ptr<ScriptedHttp>& client) {
  auto http =
      std::make_shared<HttpTransport>("http://ingest.test", test_key(), Millis(3000), client, [] { return now(); });
  Settled<Json> answer;
  switch (what % 3) {
    case 0: answer = await(http->fetchSdkConfig(kToolkitPlatform, std::nullopt)); break;
    case 1: answer = await(http->downloadFlagDefinitions(Json{{"keys", Json::array({"a", "b"})}})); break;
    default: answer = await(http->evaluateFlags(Json::object())); break;
  }
  if (answer.error) return read_failure(answer.error);
  const Json& doc = *answer.value;
  if (!doc.is_object()) qv_fuzz::fault("a successful answer is not an object");
  same_after_writing(doc);
  read_policy(doc, *http);
  read_flags(doc);
}

// The whole client, every request answered alike.
void client_run(const std::shared_ptr<ScriptedHttp>& client) {
  QuorvelClient::_clearPolicyCacheForTests();
  OptionsInput in;
  in.apiKey = test_key();
  in.url = "http://ingest.test";
  in.storage = std::make_shared<MemoryQuorvelStorage>();
  in.offlineBufferSize = 10;
  in.flushIntervalMs = 60000;  // few timer rounds while the clock moves on
  ClientEnvironment env{&fake_clock(), [] { return now(); }, [] { return 0.5; }, client};
  auto c = QuorvelClient::create(std::make_shared<QuorvelOptions>(std::move(in)), env);
  drain();
  c->captureException(std::make_exception_ptr(std::runtime_error("fuzz")), {}, std::string("#0 main (/opt/x)"));
  // A flush or close may wait out a backoff on the clock, so neither must settle here.
  await(c->flush(), false);
  // Past the shortest policy lifetime: the second round asks with the revision.
  fake_clock().advance(std::chrono::seconds(301));
  drain();
  await(c->close(), false);
  fake_clock().advance(std::chrono::seconds(60));
  drain();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine::init_ui_context();
  FailSafe::setDebugSink([](const std::string&) {});
  FailSafe::setClock([] { return now(); });
  qv_fuzz::reset_clock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20) + 1024) return 0;  // the client's own cap on a body
  qv_fuzz::reset_clock();
  qv_fuzz::Reader in({data, size});
  static constexpr int kStatus[] = {200, 204, 299, 400, 401, 403, 404, 413, 415, 422, 429, 500, 503, 0, 302, 199};
  const uint8_t what = in.u8();
  const uint8_t status = in.u8();
  auto client = std::make_shared<ScriptedHttp>();
  HttpResponse& r = client->answer;
  r.status = kStatus[status % std::size(kStatus)];
  if (r.status == 0) r.error = "connection refused";
  if (std::string retry = in.text(); !retry.empty()) r.headers["retry-after"] = retry;
  if (std::string type = in.text(); !type.empty()) r.headers["content-type"] = type;
  r.body = in.rest();
  if (what & 0x80) client_run(client);
  else transport(what, client);
  return 0;
}
