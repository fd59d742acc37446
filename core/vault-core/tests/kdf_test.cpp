// Key derivation: the RFC 9106 vector, derive_unlock fixtures at a small and at
// the real cost, cost limits, NFKD, sensitivity to every input, and the verifier.
#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <thread>
#include <vector>

#include "crypto/kdf.h"
#include "keys/keys.h"

using namespace vault_core;
using crypto::KdfParams;
using error::CryptoError;

namespace {

std::array<uint8_t, 16> seq16(uint8_t first) {
  std::array<uint8_t, 16> a{};
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(first + i);
  return a;
}

const std::array<uint8_t, 16> kSecretKey = seq16(0x00);
const std::array<uint8_t, 16> kAccount = seq16(0x10);
constexpr KdfParams kSmall{256, 2, 4};
constexpr KdfParams kReal{65536, 3, 4};

struct HexKeys {
  std::string auk, ak;
};

HexKeys derive_hex(std::string_view pw, const std::array<uint8_t, 16>& sk, const std::array<uint8_t, 16>& acct,
                   KdfParams cost = kSmall) {
  auto r = crypto::derive_unlock(pw, sk, acct, cost);
  EXPECT_TRUE(r);
  if (!r) return {};
  return {keys::hex(r->auk.bytes()), keys::hex(r->ak.bytes())};
}

constexpr std::string_view kRfcTag = "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659";

std::string rfc9106_argon2id() {
  const std::vector<uint8_t> password(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
  std::array<uint8_t, 32> out{};
  auto st = crypto::argon2id_raw(password, salt, 32, 3, 4, out, secret, ad);
  EXPECT_TRUE(st);
  return keys::hex(out);
}

}  // namespace

TEST(Argon2id, Rfc9106Vector) { EXPECT_EQ(rfc9106_argon2id(), kRfcTag); }

TEST(Argon2id, SameOutputOnOneCpu) {
  // With the thread pinned to one CPU the lanes run on one thread; the tag must not change.
  std::string tag;
  std::thread worker([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    int first = -1;
    for (int i = 0; i < CPU_SETSIZE && first < 0; ++i)
      if (CPU_ISSET(i, &set)) first = i;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    tag = rfc9106_argon2id();
  });
  worker.join();
  EXPECT_EQ(tag, kRfcTag);
}

TEST(Argon2id, RawInputsTheLibraryRefuses) {
  const std::vector<uint8_t> pw(8, 1), salt(16, 2), short_salt(7, 2);
  std::array<uint8_t, 3> tiny{};
  std::array<uint8_t, 32> out{};
  auto a = crypto::argon2id_raw(pw, salt, 8, 1, 1, tiny);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), CryptoError::KdfFailed);
  auto b = crypto::argon2id_raw(pw, short_salt, 8, 1, 1, out);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), CryptoError::KdfFailed);
  auto c = crypto::argon2id_raw(pw, salt, 31, 1, 4, out);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), CryptoError::InvalidInput);
}

TEST(DeriveUnlock, GoldenFixture) {
  // "pässword" precomposed and decomposed: NFKD makes them one password.
  for (std::string_view pw : {std::string_view("p\xC3\xA4ssword"), std::string_view("pa\xCC\x88ssword")}) {
    auto k = derive_hex(pw, kSecretKey, kAccount);
    EXPECT_EQ(k.auk, "3d977d0d9547fd545c9a93f3fb8c36f39e27e3ab91c1eb3187173d2049206bfd");
    EXPECT_EQ(k.ak, "c8554c5c01df8146a845c6ff7688e8cc96980de607816802638df8bae76e61c8");
  }
}

TEST(DeriveUnlock, GoldenAtConfiguredCost) {
  // Computed once with an independent implementation at the cost new vaults use.
  auto k = derive_hex("correct horse battery staple", kSecretKey, kAccount, kReal);
  EXPECT_EQ(k.auk, "b1adf5e6228e1b48cdd4a5dfdc00dac2da16bfee69dacbf7619b62063de141d2");
  EXPECT_EQ(k.ak, "767258101dddc1f22d05b730bfbff22e8abf36a197ffe22f09047dc16ae9b2e6");
}

TEST(DeriveUnlock, CostLimits) {
  struct Case {
    KdfParams cost;
    bool ok;
  };
  const Case cases[] = {
      {{31, 1, 4}, false},         // below 8 blocks per lane
      {{32, 1, 4}, true},          // exactly 8 per lane
      {{8, 1, 1}, true},           // the smallest cost
      {{7, 1, 1}, false},          // m below 8
      {{64, 0, 1}, false},         // no pass
      {{64, 1, 0}, false},         // no lane
      {{64, 1, 16777216}, false},  // one lane too many
      {{UINT32_MAX, 1, 16777216}, false},
      {{39, 1, 5}, false},
      {{40, 1, 5}, true},
      {{50, 1, 5}, true},  // not a multiple of 4 x 5 blocks: rounded down to 40
  };
  for (const Case& c : cases) {
    auto r = crypto::derive_unlock("password", kSecretKey, kAccount, c.cost);
    EXPECT_EQ(r.has_value(), c.ok) << c.cost.m_kib << "/" << c.cost.t << "/" << c.cost.p;
    if (!r) {
      EXPECT_EQ(r.error(), CryptoError::InvalidInput) << c.cost.m_kib << "/" << c.cost.p;
    }
  }
  // The largest lane count is within limits when the memory keeps up (checked, not run).
  EXPECT_TRUE(crypto::check_cost({8u * 16777215u, 1, 16777215}));
  EXPECT_FALSE(crypto::check_cost({8u * 16777215u - 1, 1, 16777215}));
}

TEST(DeriveUnlock, InvalidUtf8IsKdfFailed) {
  for (std::string_view pw : {std::string_view("\xFF"), std::string_view("ab\xC3"), std::string_view("\xED\xA0\x80")}) {
    auto r = crypto::derive_unlock(pw, kSecretKey, kAccount, kSmall);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CryptoError::KdfFailed);
  }
}

TEST(DeriveUnlock, NfkdEquivalentPasswordsGiveSameKeys) {
  const std::pair<std::string_view, std::string_view> same[] = {
      {"caf\x65\xCC\x81", "caf\xC3\xA9"},  // e + U+0301 and U+00E9
      {"\xEF\xAC\x81le", "file"},          // U+FB01 and "fi"
  };
  for (auto [a, b] : same) {
    auto ka = derive_hex(a, kSecretKey, kAccount);
    auto kb = derive_hex(b, kSecretKey, kAccount);
    EXPECT_EQ(ka.auk, kb.auk);
    EXPECT_EQ(ka.ak, kb.ak);
  }
  EXPECT_NE(derive_hex("file", kSecretKey, kAccount).auk, derive_hex("fi1e", kSecretKey, kAccount).auk);
}

TEST(DeriveUnlock, EveryInputBitMatters) {
  const std::string pw = "hunter2";
  const auto base = derive_hex(pw, kSecretKey, kAccount);
  EXPECT_NE(base.auk, base.ak);

  std::vector<HexKeys> variants;
  std::string pw2 = pw;
  pw2[0] ^= 0x01;
  variants.push_back(derive_hex(pw2, kSecretKey, kAccount));
  for (size_t byte : {0u, 15u}) {
    auto sk = kSecretKey;
    sk[byte] ^= 0x80;
    variants.push_back(derive_hex(pw, sk, kAccount));
    auto acct = kAccount;
    acct[byte] ^= 0x01;
    variants.push_back(derive_hex(pw, kSecretKey, acct));
  }
  variants.push_back(derive_hex(pw, kSecretKey, kAccount, {256, 3, 4}));
  variants.push_back(derive_hex(pw, kSecretKey, kAccount, {512, 2, 4}));
  variants.push_back(derive_hex(pw, kSecretKey, kAccount, {256, 2, 2}));
  for (const HexKeys& v : variants) {
    EXPECT_NE(v.auk, base.auk);
    EXPECT_NE(v.ak, base.ak);
    EXPECT_NE(v.auk, v.ak);
  }
  // Deterministic, and an empty password is a password like any other.
  EXPECT_EQ(derive_hex(pw, kSecretKey, kAccount).auk, base.auk);
  auto empty = derive_hex("", kSecretKey, kAccount);
  EXPECT_EQ(empty.auk.size(), 64u);
  EXPECT_NE(empty.auk, base.auk);
}

TEST(AuthVerifier, DeterministicAndSaltBound) {
  std::array<uint8_t, 32> ak{};
  for (size_t i = 0; i < ak.size(); ++i) ak[i] = static_cast<uint8_t>(i);
  const auto salt = seq16(0x20);
  auto a = crypto::auth_verifier(ak, salt);
  auto b = crypto::auth_verifier(ak, salt);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // Argon2id, 64 KiB, 2 passes, 1 lane, computed once independently.
  EXPECT_EQ(keys::hex(*a), "bc62e8d4d94809321120052811578173880b972a7d88e98c3703441044a61b58");

  auto other_salt = salt;
  other_salt[0] ^= 1;
  auto c = crypto::auth_verifier(ak, other_salt);
  ASSERT_TRUE(c);
  EXPECT_NE(*c, *a);
  auto other_ak = ak;
  other_ak[31] ^= 1;
  auto d = crypto::auth_verifier(other_ak, salt);
  ASSERT_TRUE(d);
  EXPECT_NE(*d, *a);

  // Argon2 needs at least 8 bytes of salt.
  auto e = crypto::auth_verifier(ak, std::span<const uint8_t>(salt.data(), 7));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), CryptoError::KdfFailed);
}
