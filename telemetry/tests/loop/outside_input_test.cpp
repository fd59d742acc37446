// Input from outside at its worst: documents nested far deeper than a reader
// may build (the JSON library's copy, dump and comparison recurse once per
// level), dates far outside the clock's range (the sanitizer build stops on
// the overflow they once reached), files that are not what they claim, and an
// ingest address that would send reports in the clear.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "await.h"
#include "fake_ingest.h"
#include "fakes.h"
#include "private_file.h"
#include "support/temp_dir.h"

using namespace quorvel;
using namespace qvtest;
using namespace std::chrono;
using fake_ingest::nestedArrays;
namespace fs = std::filesystem;

namespace {

constexpr size_t kDeep = 200000;  // 400 KB, well under the 1 MiB reply cap

using qv_test::TempDir;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool isTransportFailureWithoutStatus(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TransportException& e) {
    return !e.status && e.isTransient();
  } catch (...) {
  }
  return false;
}

struct ClientRig {
  engine::FakeClock clock;
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  ClientRig() {
    clock.set_system(at("2030-01-01T12:00:00Z"));
    QuorvelClient::_clearPolicyCacheForTests();
  }
  std::shared_ptr<QuorvelClient> client(OptionsInput in) {
    ClientEnvironment env{&clock, [this] { return clock.system_now(); }, [] { return 0.5; }, http};
    auto c = QuorvelClient::create(std::make_shared<QuorvelOptions>(std::move(in)), env);
    engine::testing::pump_pending();
    return c;
  }
  void advance(milliseconds by) {
    clock.advance(by);
    engine::testing::pump_pending();
  }
};

}  // namespace

TEST(DeepDocuments, TheLimitIsSixtyFourLevels) {
  EXPECT_TRUE(parseJson(nestedArrays(64)).is_array());
  EXPECT_TRUE(parseJson(nestedArrays(65)).is_discarded());
  EXPECT_TRUE(parseJson("{\"a\":" + nestedArrays(kDeep) + "}").is_discarded());
  EXPECT_THROW(parseJsonOrThrow(nestedArrays(kDeep)), JsonTooDeep);
  EXPECT_THROW(parseJsonOrThrow("[1,"), Json::parse_error);
}

// The policy reply that once crashed every start: a failed request without a
// status, retried on the transient schedule, and the client lives on.
TEST(DeepDocuments, AnSdkConfigReplyFailsAsTransient) {
  ClientRig rig;
  auto transport = std::make_shared<HttpTransport>("http://ingest.test", "k", Millis(3000), rig.http);
  rig.http->script["/v1/sdk-config"].push_back(FakeHttp::reply(200, nestedArrays(kDeep)));
  auto out = await(transport->fetchSdkConfig("gtk", std::nullopt));
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(isTransportFailureWithoutStatus(out.error)) << out.errorText();

  OptionsInput in;
  in.apiKey = selfKey();
  in.url = "http://ingest.test";
  rig.http->script["/v1/sdk-config"].push_back(FakeHttp::reply(200,
                                                               "{\"ttlSeconds\":600,"
                                                               "\"x\":" +
                                                                   nestedArrays(kDeep) + "}"));
  auto c = rig.client(in);
  ASSERT_EQ(rig.http->to("/v1/sdk-config").size(), 2u);
  rig.advance(milliseconds(60000));
  EXPECT_EQ(rig.http->to("/v1/sdk-config").size(), 3u);  // 60 s, not the document's 600
  await(c->close());
}

TEST(DeepDocuments, ProblemDocumentsAndFlagValuesKeepNothingDeep) {
  IngestError problem = IngestError::parse("{\"code\":\"rate_limited\",\"x\":" + nestedArrays(kDeep) + "}");
  EXPECT_FALSE(problem.code);

  // A flag value is JSON inside a text member: a 20 KB reply once held 10,000 levels.
  for (size_t depth : {size_t(10000), kDeep}) {
    std::string deep = nestedArrays(depth);
    auto result = FlagEvaluationResult::fromWire(Json{{"key", "k"}, {"variationKey", "on"}, {"valueJson", deep}});
    EXPECT_EQ(result.value, Json(deep)) << depth;  // kept as the text it is
    FlagDefinition definition = FlagDefinition::fromWire(
        Json{{"key", "k"}, {"variations", Json::array({Json{{"key", "on"}, {"valueJson", deep}}})}});
    ASSERT_EQ(definition.variations.size(), 1u);
    EXPECT_EQ(definition.variations[0].value, Json(deep)) << depth;
  }
  auto shallow = FlagEvaluationResult::fromWire(Json{{"key", "k"}, {"valueJson", nestedArrays(3)}});
  EXPECT_EQ(shallow.value.dump(), "[[[]]]");
}

// A stored value nested too deep is corrupt: take() answers nothing and clears
// it, save() replaces it.
TEST(DeepDocuments, OfflineStoreAndExtrasRefuseDeepValues) {
  engine::FakeClock clock;
  clock.set_system(at("2030-01-02T00:00:00Z"));
  auto storage = std::make_shared<MemoryQuorvelStorage>();
  OfflineEventStore store(storage, 100, [&] { return clock.system_now(); });
  const std::string deepEvent =
      R"([{"savedAt":"2030-01-01T23:00:00Z","event":{"message":"m","exception":)" + nestedArrays(kDeep) + "}}]";
  storage->write(OfflineEventStore::kKey, deepEvent);
  EXPECT_TRUE(store.take().empty());
  EXPECT_FALSE(storage->read(OfflineEventStore::kKey));
  storage->write(OfflineEventStore::kKey, deepEvent);
  store.save({event("x")});
  EXPECT_EQ(Json::parse(*storage->read(OfflineEventStore::kKey)).size(), 1u);

  // Extras are JSON inside a text: too deep to scrub, they are left out, secret and all.
  EventFields f;
  f.message = "m";
  f.extraJson = "{\"password\":\"hunter2\",\"d\":" + nestedArrays(kDeep) + "}";
  Json wire = Event(f).toWire();
  EXPECT_FALSE(wire.contains("extraJson"));
  EXPECT_EQ(dumpJson(wire).find("hunter2"), std::string::npos);
}

TEST(DeepDocuments, APreferencesFileIsRefusedAndLeftAlone) {
  TempDir dir;
  const fs::path path = dir.path / "prefs.json";
  const std::string deep = "{\"quorvel.sessionId\":" + nestedArrays(kDeep) + "}";
  std::ofstream(path, std::ios::binary) << deep;
  EXPECT_FALSE(PreferencesQuorvelStorage::open(path.string()));
  EXPECT_EQ(slurp(path), deep);
}

// The other files the SDK reads: regular files only (a link to one is
// followed), at most 1 MiB, and a FIFO is never waited on.
TEST(PreferencesFile, OnlyASmallRegularFileIsRead) {
  TempDir dir;
  const fs::path big = dir.path / "big.json";
  std::ofstream(big, std::ios::binary) << "{\"k\":\"" << std::string(PreferencesQuorvelStorage::kMaxFileBytes, 'a')
                                       << "\"}";
  EXPECT_FALSE(PreferencesQuorvelStorage::open(big.string()));
  const fs::path fifo = dir.path / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(PreferencesQuorvelStorage::open(fifo.string()));
  const fs::path real = dir.path / "real.json", link = dir.path / "link.json";
  std::ofstream(real, std::ios::binary) << R"({"k":"v"})";
  fs::create_symlink(real, link);
  auto linked = PreferencesQuorvelStorage::open(link.string());
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->read("k"), "v");
}

// Each write is the private writer's: a failing fsync leaves the old file as
// it was, while the in-memory copy has the change at once.
TEST(PreferencesFile, WritesAreDurableAndOffTheCaller) {
  namespace files = vault_core::files;
  TempDir dir;
  const fs::path path = dir.path / "app" / "prefs.json";
  auto store = PreferencesQuorvelStorage::open(path.string());
  ASSERT_TRUE(store);
  store->write("k", "1");
  PreferencesQuorvelStorage::waitForWrites();
  EXPECT_EQ(slurp(path), R"({"k":"1"})");
  files::fail_writes_at(files::WriteStep::Sync, EIO);
  store->write("k", "2");
  EXPECT_EQ(store->read("k"), "2");
  PreferencesQuorvelStorage::waitForWrites();
  files::fail_writes_at(files::WriteStep::Create, 0);
  EXPECT_EQ(slurp(path), R"({"k":"1"})");
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
  // Many writes in a row: the last text lands.
  for (int i = 0; i < 50; ++i) store->write("n", std::to_string(i));
  PreferencesQuorvelStorage::waitForWrites();
  EXPECT_EQ(slurp(path), R"({"k":"2","n":"49"})");
}

// Dates past the clock's range: each of the four ways in is clamped to 2200.
TEST(FarDates, AreClampedBeforeTheyBecomeTimePoints) {
  EXPECT_EQ(RuntimeContext::isoTimestamp(*RuntimeContext::parseTime(std::string("9999-01-01T00:00:00Z"))),
            "2200-12-31T23:59:59.000Z");
  EXPECT_EQ(RuntimeContext::isoTimestamp(*RuntimeContext::parseTime(std::string("1601-01-01T00:00:00Z"))),
            "1970-01-01T00:00:00.000Z");

  // A successful sdk-config reply: every answer is also read as a problem document.
  ClientRig rig;
  auto transport = std::make_shared<HttpTransport>("http://ingest.test", "k", Millis(3000), rig.http);
  rig.http->script["/v1/sdk-config"].push_back(FakeHttp::reply(200, R"({"resetAt":"9999-01-01T00:00:00Z"})"));
  EXPECT_TRUE(await(transport->fetchSdkConfig("gtk", std::nullopt)).value);

  // A 429 whose Retry-After is the last second of 9999: the longest delay, and a pause that fits the clock.
  rig.http->script["/v1/events"].push_back(FakeHttp::reply(429, R"({"resetAt":"9999-12-31T23:59:59Z"})",
                                                           {{"retry-after", "Fri, 31 Dec 9999 23:59:59 GMT"}}));
  auto sent = await(transport->sendBatch({event("e")}));
  ASSERT_TRUE(sent.error);
  TransportException e = TransportException::wrap(sent.error);
  EXPECT_EQ(e.retryAfter, kMaxDelay);
  IngestBackoff backoff([&] { return rig.clock.system_now(); }, [] { return 0.5; });
  EXPECT_EQ(backoff.onFailure(e).reason, "rate_limited");
  EXPECT_TRUE(backoff.isPaused());
  EXPECT_EQ(backoff.quotaPauseFor(e, rig.clock.system_now()), Millis(3600000));

  // The stored session time: a session "touched" in the far future is not kept.
  auto storage = std::make_shared<MemoryQuorvelStorage>();
  storage->write("quorvel.sessionId", "old-session");
  storage->write("quorvel.sessionTouchedAt", "9999-12-31T00:00:00Z");
  Identity identity(storage, [&] { return rig.clock.system_now(); });
  EXPECT_NE(identity.sessionId(), "old-session");

  // An offline event saved in the year 3998 comes back once, like any recent one.
  OfflineEventStore store(storage, 100, [&] { return rig.clock.system_now(); });
  storage->write(OfflineEventStore::kKey,
                 Json::array({Json{{"savedAt", "3998-06-01T00:00:00Z"}, {"event", event("later").toWire()}}}).dump());
  auto back = store.take();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].fields().message, "later");
}

// The environment may point the client only at https, or plain http on this
// machine; anything else turns it off before a single request.
TEST(IngestAddress, QuorvelUrlMustUseHttps) {
  struct Row {
    const char* url;
    bool on;
  } rows[] = {{"https://ingest.example", true},
              {" HTTPS://Ingest.Example/base/ ", true},
              {"http://127.0.0.1:9", true},
              {"http://127.200.3.4/", true},
              {"http://localhost:8080/x", true},
              {"http://[::1]:9", true},
              {"http://ingest.example", false},
              {"http://128.0.0.1", false},
              {"http://127.0.0.1.example.com", false},
              {"http://localhost.example.com", false},
              {"http://u@127.0.0.1.evil/", false},
              {"ftp://127.0.0.1", false},
              {"ingest.example", false},
              {"http://", false}};
  for (const auto& row : rows) {
    setenv("QUORVEL_URL", row.url, 1);
    OptionsInput in;
    in.apiKey = selfKey();
    ClientRig rig;
    auto c = rig.client(in);
    EXPECT_EQ(c->options->offReason, row.on ? Text() : Text("QUORVEL_URL must use https")) << row.url;
    EXPECT_EQ(rig.http->sent.empty(), !row.on) << row.url;
    await(c->close());
  }
  unsetenv("QUORVEL_URL");
}
