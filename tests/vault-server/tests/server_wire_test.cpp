// Known answers for the test server's own byte formats. Every expected value
// here was computed once outside this code base (Python hashlib, hmac and the
// cryptography package's Ed25519 and Argon2id), so the server cannot agree
// with a faulty client merely by sharing its fault.
#include <gtest/gtest.h>
#include <sodium.h>

#include <random>

#include "server_dpop.h"
#include "server_wire.h"

namespace vault_server::wire {
namespace {

Bytes range_bytes(uint8_t from, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

std::string as_text(const Bytes& b) { return {b.begin(), b.end()}; }

constexpr char kItem[] = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

TEST(CanonicalHeader, ItemHeaderIsOneSortedLine) {
  EXPECT_EQ(item_header_text(0, kItem, 5, 1),
            R"({"base_version":0,"item_id":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b","sizes":5,"type_id":1})");
  EXPECT_EQ(canonical_header_text({}), "{}");
}

TEST(CanonicalHeader, SortsByBytesStablyAndEscapesMinimally) {
  HeaderFields fields = {{"type_id", uint64_t{17}},
                         {"b", std::string("x")},
                         {"a", std::string("q\"t\tu\x1f/\x7f\\\xc3\xa9\n\r\b\f") + std::string(1, '\0')},
                         {"ab", uint64_t{0}},
                         {"B", UINT64_MAX},
                         {"a", std::string("second")},
                         {"\xc3\xa9", uint64_t{1}}};
  std::string expected = R"({"B":18446744073709551615,"a":"q\"t\tu\u001f/)"
                         "\x7f"
                         R"(\\)"
                         "\xc3\xa9"
                         R"(\n\r\b\f\u0000","a":"second","ab":0,"b":"x","type_id":17,)"
                         "\"\xc3\xa9\":1}";
  EXPECT_EQ(canonical_header_text(fields), expected);
}

TEST(EntryHash, MatchesHandComputedDigest) {
  Hash32 prev{};
  auto p = range_bytes(0, 32);
  std::copy(p.begin(), p.end(), prev.begin());
  std::string header = item_header_text(0, kItem, 5, 1);
  Bytes ct = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(hex_lower(sha256(ct)), "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  EXPECT_EQ(hex_lower(entry_hash(prev, header, ct, range_bytes(64, 64))),
            "7014a42ca53676a6a071d433b0e6d074e79b01c7e6bd930e32aaf6c6bee67c36");
}

TEST(LogMessage, LayoutAndSignatureMatchHandComputedBytes) {
  auto container = parse_uuid("11111111-2222-4333-8444-555555555555");
  auto record = parse_uuid("0190a1b2-0000-7000-8000-000000000001");
  ASSERT_TRUE(container && record);
  std::string header = item_header_text(7, kItem, 3, 17);
  Bytes ct = {0, 1, 2};
  auto msg = log_message(*container, *record, "item_version", 7, header, ct);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->size(), 159u);
  EXPECT_EQ(hex_lower(*msg),
            "51564c4f472d763100111111112222433384445555555555550190a1b20000700080000000000000010c6974656d5f76657273"
            "696f6e00000000000000070000005a7b22626173655f76657273696f6e223a372c226974656d5f6964223a2230313930613162"
            "322d633364342d376535662d386139622d306331643265336634613562222c2273697a6573223a332c22747970655f6964223a"
            "31377d000102");
  std::array<uint8_t, 32> seed{};
  auto s = range_bytes(0, 32);
  std::copy(s.begin(), s.end(), seed.begin());
  EXPECT_EQ(hex_lower(ed25519_public(seed)), "03a107bff3ce10be1d70dd18e74bc09967e4d6309ba50d5f1ddc8664125531b8");
  auto sig = ed25519_sign(seed, *msg);
  EXPECT_EQ(hex_lower(sig),
            "b4ac178f379eb5d49bcf7f0fbaf72e2d1117290bf7d9b7f4d8bed96ae64279cee8551846ad1c37dd27a0019615e1945d66567dc5"
            "98343661e529cf56091fc103");
  EXPECT_TRUE(ed25519_verify(ed25519_public(seed), *msg, sig));
  (*msg)[8] = 1;
  EXPECT_FALSE(ed25519_verify(ed25519_public(seed), *msg, sig));
}

TEST(LogMessage, KindLengthLimit) {
  Uuid16 id{};
  EXPECT_TRUE(log_message(id, id, std::string(255, 'k'), 0, "{}", {}));
  EXPECT_FALSE(log_message(id, id, std::string(256, 'k'), 0, "{}", {}));
}

struct TotpCase {
  uint64_t time;
  const char* code;
};

class TotpVectors : public ::testing::TestWithParam<TotpCase> {};

// RFC 6238 appendix B (SHA-1), last six digits.
TEST_P(TotpVectors, Rfc6238) {
  EXPECT_EQ(totp_code("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", GetParam().time), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Sha1, TotpVectors,
                         ::testing::Values(TotpCase{59, "287082"}, TotpCase{1111111109, "081804"},
                                           TotpCase{1111111111, "050471"}, TotpCase{1234567890, "005924"},
                                           TotpCase{2000000000, "279037"}, TotpCase{20000000000, "353130"}));

TEST(Totp, AcceptsOneStepEitherSideOnly) {
  const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  // 1111111111 lies in step 37037037; 1111111109 in the step before it.
  EXPECT_TRUE(totp_accepts(secret, "050471", 1111111111));
  EXPECT_TRUE(totp_accepts(secret, "081804", 1111111111));
  EXPECT_TRUE(totp_accepts(secret, "050471", 1111111111 + 30));
  EXPECT_FALSE(totp_accepts(secret, "050471", 1111111111 + 60));
  EXPECT_FALSE(totp_accepts(secret, "050471", 1111111111 - 60));
  EXPECT_FALSE(totp_accepts(secret, "50471", 1111111111));
  EXPECT_FALSE(totp_accepts(secret, "0504710", 1111111111));
  EXPECT_TRUE(totp_accepts(secret, "287082", 59));  // no step before zero to wrap into
  EXPECT_FALSE(totp_accepts("gezdgnbv", "287082", 59));
}

TEST(Base32, StrictDecoding) {
  EXPECT_EQ(as_text(*base32_decode("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ")), "12345678901234567890");
  EXPECT_EQ(as_text(*base32_decode("ME")), "a");
  for (const char* bad : {"me", "MF", "ME==", "M E", "M1", "M", "MEAAA8", "GEZ"}) {
    EXPECT_FALSE(base32_decode(bad)) << bad;
  }
}

TEST(AuthVerifier, MatchesIndependentArgon2id) {
  auto ak = range_bytes(0, 32);
  EXPECT_EQ(hex_lower(*auth_verifier(ak, range_bytes(0, 16))),
            "2caacddc861217411bfd17698754e1e54dd7ea8b42740df30af18a1bfee325ac");
  EXPECT_EQ(hex_lower(*auth_verifier(ak, Bytes(16, 0xff))),
            "5bcaab1ac0aea0dd830b2a754ab3235abebeea9739125f414871378c9acbe1ac");
}

TEST(Codecs, Base64AndHexAndUuid) {
  EXPECT_EQ(base64_encode(range_bytes(0, 32)), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  EXPECT_EQ(*base64_decode("/////////////////////w=="), Bytes(16, 0xff));
  for (const char* bad : {"AAECAwQ", "AAECAw=", "AAE=CAwQ", "AB==", " AAA", "AAA-", "AAA_"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
  EXPECT_TRUE(base64_decode("AA=="));
  // Bytes above 0x7f are no digits, whatever the library beneath makes of them.
  EXPECT_FALSE(
      base64_decode("A\xc3\xa9"
                    "A"));
  EXPECT_FALSE(
      base64url_decode("A\x80"
                       "AA"));
  EXPECT_EQ(base64url_encode(Bytes{0xfb, 0xff}), "-_8");
  EXPECT_FALSE(base64url_decode("-_8="));
  EXPECT_FALSE(base64url_decode("-_9"));  // non-zero trailing bits

  EXPECT_TRUE(hex_decode_32(std::string(64, 'A')));
  EXPECT_TRUE(hex_decode_32(std::string(64, 'f')));
  EXPECT_FALSE(hex_decode_32(std::string(63, 'a')));
  EXPECT_FALSE(hex_decode_32(std::string(65, 'a')));
  EXPECT_FALSE(hex_decode_32(std::string(62, 'a') + "g0"));

  EXPECT_EQ(uuid_text(*parse_uuid(kItem)), kItem);
  for (const char* bad : {"0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B", "0190a1b2c3d47e5f8a9b0c1d2e3f4a5b",
                          "{0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b}", "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5",
                          "0190a1b2+c3d4-7e5f-8a9b-0c1d2e3f4a5b"}) {
    EXPECT_FALSE(parse_uuid(bad)) << bad;
  }
  std::string v4 = random_uuid_v4();
  EXPECT_TRUE(parse_uuid(v4));
  EXPECT_EQ(v4[14], '4');

  uint64_t v = 0;
  EXPECT_TRUE(parse_decimal_u64("18446744073709551615", v));
  EXPECT_EQ(v, UINT64_MAX);
  for (const char* bad : {"", "18446744073709551616", "01", "-1", "1.0", "1e3", " 1"}) {
    EXPECT_FALSE(parse_decimal_u64(bad, v)) << bad;
  }
  EXPECT_EQ(rfc3339_utc(1700000000), "2023-11-14T22:13:20Z");
}

// Proofs built outside this code base: seed 00..1f, iat 1700000000.
constexpr char kProofPush[] =
    "eyJhbGciOiJFZERTQSIsImp3ayI6eyJjcnYiOiJFZDI1NTE5Iiwia3R5IjoiT0tQIiwieCI6IkE2RUh2X1BPRUw0ZGNOMFk1MHZBbVdmazFqQ2Jw"
    "UTFmSGR5R1pCSlZNYmcifSwidHlwIjoiZHBvcCtqd3QifQ.eyJhdGgiOiJDNTh4eFVBNjMxcFdkdXI4OHUwNUhleUZlLVM0MVU2YTRKSTZQUkQ0Y"
    "mtjIiwiaHRtIjoiUE9TVCIsImh0dSI6Ii92MS9zeW5jL3B1c2giLCJpYXQiOjE3MDAwMDAwMDAsImp0aSI6IjAwMTEyMjMzNDQ1NTY2Nzc4ODk5Y"
    "WFiYmNjZGRlZWZmIn0.GCLOFLst71KTOXr0smt_eC-9g_6v1QNK25Hmj8RYLz2krzSt2_Mgu5kIW-YU_beW-b3Ct90JrF7AN2yoR1jTAw";
constexpr char kProofHeads[] =
    "eyJhbGciOiJFZERTQSIsImp3ayI6eyJjcnYiOiJFZDI1NTE5Iiwia3R5IjoiT0tQIiwieCI6IkE2RUh2X1BPRUw0ZGNOMFk1MHZBbVdmazFqQ2Jw"
    "UTFmSGR5R1pCSlZNYmcifSwidHlwIjoiZHBvcCtqd3QifQ.eyJodG0iOiJHRVQiLCJodHUiOiIvdjEvc3luYy9oZWFkcyIsImlhdCI6MTcwMDAwM"
    "DAwMCwianRpIjoiZmZlZWRkY2NiYmFhOTk4ODc3NjY1NTQ0MzMyMjExMDAifQ.84G4oVfCNDcK7_lOk6k2FEKrvHLnQuvALS0SU88bh9bowyD_yC"
    "IIkveRykpTt9DcCWM7WrjUvgtouwHxLO9RCQ";

TEST(Proof, AcceptsIndependentlyBuiltProofs) {
  ProofResult r = check_proof({kProofPush, "POST", "/v1/sync/push", std::string_view("tok-abc"), 1700000000});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(hex_lower(r.key), "03a107bff3ce10be1d70dd18e74bc09967e4d6309ba50d5f1ddc8664125531b8");
  EXPECT_EQ(r.jti, "00112233445566778899aabbccddeeff");
  EXPECT_EQ(base64url_encode(sha256("tok-abc")), "C58xxUA631pWdur88u05HeyFe-S41U6a4JI6PRD4bkc");

  r = check_proof({kProofHeads, "GET", "/v1/sync/heads", std::nullopt, 1700000000 + 300});
  EXPECT_TRUE(r.ok()) << r.error;
}

TEST(Proof, RefusesEachDeparture) {
  struct Case {
    const char* name;
    const char* proof;
    const char* method;
    const char* path;
    std::optional<std::string_view> token;
    uint64_t now;
  };
  std::string flipped = kProofPush;
  flipped[flipped.size() - 5] = flipped[flipped.size() - 5] == 'A' ? 'B' : 'A';
  const Case cases[] = {
      {"wrong method", kProofPush, "GET", "/v1/sync/push", "tok-abc", 1700000000},
      {"wrong path", kProofPush, "POST", "/v1/sync/heads", "tok-abc", 1700000000},
      {"other token", kProofPush, "POST", "/v1/sync/push", "tok-abd", 1700000000},
      {"no token but ath", kProofPush, "POST", "/v1/sync/push", std::nullopt, 1700000000},
      {"token but no ath", kProofHeads, "GET", "/v1/sync/heads", "tok-abc", 1700000000},
      {"stale", kProofPush, "POST", "/v1/sync/push", "tok-abc", 1700000301},
      {"early", kProofHeads, "GET", "/v1/sync/heads", std::nullopt, 1699999699},
      {"bad signature", flipped.c_str(), "POST", "/v1/sync/push", "tok-abc", 1700000000},
  };
  for (const Case& c : cases) {
    ProofResult r = check_proof({c.proof, c.method, c.path, c.token, c.now});
    EXPECT_FALSE(r.ok()) << c.name;
  }
}

// Random and truncated inputs: every parser says no without reading out of bounds.
TEST(Hostile, RandomAndTruncatedInputs) {
  std::mt19937 rng(1234);
  std::vector<std::string> inputs;
  std::string proof = kProofPush;
  inputs.push_back(proof);
  for (size_t n = 0; n < proof.size(); n += 3) inputs.push_back(proof.substr(0, n));
  for (int i = 0; i < 400; ++i) {
    std::string s(rng() % 200, '\0');
    for (auto& ch : s) ch = static_cast<char>(rng());
    inputs.push_back(s);
    std::string mutated = proof;
    mutated[rng() % mutated.size()] ^= static_cast<char>(1 + rng() % 255);
    inputs.push_back(mutated);
  }
  // Dots in odd places, empty parts, JSON that is not an object.
  inputs.push_back("..");
  inputs.push_back("a.b.c.d");
  inputs.push_back(base64url_encode(Bytes{'[', ']'}) + "." + base64url_encode(Bytes{'1'}) + "." + std::string(86, 'A'));
  size_t accepted = 0;
  for (const auto& in : inputs) {
    bool ok = check_proof({in, "POST", "/v1/sync/push", std::string_view("tok-abc"), 1700000000}).ok();
    accepted += ok ? 1 : 0;
    base64_decode(in);
    base64url_decode(in);
    base32_decode(in);
    hex_decode_32(in);
    parse_uuid(in);
    uint64_t v;
    parse_decimal_u64(in, v);
  }
  EXPECT_EQ(accepted, 1u);  // only the untouched proof
}

}  // namespace
}  // namespace vault_server::wire
