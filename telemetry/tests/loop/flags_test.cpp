#include "flags/flags.h"

#include <gtest/gtest.h>

#include "await.h"
#include "fakes.h"

using namespace quorvel;
using namespace std::chrono;

namespace {

FlagDefinition def(const char* json) { return FlagDefinition::fromWire(Json::parse(json)); }

struct FlagRig {
  engine::FakeClock clock;
  std::shared_ptr<QuorvelOptions> options;
  std::shared_ptr<MemoryQuorvelStorage> storage = std::make_shared<MemoryQuorvelStorage>();
  std::vector<Json> evaluateBodies;
  int downloads = 0;
  Json evaluateAnswer = Json::parse(R"({"evaluations":[{"key":"beta","variationKey":"on","version":3}]})");
  Json downloadAnswer = Json::object();
  std::shared_ptr<QuorvelFlags> flags;

  FlagRig() {
    OptionsInput in;
    in.apiKey = qvtest::selfKey();
    in.url = "http://127.0.0.1:9";
    options = std::make_shared<QuorvelOptions>(in);
  }
  void make(const std::string& anon = "anon") {
    flags = std::make_shared<QuorvelFlags>(
        options, anon, storage,
        [this](const Json& body) {
          evaluateBodies.push_back(body);
          return engine::make_ready(evaluateAnswer);
        },
        [this](const Json&) {
          ++downloads;
          return engine::make_ready(downloadAnswer);
        },
        [] { return Text(); }, clock);
  }
};

}  // namespace

TEST(LocalFlagEvaluator, BucketAndRules) {
  EXPECT_EQ(LocalFlagEvaluator::bucket("beta", "abc"), 32);
  LocalFlagContext ctx{"abc"};
  struct Row {
    const char* rule;
    bool match;
  } rows[] = {{R"({"kind":"percentUsers","percent":100})", true},
              {R"({"kind":"percentUsers","percent":0})", false},
              {R"({"kind":"percentUsers","percent":33})", true},
              {R"({"kind":"percentUsers","percent":32})", false},
              {R"({"kind":"percentUsers"})", false},
              {R"({})", true},
              {R"({"kind":"userList","includeIds":["abc"]})", true},
              {R"({"kind":"userList","includeIds":["abc"],"excludeIds":["abc"]})", false},
              {R"({"kind":"userList"})", false},
              {R"({"kind":"attributeMatch","attributeKey":"plan","attributeValues":["pro"]})", false},
              {R"({"kind":"orgList"})", false}};
  for (const auto& r : rows) {
    auto d = def((std::string(R"({"key":"beta","enabled":true,"rules":[)") + r.rule + "]}").c_str());
    EXPECT_EQ(LocalFlagEvaluator::_matches("beta", d.rules[0], ctx), r.match) << r.rule;
  }
  LocalFlagContext withPlan{"abc", std::nullopt, Json{{"plan", "pro-max"}}};
  auto contains = def(
      R"({"key":"k","rules":[{"kind":"attributeMatch","attributeKey":" plan ","attributeOp":"contains","attributeValues":["pro"]}]})");
  EXPECT_TRUE(LocalFlagEvaluator::_matches("k", contains.rules[0], withPlan));
  EXPECT_FALSE(LocalFlagEvaluator::_matches("k", contains.rules[0], LocalFlagContext{""}));
}

TEST(LocalFlagEvaluator, ServeTable) {
  LocalFlagContext ctx{"abc"};
  struct Row {
    const char* definition;
    const char* variationKey;
    const char* reason;
    const char* valueJson;
  } rows[] = {
      {R"({"key":"f","enabled":false,"offVariationKey":"off","variations":[{"key":"on","valueJson":"true"},{"key":"off","valueJson":"false"}]})",
       "off", "off", "false"},
      {R"({"key":"f","enabled":false,"offVariationKey":"gone","variations":[{"key":"on","valueJson":"true"}]})", "on",
       "off", "true"},
      {R"({"key":"f","enabled":false,"offVariationKey":"off"})", "off", "off", "null"},
      {R"({"key":"f","enabled":true,"defaultVariationKey":"d","variations":[{"key":"a","valueJson":"1"},{"key":"d","valueJson":"2"}],"rules":[{"kind":"orgList","variationKey":"a"},{"kind":"always","variationKey":"a"}]})",
       "a", "rule:1", "1"},
      {R"({"key":"f","enabled":true,"defaultVariationKey":"d","variations":[{"key":"d","valueJson":"{\"x\":1}"}]})",
       "d", "default", "{\"x\":1}"},
  };
  for (const auto& r : rows) {
    auto res = LocalFlagEvaluator::evaluate(def(r.definition), ctx);
    EXPECT_EQ(res.variationKey, r.variationKey) << r.definition;
    EXPECT_EQ(res.reason, Text(r.reason)) << r.definition;
    EXPECT_EQ(res.valueJson, Text(r.valueJson)) << r.definition;
  }
  EXPECT_TRUE(LocalFlagEvaluator::evaluate(def(R"({"key":"f","offVariationKey":"off"})"), ctx).value.is_null());
}

TEST(QuorvelFlags, RemoteRefreshAliasesAndTags) {
  FlagRig rig;
  rig.options->policy.flagsEnabled = true;
  Json list = Json::array();
  for (int i = 0; i < 25; ++i)
    list.push_back(Json{{"key", "f" + std::to_string(i)}, {"variationKey", i < 5 ? "" : "v"}, {"version", 1.9}});
  list.push_back(Json{{"key", " "}, {"variationKey", "x"}});
  list.push_back("junk");
  rig.evaluateAnswer = Json{{"flags", list}};
  rig.make();
  std::vector<Json> published;
  rig.flags->subscribe([&](const Json& s) { published.push_back(s); });
  rig.flags->onPolicyUpdated(60);
  engine::testing::pump_pending();
  ASSERT_EQ(rig.evaluateBodies.size(), 1u);
  EXPECT_EQ(rig.evaluateBodies[0].dump(), R"({"anonymousId":"anon"})");
  EXPECT_EQ(rig.flags->evaluations().size(), 25u);
  EXPECT_EQ(rig.flags->evaluations()[5].version, 1);
  EXPECT_EQ(rig.flags->stampTags().size(), 20u);
  EXPECT_EQ(rig.flags->stampTags().begin().key(), "flag.f5");
  EXPECT_EQ(published.size(), 1u);

  // A wrong kind fails the whole refresh and keeps what was held.
  rig.evaluateAnswer = Json::parse(R"({"evaluations":[{"key":5}]})");
  rig.clock.advance(seconds(60));
  engine::testing::pump_pending();
  EXPECT_EQ(rig.evaluateBodies.size(), 2u);
  EXPECT_EQ(rig.flags->evaluations().size(), 25u);

  // Polling follows the interval; turning flags off stops it.
  rig.clock.advance(seconds(59));
  engine::testing::pump_pending();
  EXPECT_EQ(rig.evaluateBodies.size(), 2u);
  rig.clock.advance(seconds(1));
  engine::testing::pump_pending();
  EXPECT_EQ(rig.evaluateBodies.size(), 3u);
  rig.options->policy.flagsEnabled = false;
  rig.flags->onPolicyUpdated(60);
  EXPECT_FALSE(rig.flags->pollPending());
  rig.flags->close();
}

TEST(QuorvelFlags, CachesAndFingerprints) {
  FlagRig rig;
  rig.options->policy.flagsEnabled = true;
  rig.make("anon");
  EXPECT_EQ(rig.flags->_contextFingerprint(), "anon|||");
  rig.flags->onPolicyUpdated(3600);
  engine::testing::pump_pending();
  auto cache = Json::parse(*rig.storage->read(rig.flags->cacheKey()));
  EXPECT_EQ(
      cache.dump(),
      R"({"fingerprint":"anon|||","evaluations":[{"key":"beta","variationKey":"on","valueJson":"null","version":3}]})");
  rig.flags->close();

  FlagRig same;
  same.storage = rig.storage;
  same.make("anon");
  EXPECT_EQ(same.flags->evaluations().size(), 1u);  // loaded: same anonymous id, remote mode
  FlagRig other;
  other.storage = rig.storage;
  other.make("someone-else");
  EXPECT_TRUE(other.flags->evaluations().empty());

  // A definitions cache switches to local mode, whose fingerprint differs.
  rig.storage->write(
      rig.flags->definitionsKey(),
      R"({"flags":[{"key":"beta","enabled":true,"defaultVariationKey":"off","variations":[{"key":"on","valueJson":"true"},{"key":"off","valueJson":"false"}],"rules":[{"kind":"percentUsers","variationKey":"on","percent":33}]}]})");
  FlagRig local;
  local.storage = rig.storage;
  local.options->policy.flagsEnabled = true;
  local.make("abc");
  EXPECT_TRUE(local.flags->localMode());
  EXPECT_EQ(local.flags->_contextFingerprint(), "abc||||local");
  EXPECT_TRUE(local.flags->evaluations().empty());  // the remote cache is not loaded
  local.flags->onPolicyUpdated(60);
  engine::testing::pump_pending();
  EXPECT_EQ(local.downloads, 1);
  EXPECT_TRUE(local.evaluateBodies.empty());
  ASSERT_EQ(local.flags->evaluations().size(), 1u);
  EXPECT_EQ(local.flags->evaluations()[0].variationKey, "on");  // bucket 32 < 33
  EXPECT_EQ(local.flags->evaluations()[0].reason, "rule:0");
  local.flags->close();
}
