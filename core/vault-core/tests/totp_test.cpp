#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>

#include "api/totp.h"
#include "text/codec.h"

using namespace vault_core;
using error::VaultError;

namespace {

// base32 of the ASCII key "12345678901234567890".
constexpr const char* kRfcKey = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

}  // namespace

TEST(Totp, Rfc6238Sha1Vectors) {
  // Appendix B of RFC 6238 (8-digit values) taken to their last 6 digits.
  const std::pair<uint64_t, const char*> vectors[] = {
      {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
      {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"},
  };
  for (auto [t, code] : vectors) {
    auto c = api::totp_code(kRfcKey, t);
    ASSERT_TRUE(c) << t;
    EXPECT_EQ(*c, code) << t;
  }
}

TEST(Totp, TimeStepsAndOtherKeys) {
  // Expected values from an independent HMAC-SHA1 implementation.
  const struct {
    const char* secret;
    uint64_t t;
    const char* code;
  } rows[] = {
      {kRfcKey, 0, "755224"},
      {kRfcKey, 29, "755224"},
      {kRfcKey, 30, "287082"},
      {kRfcKey, 60, "359152"},
      {kRfcKey, UINT64_MAX, "277486"},
      {"GEZDGNBVGY", 59, "340335"},  // "123456": 6 bytes, zero left-over bits
      {"", 59, "812658"},            // an empty key is still an HMAC key
  };
  for (const auto& r : rows) {
    auto c = api::totp_code(r.secret, r.t);
    ASSERT_TRUE(c) << r.secret << " " << r.t;
    EXPECT_EQ(*c, r.code) << r.secret << " " << r.t;
  }
}

TEST(Totp, NonStrictSecretsAreSchemaInvalid) {
  const std::string key = kRfcKey;
  const std::string rejected[] = {
      "gezdgnbvgy3tqojqgezdgnbvgy3tqojq",  // lower case
      "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJq",  // one lower-case letter
      "GEZDGNBVGY======",                  // padded
      key + "=",
      "GEZDGNBV GY3TQOJQ",  // blank inside
      " " + key,
      key + "\n",
      "GEZDGNBVG0",  // 0, 1, 8, 9 are not base32
      "GEZDGNBVG1",
      "GEZDGNBVG8",
      "GEZDGNBVG9",
      "GEZDGNBVGZ",  // non-zero left-over bits
      "A",           // lengths that cannot come from whole bytes
      "AAA",
      "AAAAAA",
      std::string("GEZD\0GNB", 8),
      "GEZDGNBVGY3TQOJQ\xC3\x89",
  };
  for (const auto& s : rejected) {
    auto c = api::totp_code(s, 59);
    ASSERT_FALSE(c) << s;
    EXPECT_EQ(c.error(), VaultError::SchemaInvalid) << s;
  }
}

TEST(Totp, CodesAreSixDigits) {
  bool saw_leading_zero = false;
  for (uint64_t t = 0; t < 30 * 400; t += 30) {
    auto c = api::totp_code(kRfcKey, t);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->size(), 6u);
    for (char d : *c) ASSERT_TRUE(d >= '0' && d <= '9') << *c;
    saw_leading_zero |= (*c)[0] == '0';
  }
  EXPECT_TRUE(saw_leading_zero);
}

TEST(Totp, SecretIsSixteenBase32Characters) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto s = api::totp_secret();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->size(), 16u);
    for (char c : s->view()) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7')) << s->view();
    auto raw = text::base32_decode(s->view());
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), 10u);
    EXPECT_TRUE(api::totp_code(s->view(), 1700000000));
    seen.insert(std::string(s->view()));
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Totp, RandomAndTruncatedSecrets) {
  const std::string key = kRfcKey;
  for (size_t n = 0; n <= key.size(); ++n) {
    auto c = api::totp_code(key.substr(0, n), 59);
    size_t rem = n % 8;
    if (rem == 1 || rem == 3 || rem == 6) {
      EXPECT_FALSE(c) << n;
    }
    if (c) {
      EXPECT_EQ(c->size(), 6u);
    } else {
      EXPECT_EQ(c.error(), VaultError::SchemaInvalid);
    }
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    for (size_t j = 0, len = rng() % 80; j < len; ++j) s.push_back(static_cast<char>(rng() % 256));
    auto c = api::totp_code(s, rng());
    if (c) {
      EXPECT_EQ(c->size(), 6u);
    } else {
      EXPECT_EQ(c.error(), VaultError::SchemaInvalid);
    }
  }
}
