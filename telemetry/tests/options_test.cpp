#include "integration/options.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quorvel;

namespace {
std::string key(const std::string& head) {
  std::string body = head + "_" + std::string(43, 'A');
  return body + QuorvelCredential::crc32Base62(body);
}

const char* kEnvNames[] = {"QUORVEL_URL",
                           "QUORVEL_RELEASE",
                           "QUORVEL_COMMIT_SHA",
                           "OTEL_RESOURCE_ATTRIBUTES",
                           "GITHUB_REF_NAME",
                           "GITHUB_SHA",
                           "GITHUB_REF_TYPE",
                           "CI_COMMIT_REF_NAME",
                           "CI_COMMIT_SHA",
                           "CI_COMMIT_TAG",
                           "QUORVEL_SERVICE_NAME",
                           "OTEL_SERVICE_NAME",
                           "QUORVEL_SERVICE_VERSION"};

class Options : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : kEnvNames) unsetenv(n);
  }
  void TearDown() override { SetUp(); }
};
}  // namespace

TEST_F(Options, Crc32Vectors) {
  EXPECT_EQ(QuorvelCredential::crc32("abc"), 891568578u);
  EXPECT_EQ(QuorvelCredential::crc32Base62("abc"), "0yKviM");
  EXPECT_EQ(QuorvelCredential::crc32Base62(""), "000000");
}

TEST_F(Options, ResolveTable) {
  const std::string good = key("qvl_pk_prod_eu1");
  std::string wrongSum = good;
  wrongSum.back() = wrongSum.back() == 'a' ? 'b' : 'a';
  std::string badMon = key("qvl_mon_eu1");
  badMon.back() = badMon.back() == 'a' ? 'b' : 'a';
  const std::string shape =
      "The API key (qvl_pk_l\u2026) is invalid: Quorvel apiKey must match qvl_pk_|qvl_sk_<env>_<cell>_<43 base62><6 "
      "CRC32> or qvl_mon_<cell>_<43 base62><6 CRC32>.";
  struct Row {
    std::string name, apiKey;
    double timeout;
    Text url, disabled;
    Text reason;  // none: on
    std::string ingestUrl;
  } rows[] = {
      {"on with derived url", "  " + good + " ", 3, {}, {}, {}, "https://ingest-eu1.quorvel.example"},
      {"blank key beats bad timeout",
       "  ",
       INFINITY,
       {},
       {},
       "no API key is set (pass apiKey, e.g. set the QUORVEL_API_KEY build setting)",
       ""},
      {"non-finite timeout", good, NAN, {}, {}, "the httpTimeoutSeconds option is not a finite number", ""},
      {"bad environment word", key("qvl_pk_live_eu1"), 3, {}, {}, shape, ""},
      {"one-letter cell",
       key("qvl_pk_prod_e"),
       3,
       {},
       {},
       "The API key (qvl_pk_p\u2026) is invalid: Quorvel cell id must be 2\u201324 characters (got \"e\").",
       ""},
      {"25-letter cell",
       key("qvl_pk_prod_" + std::string(25, 'c')),
       3,
       {},
       {},
       "The API key (qvl_pk_p\u2026) is invalid: Quorvel cell id must be 2\u201324 characters (got \"" +
           std::string(25, 'c') + "\").",
       ""},
      {"wrong checksum",
       wrongSum,
       3,
       {},
       {},
       "The API key (qvl_pk_p\u2026) is invalid: Quorvel apiKey checksum does not match. The key is truncated or "
       "mistyped.",
       ""},
      {"monitor good",
       key("qvl_mon_eu1"),
       3,
       {},
       {},
       "The API key (qvl_mon_\u2026) is a qvl_mon_ token, which is only valid for POST /v1/check-ins. Use a qvl_pk_ or "
       "qvl_sk_ key",
       ""},
      {"monitor bad",
       badMon,
       3,
       {},
       {},
       "The API key (qvl_mon_\u2026) is invalid: Quorvel apiKey checksum does not match. The key is truncated or "
       "mistyped.",
       ""},
      {"self with url", key("qvl_sk_dev_self"), 3, "http://127.0.0.1:9//", {}, {}, "http://127.0.0.1:9/"},
      {"self without url",
       key("qvl_pk_test_self"),
       3,
       {},
       {},
       "The API key (qvl_pk_t\u2026) has a self cell and no url. Set QUORVEL_URL or the url option",
       ""},
      {"empty disabledReason", good, 3, {}, "", "", ""},
  };
  for (const auto& r : rows) {
    OptionsInput in;
    in.apiKey = r.apiKey;
    in.httpTimeoutSeconds = r.timeout;
    in.url = r.url;
    in.disabledReason = r.disabled;
    QuorvelOptions o(in);
    EXPECT_EQ(o.offReason, r.reason) << r.name;
    EXPECT_EQ(o.ingestUrl, r.ingestUrl) << r.name;
    EXPECT_EQ(o.credential.has_value(), !r.reason) << r.name;
    if (!r.reason) {
      EXPECT_EQ(o.resolvedApiKey, trim(r.apiKey)) << r.name;
    }
  }
  setenv("QUORVEL_URL", " https://env.example/ ", 1);
  OptionsInput in;
  in.apiKey = key("qvl_pk_test_self");
  EXPECT_EQ(QuorvelOptions(in).ingestUrl, "https://env.example");
}

TEST_F(Options, ClampsTagsAndCopyWith) {
  OptionsInput in;
  in.apiKey = key("qvl_pk_prod_eu1");
  in.httpTimeoutSeconds = 0.1;
  in.maxBatchSize = 0;
  in.flushIntervalMs = -5;
  in.minLevel = "nope";
  in.serviceName = "  svc/ ";
  in.tags = Json{{"", "x"}, {"none", nullptr}, {"n", 3}};
  QuorvelOptions o(in);
  EXPECT_EQ(o.httpTimeoutSeconds, 0.5);
  EXPECT_EQ(o.httpTimeoutMs(), 500);
  EXPECT_EQ(o.maxBatchSize, 1);
  EXPECT_EQ(o.flushIntervalMs, 0);
  EXPECT_EQ(o.minLevel, SeverityLevel::debug);
  EXPECT_EQ(o.serviceName, "svc");
  EXPECT_EQ(o.tags.dump(), R"({"n":"3"})");

  o.policy.flagsEnabled = true;
  CopyArgs args;
  args.tags = Json{{"gtk", "true"}};
  auto copy = o.copyWith(args);
  EXPECT_EQ(copy->platform, "gtk");
  EXPECT_EQ(copy->tags.dump(), R"({"gtk":"true"})");
  EXPECT_TRUE(copy->policy.flagsEnabled);
  EXPECT_EQ(copy->httpTimeoutSeconds, 0.5);
  // An off reason from a non-finite time-out survives the copy.
  OptionsInput bad;
  bad.apiKey = key("qvl_pk_prod_eu1");
  bad.httpTimeoutSeconds = INFINITY;
  EXPECT_EQ(QuorvelOptions(bad).copyWith()->offReason, "the httpTimeoutSeconds option is not a finite number");
}

TEST_F(Options, ReleaseIdentityTable) {
  struct Row {
    std::vector<std::pair<const char*, const char*>> env;
    Text release, commit;
    Text wantRelease, wantCommit, wantKind;
  } rows[] = {
      {{{"GITHUB_REF_NAME", "feature/x"},
        {"GITHUB_SHA", "0123456789abcdef0123456789abcdef01234567"},
        {"GITHUB_REF_TYPE", "branch"}},
       {},
       {},
       "feature-x@0123456",
       "0123456789abcdef0123456789abcdef01234567",
       "branch"},
      {{{"GITHUB_REF_NAME", "v1"},
        {"GITHUB_SHA", "abcdef"},
        {"CI_COMMIT_REF_NAME", "main"},
        {"CI_COMMIT_SHA", "1234567"}},
       {},
       {},
       "main@1234567",
       "1234567",
       "branch"},
      {{{"CI_COMMIT_REF_NAME", "v2"}, {"CI_COMMIT_SHA", "1234567"}, {"CI_COMMIT_TAG", "v2"}},
       {},
       {},
       "v2@1234567",
       "1234567",
       "tag"},
      {{{"GITHUB_REF_NAME", "v1"}, {"GITHUB_SHA", "abcdefg"}, {"GITHUB_REF_TYPE", "tag"}},
       "v1@abcdefg",
       {},
       "v1@abcdefg",
       {},
       "tag"},
      {{{"GITHUB_REF_NAME", "v1"}, {"GITHUB_SHA", "abcdefg"}, {"GITHUB_REF_TYPE", "tag"}},
       "other",
       {},
       "other",
       {},
       {}},
      {{{"GITHUB_REF_NAME", "v1"}, {"GITHUB_SHA", "abcdefg"}}, {}, "c0ffee", {}, "c0ffee", {}},
      {{{"OTEL_RESOURCE_ATTRIBUTES", "a=b=c,service.version=1.2,service.name=x"}}, {}, {}, "1.2", {}, {}},
      {{{"OTEL_RESOURCE_ATTRIBUTES", "service.version=1.2"}, {"QUORVEL_RELEASE", " 3.0 "}}, {}, {}, "3.0", {}, {}},
      {{}, {}, {}, {}, {}, {}},
  };
  for (const auto& r : rows) {
    SetUp();
    for (auto [k, v] : r.env) setenv(k, v, 1);
    auto id = ReleaseIdentity::resolve(r.commit, r.release);
    EXPECT_EQ(id.release, r.wantRelease);
    EXPECT_EQ(id.commitSha, r.wantCommit);
    EXPECT_EQ(id.releaseRefKind, r.wantKind) << r.wantRelease.value_or("-");
  }
  EXPECT_EQ(ReleaseIdentity::_parseResourceAttribute(std::string("service.name==x,service.name=y"), "service.name"),
            "y");
  EXPECT_EQ(ReleaseIdentity::_parseResourceAttribute(std::string("service.name= ,service.name=y"), "service.name"),
            std::nullopt);
}

TEST_F(Options, ServiceNameAndVersion) {
  OptionsInput in;
  in.apiKey = "";
  QuorvelOptions plain(in);
  EXPECT_EQ(clientServiceName(plain, std::nullopt), "cpp");
  EXPECT_EQ(clientServiceName(plain, std::string("gtk")), "gtk");
  setenv("OTEL_RESOURCE_ATTRIBUTES", "service.name=x,service.version=1.2", 1);
  EXPECT_EQ(clientServiceName(plain, std::nullopt), "x");
  setenv("OTEL_SERVICE_NAME", "otel", 1);
  EXPECT_EQ(clientServiceName(plain, std::nullopt), "otel");
  in.serviceName = "quorvel-vault";
  in.release = "r 1";
  QuorvelOptions named(in);
  EXPECT_EQ(clientServiceName(named, std::nullopt), "quorvel-vault");
  EXPECT_EQ(clientServiceVersion(named), "r-1");
  setenv("QUORVEL_SERVICE_VERSION", "9", 1);
  EXPECT_EQ(clientServiceVersion(named), "9");
  // Huge and control-laden environment values resolve without harm.
  setenv("OTEL_RESOURCE_ATTRIBUTES", (std::string(1 << 20, 'a') + "\x01,service.name=\x02y").c_str(), 1);
  unsetenv("OTEL_SERVICE_NAME");
  EXPECT_EQ(clientServiceName(plain, std::nullopt), "y");
  setenv("QUORVEL_URL", ("https://h/" + std::string(1 << 20, 'a')).c_str(), 1);
  OptionsInput self;
  self.apiKey = key("qvl_pk_test_self");
  EXPECT_TRUE(QuorvelOptions(self).on());
  setenv("QUORVEL_URL", ("https://h/" + std::string(1 << 20, '\x01')).c_str(), 1);
  EXPECT_EQ(QuorvelOptions(self).offReason, "QUORVEL_URL must use https");
}
