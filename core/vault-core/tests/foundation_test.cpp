/*
 * Checks the building blocks under the vault: error mapping, key types, secret buffers,
 * identifiers, text codecs and Unicode handling. Deterministic functions are compared with fixed
 * tables or RFC vectors, while random output is checked by its properties, such as fixed bits and
 * strict ordering. Codec tables run both ways, and lists of bad input pin down what the decoders
 * refuse. The tests share no fixture, but large secret buffers share a block kept by the key code
 * between uses, so the last test has to occupy whatever earlier ones left there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "error/error.h"
#include "keys/keys.h"
#include "model/item_type.h"
#include "model/uuid.h"
#include "text/codec.h"
#include "text/unicode.h"

using namespace vault_core;
using error::CryptoError;
using error::VaultError;

TEST(Errors, DisplayTexts) {
  const std::pair<VaultError, const char*> table[] = {
      {VaultError::Usage, "usage error"},
      {VaultError::Locked, "vault is locked"},
      {VaultError::PermissionDenied, "permission denied"},
      {VaultError::ApprovalRequired, "approval required"},
      {VaultError::NotFound, "not found"},
      {VaultError::SchemaInvalid, "schema validation failed"},
      {VaultError::SyncConflict, "sync conflict"},
      {VaultError::Offline, "offline"},
      {VaultError::Integrity, "integrity failure"},
      {VaultError::Temporary, "temporary failure"},
  };
  for (auto [code, text] : table) EXPECT_EQ(error::display(code), text);
}

// Several causes fold into one result: a failed authentication, an unknown version and a malformed
// input all become Integrity, so a caller holding the VaultError can no longer tell them apart.
TEST(Errors, CryptoConversionTable) {
  const std::pair<CryptoError, VaultError> table[] = {
      {CryptoError::AuthFailed, VaultError::Integrity}, {CryptoError::BadVersion, VaultError::Integrity},
      {CryptoError::Malformed, VaultError::Integrity},  {CryptoError::KdfFailed, VaultError::Locked},
      {CryptoError::InvalidInput, VaultError::Usage},   {CryptoError::RngFailed, VaultError::Temporary},
  };
  for (auto [c, v] : table) EXPECT_EQ(error::to_vault(c), v);
}

TEST(Keys, RandomAndHex) {
  // A request for no bytes succeeds even with a null pointer.
  EXPECT_TRUE(keys::fill_random(nullptr, 0));
  const uint8_t bytes[] = {0x00, 0x0F, 0xA0, 0xFF};
  // Every byte gives two lower-case digits, so 0x0F keeps its leading zero as 0f.
  EXPECT_EQ(keys::hex(bytes), "000fa0ff");
  EXPECT_EQ(keys::hex({}), "");
  auto a = keys::SymKey::generate();
  auto b = keys::SymKey::generate();
  ASSERT_TRUE(a && b);
  // Two random keys matching by chance is negligible, so equality here means the generator is
  // repeating itself.
  EXPECT_FALSE(*a == *b);
}

TEST(Keys, X25519Clamped) {
  // Clamping fixes five bits: the low three of byte 0 and bit 7 of byte 31 are clear, bit 6 of
  // byte 31 is set. An unclamped random key would pass one round in 32, hence the repetition.
  for (int i = 0; i < 64; ++i) {
    auto k = keys::X25519Secret::generate();
    ASSERT_TRUE(k);
    EXPECT_EQ(k->data()[0] & 0x07, 0);
    EXPECT_EQ(k->data()[31] & 0x80, 0);
    EXPECT_EQ(k->data()[31] & 0x40, 0x40);
  }
}

// RFC 7748 section 6.1: Alice's private key and public key.
TEST(Keys, X25519PublicKeyRfc7748) {
  uint8_t sk[32];
  ASSERT_TRUE(text::hex_decode("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a", sk, 32));
  // The RFC's key is not clamped: it begins with 0x77, whose low three bits are set, and ends with
  // 0x2a, whose bit 6 is clear. The expected public key comes out only if clamping happens on the
  // way.
  keys::X25519Secret k(sk);
  EXPECT_EQ(keys::hex(k.public_key()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

// RFC 8032 section 7.1, test 1.
TEST(Keys, Ed25519PublicKeyRfc8032) {
  uint8_t seed[32];
  ASSERT_TRUE(text::hex_decode("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60", seed, 32));
  // These 32 bytes are the seed, not the scalar; Ed25519 hashes the seed to get the scalar from
  // which the public key is made.
  keys::Ed25519Secret k(seed);
  EXPECT_EQ(keys::hex(k.public_key()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
}

TEST(Keys, MovesLeaveNoCopy) {
  auto k = keys::SymKey::generate();
  ASSERT_TRUE(k);
  keys::SymKey a = std::move(*k);
  keys::SymKey zero;
  // Reading the moved-from key is intended: a move must reset its source to the state of a
  // default-constructed key.
  EXPECT_TRUE(*k == zero);
  EXPECT_FALSE(a == zero);

  keys::SecretText t("hunter2-hunter2-hunter2");
  keys::SecretText u = std::move(t);
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(u.view(), "hunter2-hunter2-hunter2");
}

TEST(Keys, SecretBytesGrowAndShrink) {
  keys::SecretBytes b;
  // The cast wraps at 256, so index 999 holds 231.
  for (int i = 0; i < 1000; ++i) b.push_back(static_cast<uint8_t>(i));
  ASSERT_EQ(b.size(), 1000u);
  EXPECT_EQ(b[999], static_cast<uint8_t>(999));
  b.resize(10);
  EXPECT_EQ(b.size(), 10u);
  // Index 15 held the value 15 before the shrink to ten bytes. It must now read 0, so growing
  // again may not bring old content back.
  b.resize(20);
  EXPECT_EQ(b[15], 0);
  b.clear();
  EXPECT_TRUE(b.empty());
}

TEST(ItemType, ValiditySet) {
  std::set<uint32_t> valid;
  // The range runs past 65536 so that an id cut down to 16 bits would be noticed: 65537 would then
  // pass as 1.
  for (uint32_t id = 0; id < 70000; ++id)
    if (model::item_type::is_valid(id)) valid.insert(id);
  EXPECT_EQ(valid, (std::set<uint32_t>{1, 2, 3, 6, 7, 10, 17}));
}

TEST(Uuid, ParseForms) {
  const char* canonical = "0190c8a2-7b1e-7c3d-9e4f-a1b2c3d4e5f6";
  const char* forms[] = {canonical,
                         "0190C8A2-7B1E-7C3D-9E4F-A1B2C3D4E5F6",
                         "0190c8a27b1e7c3d9e4fa1b2c3d4e5f6",
                         "{0190c8a2-7b1e-7c3d-9e4f-a1b2c3d4e5f6}",
                         "urn:uuid:0190c8a2-7b1e-7c3d-9e4f-a1b2c3d4e5f6",
                         "URN:UUID:0190c8a2-7b1e-7c3d-9e4f-a1b2c3d4e5f6"};
  // Case, hyphens, braces and the URN prefix are accepted on input but not kept: each form prints
  // as the same lower-case hyphenated text.
  for (auto f : forms) {
    auto u = model::Uuid::parse(f);
    ASSERT_TRUE(u) << f;
    EXPECT_EQ(u->to_string(), canonical);
  }
  // In order: empty, one digit short, a wrong separator, an unclosed brace, and a last character
  // that is not hex.
  for (auto bad : {"", "0190c8a2-7b1e-7c3d-9e4f-a1b2c3d4e5f", "0190c8a2x7b1e-7c3d-9e4f-a1b2c3d4e5f6",
                   "{0190c8a2-7b1e-7c3d-9e4f-a1b2c3d4e5f6", "0190c8a2-7b1e-7c3d-9e4f-a1b2c3d4e5fg"})
    EXPECT_FALSE(model::Uuid::parse(bad)) << bad;
}

TEST(Uuid, V7IsMonotonicAndVersioned) {
  auto prev = model::Uuid::now_v7();
  ASSERT_TRUE(prev);
  for (int i = 0; i < 10000; ++i) {
    auto u = model::Uuid::now_v7();
    ASSERT_TRUE(u);
    // Many of these calls fall within the same millisecond, so the timestamp alone could not keep
    // the order strict.
    EXPECT_LT(*prev, *u);
    // The high four bits of byte 6 carry version 7, and the top two bits of byte 8 are binary 10,
    // the RFC variant.
    EXPECT_EQ(u->bytes[6] >> 4, 7);
    EXPECT_EQ(u->bytes[8] >> 6, 2);
    prev = u;
  }
}

TEST(Codec, Base32AndBase64) {
  // RFC 4648 section 10 vectors.
  const std::pair<const char*, const char*> b32[] = {{"", ""},
                                                     {"f", "MY"},
                                                     {"fo", "MZXQ"},
                                                     {"foo", "MZXW6"},
                                                     {"foob", "MZXW6YQ"},
                                                     {"fooba", "MZXW6YTB"},
                                                     {"foobar", "MZXW6YTBOI"}};
  for (auto [plain, enc] : b32) {
    std::string_view p(plain);
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(p.data()), p.size());
    // No padding is written. For example, f is 01100110: the first five bits, 01100, give M, and
    // the remaining 110 is filled with zeros to 11000, which gives Y.
    EXPECT_EQ(text::base32_encode(bytes), enc);
    auto d = text::base32_decode(enc);
    ASSERT_TRUE(d);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->data()), d->size()), plain);
  }
  // Lower case, padding and spaces are refused, and a lone M holds too few bits for a byte. MZ and
  // MZXW6YR have nonzero spare bits: Z is 11001, but only its top three bits belong to the byte.
  // Refusing them leaves one spelling per value.
  for (auto bad : {"my", "MZXW6===", "MZ XW", "MZ", "M", "MZXW6YR"}) EXPECT_FALSE(text::base32_decode(bad)) << bad;

  const std::pair<const char*, const char*> b64[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                                                     {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
  for (auto [plain, enc] : b64) {
    std::string_view p(plain);
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(p.data()), p.size());
    EXPECT_EQ(text::base64_encode(bytes), enc);
    auto d = text::base64_decode(enc);
    ASSERT_TRUE(d);
    EXPECT_EQ(std::string(d->begin(), d->end()), plain);
  }
  // Zh== fails for its spare bits: h is 100001, and the low four must be zero. The others have
  // wrong padding, a foreign character, or data after the padding.
  for (auto bad : {"Zg=", "Zh==", "Z===", "Zm9v!", "Zg==Zg=="}) EXPECT_FALSE(text::base64_decode(bad)) << bad;
  const uint8_t ff[] = {0xfb, 0xff};
  // The bits 111110, 111111 and 1111 with two zeros added are 62, 63 and 60. The first two are
  // where the URL alphabet differs from the plain one, and no padding follows.
  EXPECT_EQ(text::base64url_encode(ff), "-_8");
}

TEST(Unicode, TrimNfkdLower) {
  EXPECT_EQ(text::trim_white_space("\u3000\t a b \u00a0\u2029"), "a b");
  EXPECT_EQ(text::trim_white_space("\u200b x"), "\u200b x");  // U+200B is not White_Space
  EXPECT_EQ(text::trim_white_space("   "), "");

  // The combining and the precomposed spelling of the same letter must give equal bytes, and the
  // fi ligature must split into two plain letters.
  auto a = text::nfkd("e\u0301");
  auto b = text::nfkd("\u00e9");
  auto c = text::nfkd("\ufb01");
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(*a == *b);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c->data()), c->size()), "fi");
  // The byte 0xff cannot occur in UTF-8, so the call fails instead of substituting something.
  EXPECT_FALSE(text::nfkd("\xff"));

  // Sigma depends on its surroundings: it takes the final form at the end of a word, but not
  // before a full stop followed by another letter, because the stop is skipped when looking ahead.
  // U+0130 grows into two code points.
  const std::pair<const char*, const char*> lower[] = {
      {"\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c2"},   {"\u0391\u03a3 \u0392\u03a3", "\u03b1\u03c2 \u03b2\u03c2"},
      {"\u0391\u03a3.\u0392", "\u03b1\u03c3.\u03b2"}, {"\u0130", "i\u0307"},
      {"STRASSE Stra\u00dfe", "strasse stra\u00dfe"}, {"I", "i"},
  };
  for (auto [in, out] : lower) EXPECT_EQ(text::to_lower(in), out) << in;
}

TEST(Unicode, JsonEscape) {
  std::string out;
  text::append_json_string(out, "a\"\t\x1f/\x7f\u00e9\\");
  EXPECT_EQ(out, "\"a\\\"\\t\\u001f/\x7f\u00e9\\\\\"");
}

// Large buffers take a path of their own (mapped blocks, one kept for reuse):
// contents must survive growth across it and fresh bytes must read as zero.
TEST(Keys, LargeSecretBytesGrowAndReuse) {
  constexpr size_t kBig = 3u << 20;
  for (int round = 0; round < 3; ++round) {
    keys::SecretBytes b;
    for (size_t i = 0; i < kBig; i += 4096) {
      // Adding the round shifts the pattern by one, so bytes left in a reused block from the round
      // before would not match.
      std::vector<uint8_t> chunk(4096, static_cast<uint8_t>(i / 4096 + round));
      b.append(chunk.data(), chunk.size());
    }
    ASSERT_EQ(b.size(), kBig);
    for (size_t i = 0; i < kBig; i += 4096) ASSERT_EQ(b[i], static_cast<uint8_t>(i / 4096 + round));
    keys::SecretBytes moved = std::move(b);
    // The last chunk is number 767, so its byte is 255, 0 and 1 in the three rounds.
    EXPECT_EQ(moved[kBig - 1], static_cast<uint8_t>((kBig - 4096) / 4096 + round));
  }
  // May be handed the block the last round filled, and still has to read as zero.
  keys::SecretBytes fresh(kBig);
  for (size_t i = 0; i < kBig; i += 512) ASSERT_EQ(fresh[i], 0) << i;
}

// Releasing a secret wipes its whole block. A large block is kept for the next
// large secret, which is handed the very same memory: nothing of the old secret
// may be in it. (reserve gives capacity without writing it.)
TEST(Keys, ReleasedSecretLeavesNothingBehind) {
  constexpr size_t kBig = 2u << 20;
  // A block an earlier test left kept is taken here first (one of these sizes
  // fits any kept block), so the block released below is the one kept.
  std::vector<keys::SecretBytes> held(6);
  // Reserves 1, 2, 4, 8, 16 and 32 MiB. The buffers stay alive to the end of the test, so none of
  // their blocks can be given back and picked up below.
  for (size_t i = 0; i < held.size(); ++i) held[i].reserve((size_t{1} << 20) << i);
  const uint8_t* block = nullptr;
  {
    keys::SecretBytes s;
    s.reserve(kBig);
    // The fill byte is nonzero, so any byte left unwiped lowers the count of zeros at the end.
    const std::vector<uint8_t> secret(kBig, 0xA5);
    s.append(secret.data(), secret.size());
    // Kept only to compare addresses once the buffer is gone.
    block = s.data();
  }
  keys::SecretBytes next;
  next.reserve(kBig);
  // Has to stop the test: with a different block, finding zeros would say nothing about the
  // released one.
  ASSERT_EQ(next.data(), block) << "the released block was not the one reused";
  EXPECT_EQ(static_cast<size_t>(std::count(next.data(), next.data() + kBig, uint8_t{0})), kBig);
}
