// Envelopes, associated data, HKDF and Ed25519: golden bytes, tamper tables,
// RFC vectors and hostile-input parsing.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <random>
#include <string>
#include <vector>

#include "aad/aad.h"
#include "crypto/crypto.h"
#include "keys/keys.h"
#include "text/codec.h"

using namespace vault_core;
using crypto::Envelope;
using error::CryptoError;

namespace {

std::vector<uint8_t> unhex(std::string_view h) {
  std::vector<uint8_t> out(h.size() / 2);
  EXPECT_TRUE(text::hex_decode(h, out.data(), out.size())) << h;
  return out;
}

template <size_t N>
std::array<uint8_t, N> unhex_array(std::string_view h) {
  std::array<uint8_t, N> out{};
  EXPECT_EQ(h.size(), 2 * N);
  EXPECT_TRUE(text::hex_decode(h, out.data(), N)) << h;
  return out;
}

std::array<uint8_t, 16> seq16(uint8_t first) {
  std::array<uint8_t, 16> a{};
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(first + i);
  return a;
}

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Fixed inputs of the golden envelope.
struct Golden {
  std::array<uint8_t, 32> key{};
  std::array<uint8_t, 24> nonce{};
  aad::Aad aad;
  Golden() {
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<uint8_t>(0x40 + i);
    aad.kid = seq16(0xa0);
    aad.purpose = aad::kAccountSecret;
    aad.object_id = seq16(0x10);
    aad.object_version = 1;
    aad.name = "ask";
  }
};

constexpr std::string_view kPlain = "quorvel golden plaintext";
// Computed once with an independent implementation (HChaCha20 + ChaCha20-Poly1305, HKDF, HMAC).
constexpr std::string_view kGoldenEnvelope =
    "515601a0a1a2a3a4a5a6a7a8a9aaabacadaeaf404142434445464748494a4b4c4d4e4f5051525354555657"
    "a54c6a02a6851536e89bebdacaf245e2fedbc4aa673c2bee2a4c065cc92e673afc6700ae143ad953"
    "2394f448369d5d4bca798c4ef051c8a3022ce9ba3901234fb91d481c1a82dfaa";
constexpr std::string_view kGoldenEmptyEnvelope =
    "515601a0a1a2a3a4a5a6a7a8a9aaabacadaeaf404142434445464748494a4b4c4d4e4f5051525354555657"
    "1c1157041a18a502b78cebfc135da2b0"
    "2394f448369d5d4bca798c4ef051c8a3022ce9ba3901234fb91d481c1a82dfaa";

std::vector<uint8_t> golden_bytes() {
  Golden g;
  auto env = crypto::seal_with_nonce(g.key, g.aad, bytes_of(kPlain), g.nonce);
  EXPECT_TRUE(env);
  return env ? env->to_bytes() : std::vector<uint8_t>{};
}

}  // namespace

// ---- Associated data ----

TEST(Aad, EncodeUintShortestHeads) {
  struct Case {
    uint8_t major;
    uint64_t value;
    const char* hex;
  };
  const Case cases[] = {
      {0, 0, "00"},
      {0, 23, "17"},
      {0, 24, "1818"},
      {0, 255, "18ff"},
      {0, 256, "190100"},
      {0, 65535, "19ffff"},
      {0, 65536, "1a00010000"},
      {0, 0xFFFFFFFFULL, "1affffffff"},
      {0, 0x100000000ULL, "1b0000000100000000"},
      {0, UINT64_MAX, "1bffffffffffffffff"},
      {3, 8, "68"},
      {3, 300, "79012c"},
      {5, 9, "a9"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    aad::encode_uint(out, c.major, c.value);
    EXPECT_EQ(keys::hex(out), c.hex) << "major " << int(c.major) << " value " << c.value;
  }
}

TEST(Aad, WrappedAskExampleIs84Bytes) {
  aad::Aad a;
  a.kid = seq16(0xa0);
  a.purpose = aad::kAccountSecret;
  a.object_id = seq16(0x10);
  a.object_version = 1;
  a.name = "ask";
  std::vector<uint8_t> want = {0xA8, 0x01, 0x01, 0x02, 0x50};
  want.insert(want.end(), a.kid.begin(), a.kid.end());
  for (uint8_t b : {0x03, 0x01, 0x04, 0x50}) want.push_back(b);
  want.insert(want.end(), 16, 0x00);
  want.push_back(0x05);
  want.push_back(0x50);
  want.insert(want.end(), 16, 0x00);
  want.push_back(0x06);
  want.push_back(0x50);
  want.insert(want.end(), a.object_id.begin(), a.object_id.end());
  for (int b : {0x07, 0x01, 0x08, 0x63, int{'a'}, int{'s'}, int{'k'}}) want.push_back(static_cast<uint8_t>(b));

  auto got = a.encode();
  EXPECT_EQ(got.size(), 84u);
  EXPECT_EQ(got, want);
  // A name without a type id: eight entries, no key 9.
  EXPECT_EQ(got[0], 0xA8);
}

TEST(Aad, ItemOverviewExampleTail) {
  aad::Aad a;
  a.kid = seq16(1);
  a.purpose = aad::kItemOverview;
  a.container_id = seq16(0x20);
  a.object_id = seq16(0x30);
  a.object_version = 30;
  a.name = "overview";
  a.type_id = 17;
  auto got = a.encode();
  ASSERT_GT(got.size(), 78u);
  EXPECT_EQ(got[0], 0xA9);
  EXPECT_EQ(got[22], 0x04);  // purpose at its fixed offset
  const std::vector<uint8_t> tail = {0x07, 0x18, 0x1E, 0x08, 0x68, 'o', 'v', 'e', 'r', 'v', 'i', 'e', 'w', 0x09, 0x11};
  ASSERT_EQ(got.size(), 77u + tail.size());
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 77, got.end()), tail);

  // Neither name nor type id: seven entries, ending with the version.
  a.name.reset();
  a.type_id.reset();
  got = a.encode();
  EXPECT_EQ(got[0], 0xA7);
  EXPECT_EQ(got.size(), 80u);
}

TEST(Aad, EachIdFieldChangesBytesNotLength) {
  aad::Aad base;
  base.kid = seq16(1);
  base.purpose = aad::kItemSecrets;
  base.container_id = seq16(2);
  base.object_id = seq16(3);
  base.object_version = 5;
  base.name = "secrets";
  base.type_id = 1;
  const auto ref = base.encode();
  aad::Id16 aad::Aad::*fields[] = {&aad::Aad::kid, &aad::Aad::reserved, &aad::Aad::container_id, &aad::Aad::object_id};
  for (auto field : fields) {
    aad::Aad a = base;
    (a.*field)[7] ^= 0x01;
    auto enc = a.encode();
    EXPECT_EQ(enc.size(), ref.size());
    EXPECT_NE(enc, ref);
  }
}

// ---- Envelopes ----

TEST(Envelope, GoldenBytes) {
  Golden g;
  auto env = crypto::seal_with_nonce(g.key, g.aad, bytes_of(kPlain), g.nonce);
  ASSERT_TRUE(env);
  EXPECT_EQ(keys::hex(env->to_bytes()), kGoldenEnvelope);
  EXPECT_EQ(env->to_bytes().size(), 75 + kPlain.size() + 16);

  auto parsed = Envelope::parse(unhex(kGoldenEnvelope));
  ASSERT_TRUE(parsed);
  auto plain = crypto::open(g.key, g.aad, *parsed);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->span().begin(), plain->span().end()), kPlain);
}

TEST(Envelope, EmptyPlaintextIs91Bytes) {
  Golden g;
  auto fixed = crypto::seal_with_nonce(g.key, g.aad, {}, g.nonce);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(keys::hex(fixed->to_bytes()), kGoldenEmptyEnvelope);

  auto env = crypto::seal(g.key, g.aad, {});
  ASSERT_TRUE(env);
  auto bytes = env->to_bytes();
  EXPECT_EQ(bytes.size(), 91u);
  auto parsed = Envelope::parse(bytes);
  ASSERT_TRUE(parsed);
  auto plain = crypto::open(g.key, g.aad, *parsed);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->empty());
}

TEST(Envelope, SealDrawsFreshNonces) {
  Golden g;
  auto a = crypto::seal(g.key, g.aad, bytes_of(kPlain));
  auto b = crypto::seal(g.key, g.aad, bytes_of(kPlain));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->ciphertext, b->ciphertext);
  EXPECT_EQ(a->commitment, b->commitment);  // depends on key and kid only
  for (const Envelope* e : {&*a, &*b}) {
    auto plain = crypto::open(g.key, g.aad, *e);
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::string(plain->span().begin(), plain->span().end()), kPlain);
  }
}

TEST(Envelope, TamperedByteInEachRegion) {
  Golden g;
  const auto good = golden_bytes();
  const size_t n = good.size();
  struct Case {
    const char* region;
    size_t offset;
    bool parse_fails;
    CryptoError err;
  };
  const Case cases[] = {
      {"magic Q", 0, true, CryptoError::Malformed},
      {"magic V", 1, true, CryptoError::Malformed},
      {"version", 2, false, CryptoError::BadVersion},
      {"kid first", 3, false, CryptoError::AuthFailed},
      {"kid last", 18, false, CryptoError::AuthFailed},
      {"nonce first", 19, false, CryptoError::AuthFailed},
      {"nonce last", 42, false, CryptoError::AuthFailed},
      {"ciphertext first", 43, false, CryptoError::AuthFailed},
      {"ciphertext last", 43 + kPlain.size() - 1, false, CryptoError::AuthFailed},
      {"poly1305 tag first", 43 + kPlain.size(), false, CryptoError::AuthFailed},
      {"poly1305 tag last", n - 33, false, CryptoError::AuthFailed},
      {"commitment first", n - 32, false, CryptoError::AuthFailed},
      {"commitment last", n - 1, false, CryptoError::AuthFailed},
  };
  for (const Case& c : cases) {
    auto bad = good;
    bad[c.offset] ^= 0x02;
    auto parsed = Envelope::parse(bad);
    if (c.parse_fails) {
      ASSERT_FALSE(parsed) << c.region;
      EXPECT_EQ(parsed.error(), c.err) << c.region;
      continue;
    }
    ASSERT_TRUE(parsed) << c.region;
    auto plain = crypto::open(g.key, g.aad, *parsed);
    ASSERT_FALSE(plain) << c.region;
    EXPECT_EQ(plain.error(), c.err) << c.region;
  }
}

TEST(Envelope, CommitmentChecksKeyEvenWhenAeadAccepts) {
  Golden g;
  auto env = crypto::seal_with_nonce(g.key, g.aad, bytes_of(kPlain), g.nonce);
  ASSERT_TRUE(env);
  env->commitment[5] ^= 0x80;
  // The cipher alone still accepts the ciphertext...
  auto ad = g.aad.encode();
  std::vector<uint8_t> out(env->ciphertext.size() - 16);
  unsigned long long out_len = 0;
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &out_len, nullptr, env->ciphertext.data(),
                                                       env->ciphertext.size(), ad.data(), ad.size(), env->nonce.data(),
                                                       g.key.data()),
            0);
  // ...but the envelope does not open.
  auto plain = crypto::open(g.key, g.aad, *env);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), CryptoError::AuthFailed);
}

TEST(Envelope, WrongKeyOrAssociatedData) {
  Golden g;
  auto env = crypto::seal_with_nonce(g.key, g.aad, bytes_of(kPlain), g.nonce);
  ASSERT_TRUE(env);

  auto wrong_key = g.key;
  wrong_key[31] ^= 0x01;
  auto r = crypto::open(wrong_key, g.aad, *env);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CryptoError::AuthFailed);

  struct Case {
    const char* what;
    void (*change)(aad::Aad&);
  };
  const Case cases[] = {
      {"object_version", [](aad::Aad& a) { a.object_version = 2; }},
      {"kid", [](aad::Aad& a) { a.kid[0] ^= 1; }},
      {"purpose", [](aad::Aad& a) { a.purpose = aad::kDeviceWrap; }},
      {"reserved", [](aad::Aad& a) { a.reserved[15] = 1; }},
      {"container_id", [](aad::Aad& a) { a.container_id[0] = 1; }},
      {"object_id", [](aad::Aad& a) { a.object_id[15] ^= 1; }},
      {"name", [](aad::Aad& a) { a.name = "cmk"; }},
      {"name absent", [](aad::Aad& a) { a.name.reset(); }},
      {"type_id added", [](aad::Aad& a) { a.type_id = 0; }},
  };
  for (const Case& c : cases) {
    aad::Aad a = g.aad;
    c.change(a);
    auto res = crypto::open(g.key, a, *env);
    ASSERT_FALSE(res) << c.what;
    EXPECT_EQ(res.error(), CryptoError::AuthFailed) << c.what;
  }
}

TEST(Envelope, VersionOtherThanOne) {
  Golden g;
  auto bytes = golden_bytes();
  bytes[2] = 2;
  auto parsed = Envelope::parse(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->version, 2);
  auto r = crypto::open(g.key, g.aad, *parsed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CryptoError::BadVersion);

  aad::Aad v2 = g.aad;
  v2.version = 2;
  auto good = Envelope::parse(golden_bytes());
  ASSERT_TRUE(good);
  auto r2 = crypto::open(g.key, v2, *good);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), CryptoError::BadVersion);
  auto s = crypto::seal_with_nonce(g.key, v2, bytes_of(kPlain), g.nonce);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), CryptoError::BadVersion);
}

TEST(Envelope, ParseLengthBounds) {
  struct Case {
    size_t size;
    bool ok;
  };
  const Case cases[] = {{0, false}, {2, false}, {90, false}, {91, true}, {8388608, true}, {8388609, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> b(c.size, 0x00);
    if (c.size >= 2) {
      b[0] = 'Q';
      b[1] = 'V';
    }
    auto parsed = Envelope::parse(b);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.size;
    if (parsed) {
      EXPECT_EQ(parsed->ciphertext.size(), c.size - 75);
      EXPECT_EQ(parsed->to_bytes(), b);
    } else {
      EXPECT_EQ(parsed.error(), CryptoError::Malformed);
    }
  }
  std::vector<uint8_t> wrong_magic(91, 0);
  wrong_magic[0] = 'Q';
  wrong_magic[1] = 'S';
  auto parsed = Envelope::parse(wrong_magic);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), CryptoError::Malformed);
}

TEST(Envelope, LargestEnvelopeRoundTrips) {
  Golden g;
  std::vector<uint8_t> plain(crypto::kEnvelopeMax - 75 - 16, 0x5a);
  auto env = crypto::seal(g.key, g.aad, plain);
  ASSERT_TRUE(env);
  auto bytes = env->to_bytes();
  EXPECT_EQ(bytes.size(), crypto::kEnvelopeMax);
  auto parsed = Envelope::parse(bytes);
  ASSERT_TRUE(parsed);
  auto opened = crypto::open(g.key, g.aad, *parsed);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), opened->data(), opened->data() + opened->size()));
}

TEST(Envelope, HandBuiltShortCiphertextFails) {
  Golden g;
  auto env = crypto::seal_with_nonce(g.key, g.aad, {}, g.nonce);
  ASSERT_TRUE(env);
  for (size_t keep : {0u, 1u, 15u}) {
    Envelope e = *env;
    e.ciphertext.resize(keep);
    auto r = crypto::open(g.key, g.aad, e);
    ASSERT_FALSE(r) << keep;
    EXPECT_EQ(r.error(), CryptoError::AuthFailed);
  }
}

TEST(Envelope, RandomAndTruncatedInputs) {
  Golden g;
  const auto good = golden_bytes();
  // Every prefix and a few extensions of a valid envelope.
  for (size_t len = 0; len <= good.size() + 40; ++len) {
    std::vector<uint8_t> b(good.begin(), good.begin() + std::min(len, good.size()));
    b.resize(len, 0xee);
    auto parsed = Envelope::parse(b);
    ASSERT_EQ(parsed.has_value(), len >= 91) << len;
    if (!parsed) {
      EXPECT_EQ(parsed.error(), CryptoError::Malformed);
      continue;
    }
    EXPECT_EQ(parsed->to_bytes(), b);
    auto r = crypto::open(g.key, g.aad, *parsed);
    EXPECT_EQ(r.has_value(), len == good.size()) << len;
    if (!r) {
      EXPECT_EQ(r.error(), CryptoError::AuthFailed) << len;
    }
  }
  // Random bytes, with and without a valid magic.
  std::mt19937_64 rng(1234);
  const size_t lengths[] = {0, 1, 3, 42, 43, 74, 75, 90, 91, 92, 106, 107, 200, 4096};
  for (size_t len : lengths) {
    for (int round = 0; round < 16; ++round) {
      std::vector<uint8_t> b(len);
      for (auto& x : b) x = static_cast<uint8_t>(rng());
      if (round % 2 == 0 && len >= 3) {
        b[0] = 'Q';
        b[1] = 'V';
        b[2] = 1;
      }
      auto parsed = Envelope::parse(b);
      if (!parsed) {
        EXPECT_EQ(parsed.error(), CryptoError::Malformed);
        continue;
      }
      auto r = crypto::open(g.key, g.aad, *parsed);
      EXPECT_FALSE(r) << len;
    }
  }
}

TEST(Commitment, TagDependsOnKeyAndKid) {
  Golden g;
  auto t1 = crypto::tag(g.key, g.aad.kid);
  auto t2 = crypto::tag(g.key, g.aad.kid);
  ASSERT_TRUE(t1 && t2);
  EXPECT_TRUE(crypto::tags_equal(*t1, *t2));
  // The tag is the golden envelope's last 32 bytes.
  EXPECT_EQ(keys::hex(*t1), kGoldenEnvelope.substr(kGoldenEnvelope.size() - 64));

  auto other_kid = g.aad.kid;
  other_kid[15] ^= 1;
  auto other_key = g.key;
  other_key[0] ^= 1;
  auto t3 = crypto::tag(g.key, other_kid);
  auto t4 = crypto::tag(other_key, g.aad.kid);
  ASSERT_TRUE(t3 && t4);
  EXPECT_FALSE(crypto::tags_equal(*t1, *t3));
  EXPECT_FALSE(crypto::tags_equal(*t1, *t4));
  for (size_t i : {0u, 31u}) {
    crypto::Tag32 t = *t1;
    t[i] ^= 0x01;
    EXPECT_FALSE(crypto::tags_equal(*t1, t)) << i;
  }
}

// ---- HKDF-SHA256 ----

TEST(Hkdf, Rfc5869Case3WithoutSalt) {
  std::vector<uint8_t> ikm(22, 0x0b);
  std::array<uint8_t, 32> out{};
  ASSERT_TRUE(crypto::hkdf_sha256(ikm, std::nullopt, {}, out));
  // The first 32 bytes of the RFC's 42-byte OKM.
  EXPECT_EQ(keys::hex(out), "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
}

TEST(Hkdf, MatchesOpenSslWithSixteenByteSalt) {
  auto openssl_hkdf = [](std::span<const uint8_t> ikm, std::span<const uint8_t> salt, std::span<const uint8_t> info) {
    std::array<uint8_t, 32> out{};
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    char digest[] = "SHA256";
    // OpenSSL wants non-null pointers even for empty inputs.
    static uint8_t empty = 0;
    auto ptr = [](std::span<const uint8_t> s) { return const_cast<uint8_t*>(s.empty() ? &empty : s.data()); };
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ptr(ikm), ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, ptr(salt), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, ptr(info), info.size()),
        OSSL_PARAM_construct_end(),
    };
    EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out.size(), params), 1);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return out;
  };
  std::mt19937 rng(99);
  for (size_t ikm_len : {0u, 1u, 16u, 22u, 32u}) {
    for (size_t info_len : {0u, 9u, 15u, 100u}) {
      std::vector<uint8_t> ikm(ikm_len), info(info_len);
      aad::Id16 salt;
      for (auto& b : ikm) b = static_cast<uint8_t>(rng());
      for (auto& b : info) b = static_cast<uint8_t>(rng());
      for (auto& b : salt) b = static_cast<uint8_t>(rng());
      std::array<uint8_t, 32> ours{};
      ASSERT_TRUE(crypto::hkdf_sha256(ikm, salt, info, ours));
      EXPECT_EQ(keys::hex(ours), keys::hex(openssl_hkdf(ikm, salt, info))) << ikm_len << "/" << info_len;
      // No salt equals 32 zero bytes of salt.
      std::array<uint8_t, 32> zero_salt{};
      std::array<uint8_t, 32> unsalted{};
      ASSERT_TRUE(crypto::hkdf_sha256(ikm, std::nullopt, info, unsalted));
      EXPECT_EQ(keys::hex(unsalted), keys::hex(openssl_hkdf(ikm, zero_salt, info)));
    }
  }
}

TEST(Hkdf, RejectsLongInputKeyMaterial) {
  std::vector<uint8_t> ikm(33, 1);
  std::array<uint8_t, 32> out{};
  auto st = crypto::hkdf_sha256(ikm, std::nullopt, {}, out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), CryptoError::KdfFailed);
}

TEST(Hash, Sha256AndHmacKnownAnswers) {
  EXPECT_EQ(keys::hex(crypto::sha256(bytes_of("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 test case 2.
  EXPECT_EQ(keys::hex(crypto::hmac_sha256(bytes_of("Jefe"), bytes_of("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// ---- Ed25519 ----

TEST(Ed25519, Rfc8032SignVectors) {
  struct Vector {
    const char* seed;
    const char* pk;
    const char* msg;
    const char* sig;
  };
  const Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2"
       "4655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302ae"
       "eb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28"
       "dc027beceea1ec40a"},
  };
  for (const Vector& v : vectors) {
    keys::Ed25519Secret seed(unhex_array<32>(v.seed));
    auto msg = unhex(v.msg);
    auto pk = seed.public_key();
    EXPECT_EQ(keys::hex(pk), v.pk);
    auto sig = crypto::sign(seed, msg);
    ASSERT_TRUE(sig);
    EXPECT_EQ(keys::hex(*sig), v.sig);
    EXPECT_TRUE(crypto::verify(pk, msg, *sig));
    EXPECT_TRUE(crypto::is_valid_point(pk));

    auto other = msg;
    other.push_back(0x00);
    EXPECT_FALSE(crypto::verify(pk, other, *sig));
    auto bad = *sig;
    bad[0] ^= 0x01;
    EXPECT_FALSE(crypto::verify(pk, msg, bad));
  }
}

TEST(Ed25519, StrictVerification) {
  // RFC 8032 test 1 with S replaced by S + L: the same value mod L, so a lax verifier accepts it.
  keys::PublicKey pk = unhex_array<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto non_canonical = unhex_array<64>(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901554c8c7872aa064e049dbb3013fbf29380d25bf5f0595bbe2"
      "4655141438e7a101b");
  EXPECT_FALSE(crypto::verify(pk, {}, non_canonical));

  // With the identity as public key, R = B and S = 1 satisfy [S]B = R + [h]A for every message.
  keys::PublicKey identity = unhex_array<32>("0100000000000000000000000000000000000000000000000000000000000000");
  crypto::Signature forged{};
  auto base = unhex_array<32>("5866666666666666666666666666666666666666666666666666666666666666");
  std::copy(base.begin(), base.end(), forged.begin());
  forged[32] = 1;
  EXPECT_FALSE(crypto::verify(identity, bytes_of("any message"), forged));

  // Small-order points are not valid keys; a real key is.
  const char* small_order[] = {
      "0100000000000000000000000000000000000000000000000000000000000000",  // identity
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
      "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
  };
  for (const char* h : small_order) EXPECT_FALSE(crypto::is_valid_point(unhex_array<32>(h))) << h;
  EXPECT_TRUE(crypto::is_valid_point(pk));
}
