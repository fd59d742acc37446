// The keyset blob: golden bytes, round trips, part-size limits and hostile input.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "keys/keys.h"
#include "keyset/keyset.h"

using namespace vault_core;
using error::VaultError;
using keys::SecretBytes;
using keyset::KeysetParts;

namespace {

SecretBytes filled(size_t n, uint8_t v) {
  SecretBytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = v;
  return b;
}

KeysetParts small_parts() {
  KeysetParts p;
  p.ask = filled(1, 0xa1);
  p.cmk = filled(2, 0xc2);
  p.csk = filled(3, 0xc3);
  p.layout = filled(4, 0x14);
  return p;
}

std::vector<uint8_t> encode_ok(const KeysetParts& p) {
  auto r = keyset::encode_keyset(p);
  EXPECT_TRUE(r);
  return r ? *r : std::vector<uint8_t>{};
}

}  // namespace

TEST(Keyset, GoldenBytesAndRoundTrip) {
  auto bytes = encode_ok(small_parts());
  EXPECT_EQ(keys::hex(bytes),
            "515301"
            "00000001a1"
            "00000002c2c2"
            "00000003c3c3c3"
            "0000000414141414");
  EXPECT_EQ(bytes.size(), 19u + 1 + 2 + 3 + 4);
  auto back = keyset::decode_keyset(bytes);
  ASSERT_TRUE(back);
  KeysetParts want = small_parts();
  EXPECT_EQ(back->ask, want.ask);
  EXPECT_EQ(back->cmk, want.cmk);
  EXPECT_EQ(back->csk, want.csk);
  EXPECT_EQ(back->layout, want.layout);
}

TEST(Keyset, EncodePartSizeLimits) {
  SecretBytes KeysetParts::*fields[] = {&KeysetParts::ask, &KeysetParts::cmk, &KeysetParts::csk, &KeysetParts::layout};
  for (auto field : fields) {
    KeysetParts p = small_parts();
    p.*field = SecretBytes();
    auto r = keyset::encode_keyset(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), VaultError::SchemaInvalid);

    p = small_parts();
    p.*field = filled(keyset::kMaxPartBytes + 1, 0x55);
    r = keyset::encode_keyset(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), VaultError::SchemaInvalid);
  }
}

TEST(Keyset, FourLargestPartsRoundTrip) {
  KeysetParts p;
  p.ask = filled(keyset::kMaxPartBytes, 1);
  p.cmk = filled(keyset::kMaxPartBytes, 2);
  p.csk = filled(keyset::kMaxPartBytes, 3);
  p.layout = filled(keyset::kMaxPartBytes, 4);
  auto bytes = encode_ok(p);
  EXPECT_EQ(bytes.size(), 19 + 4 * keyset::kMaxPartBytes);
  auto back = keyset::decode_keyset(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ask, p.ask);
  EXPECT_EQ(back->cmk, p.cmk);
  EXPECT_EQ(back->csk, p.csk);
  EXPECT_EQ(back->layout, p.layout);
}

TEST(Keyset, DecodeRejectsDefects) {
  const auto good = encode_ok(small_parts());
  auto with = [&](auto change) {
    auto b = good;
    change(b);
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"magic only", {'Q', 'S'}},
      {"header only", {'Q', 'S', 1}},
      {"short first length", {'Q', 'S', 1, 0, 0, 0}},
      {"wrong magic", with([](auto& b) { b[1] = 'V'; })},
      {"version 2", with([](auto& b) { b[2] = 2; })},
      {"version 0", with([](auto& b) { b[2] = 0; })},
      {"trailing byte", with([](auto& b) { b.push_back(0); })},
      {"zero-length part", with([](auto& b) { b[6] = 0; })},
      {"first length past end", with([](auto& b) { b[6] = 0x20; })},
      {"last length past end", with([](auto& b) { b[b.size() - 5] = 5; })},
      {"last length short", with([](auto& b) { b[b.size() - 5] = 3; })},
      {"length over the limit", with([](auto& b) {
         b[4] = 0x10;
         b[6] = 0x01;
       })},  // 1048577
      {"length 2^32-1", with([](auto& b) { b[3] = b[4] = b[5] = b[6] = 0xff; })},
  };
  for (const Case& c : cases) {
    auto r = keyset::decode_keyset(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), VaultError::Integrity) << c.what;
  }
}

TEST(Keyset, LengthOverLimitRejectedEvenWhenBytesFollow) {
  // A part of 1048577 bytes that is really there is still refused.
  std::vector<uint8_t> b = {'Q', 'S', 1, 0x00, 0x10, 0x00, 0x01};
  b.resize(b.size() + keyset::kMaxPartBytes + 1, 0xaa);
  for (int i = 0; i < 3; ++i) {
    for (uint8_t x : {0, 0, 0, 1, 0x42}) b.push_back(x);
  }
  auto r = keyset::decode_keyset(b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Integrity);
}

TEST(Keyset, TruncatedAndRandomInputs) {
  const auto good = encode_ok(small_parts());
  for (size_t len = 0; len < good.size(); ++len) {
    auto r = keyset::decode_keyset(std::span<const uint8_t>(good.data(), len));
    ASSERT_FALSE(r) << len;
    EXPECT_EQ(r.error(), VaultError::Integrity);
  }
  std::mt19937_64 rng(77);
  for (size_t len : {0u, 1u, 3u, 7u, 8u, 22u, 23u, 24u, 64u, 512u}) {
    for (int round = 0; round < 32; ++round) {
      std::vector<uint8_t> b(len);
      for (auto& x : b) x = static_cast<uint8_t>(rng());
      if (len >= 3 && round % 2 == 0) {
        b[0] = 'Q';
        b[1] = 'S';
        b[2] = 1;
      }
      // Small random lengths so some blobs reach the later parts.
      for (size_t off = 3; round % 4 == 0 && off + 4 <= len; off += 4 + (b[off + 3] & 0x0f)) {
        b[off] = b[off + 1] = b[off + 2] = 0;
        b[off + 3] &= 0x0f;
      }
      auto r = keyset::decode_keyset(b);
      if (r) {
        // Anything accepted must re-encode to exactly the same bytes.
        auto again = keyset::encode_keyset(*r);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, b);
      } else {
        EXPECT_EQ(r.error(), VaultError::Integrity);
      }
    }
  }
}
