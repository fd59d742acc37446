#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "keys/keys.h"
#include "model/uuid.h"
#include "sync/log.h"
#include "text/codec.h"

using namespace vault_core;
using error::Result;
using error::VaultError;
using sync::Hash32;
using sync::Head;
using sync::HeaderFields;
using sync::JsonValue;
using sync::LogEntry;

namespace {

model::Uuid uuid(std::string_view s) { return *model::Uuid::parse(s); }

std::string as_text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }
std::vector<uint8_t> bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string canonical(const HeaderFields& f) {
  auto r = sync::canonical_json(f);
  EXPECT_TRUE(r);
  return r ? as_text(*r) : std::string();
}

keys::Ed25519Secret seed_from_hex(std::string_view h) {
  uint8_t b[32];
  EXPECT_TRUE(text::hex_decode(h, b, 32));
  return keys::Ed25519Secret(b);
}

// RFC 8032 section 7.1, test 1.
constexpr char kSeedHex[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const model::Uuid kContainer = uuid("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
const model::Uuid kRecord = uuid("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c");
const model::Uuid kItem = uuid("01234567-89ab-7cde-8f01-23456789abcd");
constexpr char kHeader[] =
    R"({"base_version":2,"item_id":"01234567-89ab-7cde-8f01-23456789abcd","sizes":5,"type_id":1})";

}  // namespace

// ---- canonical_json ----

TEST(CanonicalJson, EmptyAndItemHeader) {
  EXPECT_EQ(canonical({}), "{}");
  EXPECT_EQ(canonical(sync::item_header_fields(2, kItem, 5, 1)), kHeader);
  // Input order does not matter; byte order of the names does.
  HeaderFields shuffled{{"type_id", JsonValue(uint64_t{1})},
                        {"sizes", JsonValue(uint64_t{5})},
                        {"item_id", JsonValue(std::string("01234567-89ab-7cde-8f01-23456789abcd"))},
                        {"base_version", JsonValue(uint64_t{2})}};
  EXPECT_EQ(canonical(shuffled), kHeader);
}

TEST(CanonicalJson, NumbersAndOrdering) {
  EXPECT_EQ(canonical({{"n", JsonValue(uint64_t{0})}}), R"({"n":0})");
  EXPECT_EQ(canonical({{"n", JsonValue(std::numeric_limits<uint64_t>::max())}}), R"({"n":18446744073709551615})");
  // A prefix sorts first; names compare as unsigned bytes (upper case before lower, UTF-8 last).
  HeaderFields f{{"\xc3\xa9", JsonValue(uint64_t{4})},
                 {"ab", JsonValue(uint64_t{3})},
                 {"a", JsonValue(uint64_t{2})},
                 {"Z", JsonValue(uint64_t{1})}};
  EXPECT_EQ(canonical(f), "{\"Z\":1,\"a\":2,\"ab\":3,\"\xc3\xa9\":4}");
  // Equal names are all written, in input order.
  HeaderFields dup{{"kid", JsonValue(std::string("second?"))},
                   {"b", JsonValue(uint64_t{9})},
                   {"kid", JsonValue(uint64_t{7})},
                   {"a", JsonValue(std::string("x"))},
                   {"kid", JsonValue(std::string("third"))}};
  EXPECT_EQ(canonical(dup), R"({"a":"x","b":9,"kid":"second?","kid":7,"kid":"third"})");

  // Long enough that an unstable sort would reorder equal names.
  HeaderFields many;
  std::string expect[3];
  for (uint64_t i = 0; i < 60; ++i) {
    const std::string name = "k" + std::to_string(2 - i % 3);
    many.emplace_back(name, JsonValue(i));
    expect[2 - i % 3] += ",\"" + name + "\":" + std::to_string(i);
  }
  EXPECT_EQ(canonical(many), "{" + (expect[0] + expect[1] + expect[2]).substr(1) + "}");
}

TEST(CanonicalJson, MinimalEscaping) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\t", R"("\t")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\x1f", R"("\u001f")"},
      {"\x1b\x0b", R"("\u001b\u000b")"},
      {"a/b", R"("a/b")"},
      {"\x7f", "\"\x7f\""},
      {" ", R"(" ")"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x91", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x91\""},
      {"\"\t\x1f/", R"("\"\t\u001f/")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical({{"v", JsonValue(c.in)}}), "{\"v\":" + c.out + "}") << c.out;
    EXPECT_EQ(canonical({{c.in, JsonValue(uint64_t{1})}}), "{" + c.out + ":1}") << c.out;
  }
}

TEST(CanonicalJson, InvalidUtf8IsRefused) {
  for (std::string bad :
       {std::string("\xff"), std::string("\xc3"), std::string("\xed\xa0\x80"), std::string("\xc0\xaf")}) {
    EXPECT_EQ(sync::canonical_json({{"v", JsonValue(bad)}}).error(), VaultError::SchemaInvalid);
    EXPECT_EQ(sync::canonical_json({{bad, JsonValue(uint64_t{1})}}).error(), VaultError::SchemaInvalid);
  }
}

// ---- golden bytes (computed with an independent Ed25519/SHA-256 implementation) ----

TEST(LogBytes, GoldenSignedMessage) {
  auto msg =
      sync::log_signature_message(kContainer, kRecord, sync::kItemVersionKind, 2, bytes(kHeader), bytes("hello"));
  ASSERT_TRUE(msg);
  EXPECT_EQ(keys::hex(*msg),
            "51564c4f472d7631"                  // label
            "00"                                // zero byte
            "0190a1b2c3d47e5f8a9b0c1d2e3f4a5b"  // container id
            "0190a1b2c3d47e5f8a9b0c1d2e3f4a5c"  // record id
            "0c"
            "6974656d5f76657273696f6e"  // kind
            "0000000000000002"          // base_version
            "00000059"                  // header length
            "7b22626173655f76657273696f6e223a322c226974656d5f6964223a2230313233343536372d383961622d37636465"
            "2d386630312d323334353637383961626364222c2273697a6573223a352c22747970655f6964223a317d"
            "68656c6c6f");  // ciphertext, no length
  EXPECT_EQ(msg->size(), 54u + 12 + 89 + 5);
}

TEST(LogBytes, GoldenSignatureAndEntryHash) {
  const auto seed = seed_from_hex(kSeedHex);
  auto sig = sync::sign_log(seed, kContainer, kRecord, sync::kItemVersionKind, 2, bytes(kHeader), bytes("hello"));
  ASSERT_TRUE(sig);
  EXPECT_EQ(keys::hex(*sig),
            "b50d7e2d279863653a6404b6c88e4c04436599dd5b644c5f8d6e80fa2ac93e46"
            "e5ae75aa03af25923143f098fbef9f57efeb1fa6a559356a79d1114726cc7702");
  Hash32 prev;
  prev.fill(0x11);
  EXPECT_EQ(keys::hex(sync::change_entry_hash(prev, bytes(kHeader), bytes("hello"), *sig)),
            "141f5c18fb472eeea09e14a11258561bc3f805da0f5e888cf9661c9b42c5ed42");
}

TEST(LogBytes, KindAndEmptyParts) {
  const std::string k255(255, 'k'), k256(256, 'k');
  auto ok = sync::log_signature_message(kContainer, kRecord, k255, 0, {}, {});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 54u + 255);
  EXPECT_EQ((*ok)[41], 255);
  EXPECT_EQ(sync::log_signature_message(kContainer, kRecord, k256, 0, {}, {}).error(), VaultError::SchemaInvalid);
  const auto seed = seed_from_hex(kSeedHex);
  EXPECT_EQ(sync::sign_log(seed, kContainer, kRecord, k256, 0, {}, {}).error(), VaultError::SchemaInvalid);

  auto empty = sync::log_signature_message(kContainer, kRecord, "", std::numeric_limits<uint64_t>::max(), {}, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(keys::hex(*empty),
            "51564c4f472d763100"
            "0190a1b2c3d47e5f8a9b0c1d2e3f4a5b0190a1b2c3d47e5f8a9b0c1d2e3f4a5c"
            "00ffffffffffffffff00000000");
}

// ---- hex_decode_32 ----

TEST(HexDecode32, Table) {
  const std::string base = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  auto good = sync::hex_decode_32(base);
  ASSERT_TRUE(good);
  for (int i = 0; i < 32; ++i) EXPECT_EQ((*good)[i], i);

  auto upper = sync::hex_decode_32(std::string(64, 'A').replace(0, 2, "ab"));
  auto lower = sync::hex_decode_32(std::string(64, 'a').replace(0, 2, "AB"));
  ASSERT_TRUE(upper && lower);
  EXPECT_EQ(*upper, *lower);
  EXPECT_EQ((*upper)[0], 0xAB);

  const std::string bad[] = {
      "",
      base.substr(0, 63),
      base + "0",
      base.substr(0, 62),
      base + "00",
      "g" + base.substr(1),
      base.substr(0, 63) + "z",
      " " + base.substr(1),
      base.substr(0, 62) + "\xc3\xa9",  // 64 bytes, but a two-byte character
      "\xc3\xa9" + base.substr(2),
      base.substr(0, 10) + std::string(1, '\0') + base.substr(11),
      "0x" + base.substr(2),
  };
  for (const auto& t : bad) EXPECT_EQ(sync::hex_decode_32(t).error(), VaultError::SchemaInvalid) << t;
}

TEST(HexDecode32, RandomAndTruncatedInputs) {
  std::mt19937 rng(7);
  const std::string hexd = "0123456789abcdefABCDEF";
  for (int i = 0; i < 2000; ++i) {
    std::string s(rng() % 70, '\0');
    const bool hex_only = i % 2 == 0;
    for (auto& c : s) c = hex_only ? hexd[rng() % hexd.size()] : static_cast<char>(rng());
    auto r = sync::hex_decode_32(s);
    if (hex_only) {
      EXPECT_EQ(r.has_value(), s.size() == 64);
    } else if (s.size() != 64) {
      EXPECT_FALSE(r);
    }
  }
  const std::string full(64, 'f');
  for (size_t n = 0; n < 64; ++n) EXPECT_FALSE(sync::hex_decode_32(std::string_view(full).substr(0, n)));
}

// ---- verify_page ----

namespace {

struct Chain {
  keys::Ed25519Secret seed;
  keys::PublicKey pk;
  model::Uuid author;
};

Chain make_author(uint8_t n) {
  auto s = keys::Ed25519Secret::generate();
  EXPECT_TRUE(s);
  keys::PublicKey pk = s->public_key();
  model::Uuid author;
  author.bytes[0] = 0xD0;
  author.bytes[15] = n;
  return Chain{std::move(*s), pk, author};
}

LogEntry make_entry(const Chain& a, const model::Uuid& container, uint64_t seq, const Hash32& prev,
                    std::string kind = sync::kItemVersionKind) {
  LogEntry e;
  e.kind = std::move(kind);
  e.seq = seq;
  e.record_id.bytes[0] = 0x0B;
  e.record_id.bytes[15] = static_cast<uint8_t>(seq);
  e.base_version = seq - 1;
  e.ciphertext = bytes("sealed body " + std::to_string(seq));
  model::Uuid item;
  item.bytes[15] = static_cast<uint8_t>(seq);
  e.header = *sync::canonical_json(sync::item_header_fields(e.base_version, item, e.ciphertext.size(), 1));
  e.prev_hash = prev;
  e.author_device = a.author;
  auto sig = sync::sign_log(a.seed, container, e.record_id, e.kind, e.base_version, e.header, e.ciphertext);
  EXPECT_TRUE(sig);
  e.sig = *sig;
  e.entry_hash = sync::change_entry_hash(e.prev_hash, e.header, e.ciphertext, e.sig);
  return e;
}

std::vector<LogEntry> make_page(const Chain& a, const Head& from, size_t n) {
  std::vector<LogEntry> page;
  Hash32 prev = from.hash;
  for (size_t i = 0; i < n; ++i) {
    page.push_back(make_entry(a, from.container_id, from.seq + 1 + i, prev));
    prev = page.back().entry_hash;
  }
  return page;
}

Head head_after(const Head& from, const std::vector<LogEntry>& page) {
  if (page.empty()) return from;
  return Head{page.back().entry_hash, from.container_id, page.back().seq};
}

// Re-derives the chain after an edit, as a hostile sender could.
void rechain(std::vector<LogEntry>& page, const Head& from) {
  Hash32 prev = from.hash;
  for (auto& e : page) {
    e.prev_hash = prev;
    e.entry_hash = sync::change_entry_hash(e.prev_hash, e.header, e.ciphertext, e.sig);
    prev = e.entry_hash;
  }
}

sync::TrustedKeyLookup trust(std::vector<const Chain*> known, int* calls = nullptr) {
  return [known, calls](const model::Uuid& id) -> Result<std::optional<keys::PublicKey>> {
    if (calls) ++*calls;
    for (const Chain* c : known)
      if (c->author == id) return std::optional<keys::PublicKey>(c->pk);
    return std::optional<keys::PublicKey>();
  };
}

class VerifyPage : public ::testing::Test {
 protected:
  VerifyPage() : alice(make_author(1)), mallory(make_author(2)) {
    empty.container_id = kContainer;
    // A local log with two entries already.
    auto first = make_page(alice, empty, 2);
    local = head_after(empty, first);
  }
  Chain alice, mallory;
  Head empty;
  Head local;
};

}  // namespace

TEST_F(VerifyPage, HeadsAndEmptyPages) {
  const auto lookup = trust({&alice});
  EXPECT_TRUE(sync::verify_page(local, {}, local, lookup));
  EXPECT_TRUE(sync::verify_page(empty, {}, empty, lookup));

  Head other_hash = local;
  other_hash.hash[0] ^= 1;
  EXPECT_EQ(sync::verify_page(local, {}, other_hash, lookup).error(), VaultError::Integrity);
  Head lower = local;
  lower.seq = 1;
  EXPECT_EQ(sync::verify_page(local, {}, lower, lookup).error(), VaultError::Integrity);
  Head other_container = local;
  other_container.container_id.bytes[0] ^= 1;
  EXPECT_EQ(sync::verify_page(local, {}, other_container, lookup).error(), VaultError::Integrity);
  // An empty page behind a head further on is for the caller to judge.
  Head ahead = local;
  ahead.seq = 10;
  ahead.hash.fill(0x42);
  EXPECT_TRUE(sync::verify_page(local, {}, ahead, lookup));
}

TEST_F(VerifyPage, FirstEntryOfEmptyLog) {
  auto page = make_page(alice, empty, 1);
  EXPECT_EQ(page[0].seq, 1u);
  EXPECT_EQ(page[0].prev_hash, Hash32{});
  EXPECT_TRUE(sync::verify_page(empty, page, head_after(empty, page), trust({&alice})));

  auto zero_seq = page;
  zero_seq[0].seq = 0;
  EXPECT_EQ(sync::verify_page(empty, zero_seq, head_after(empty, page), trust({&alice})).error(),
            VaultError::Integrity);
}

TEST_F(VerifyPage, PageEndRelativeToHead) {
  const auto lookup = trust({&alice});
  auto page = make_page(alice, local, 5);
  const Head end = head_after(local, page);

  EXPECT_TRUE(sync::verify_page(local, page, end, lookup));
  // Ends before the head: more pages follow, the head hash is not compared.
  Head further = end;
  further.seq = end.seq + 3;
  further.hash.fill(0x99);
  EXPECT_TRUE(sync::verify_page(local, page, further, lookup));
  // Ends at the head's seq but on another hash.
  Head wrong = end;
  wrong.hash[31] ^= 0x80;
  EXPECT_EQ(sync::verify_page(local, page, wrong, lookup).error(), VaultError::Integrity);
  // Runs past the head.
  Head behind = end;
  behind.seq = end.seq - 1;
  behind.hash = page[3].entry_hash;
  EXPECT_EQ(sync::verify_page(local, page, behind, lookup).error(), VaultError::Integrity);
}

TEST_F(VerifyPage, ChainFaults) {
  const auto lookup = trust({&alice});
  const auto page = make_page(alice, local, 3);
  const Head end = head_after(local, page);
  struct Case {
    const char* what;
    void (*edit)(std::vector<LogEntry>&);
  };
  const Case cases[] = {
      {"seq gap", [](auto& p) { p[1].seq += 1; }},
      {"seq repeated", [](auto& p) { p[2].seq = p[1].seq; }},
      {"broken prev_hash", [](auto& p) { p[1].prev_hash[5] ^= 1; }},
      {"entries swapped", [](auto& p) { std::swap(p[0], p[1]); }},
      {"entry dropped", [](auto& p) { p.erase(p.begin() + 1); }},
      {"stated hash wrong", [](auto& p) { p[2].entry_hash[0] ^= 1; }},
      {"header tampered", [](auto& p) { p[1].header.back() = ' '; }},
      {"ciphertext tampered", [](auto& p) { p[0].ciphertext[0] ^= 1; }},
      {"ciphertext extended", [](auto& p) { p[0].ciphertext.push_back(0); }},
      {"sig tampered", [](auto& p) { p[2].sig[63] ^= 1; }},
  };
  for (const auto& c : cases) {
    auto bad = page;
    c.edit(bad);
    EXPECT_EQ(sync::verify_page(local, bad, end, lookup).error(), VaultError::Integrity) << c.what;
  }
}

// With the chain re-derived after the edit, only the signature stands in the way.
TEST_F(VerifyPage, SignatureFaultsAfterRechaining) {
  const auto lookup = trust({&alice, &mallory});
  const auto page = make_page(alice, local, 3);
  struct Case {
    const char* what;
    void (*edit)(std::vector<LogEntry>&);
  };
  const Case cases[] = {
      {"header", [](auto& p) { p[1].header.back() = ' '; }},
      {"ciphertext", [](auto& p) { p[1].ciphertext[0] ^= 1; }},
      {"sig R", [](auto& p) { p[1].sig[0] ^= 1; }},
      {"sig S", [](auto& p) { p[1].sig[40] ^= 1; }},
      {"kind", [](auto& p) { p[1].kind = "item_versioN"; }},
      {"base_version", [](auto& p) { p[1].base_version += 1; }},
      {"record_id", [](auto& p) { p[1].record_id.bytes[3] ^= 1; }},
      {"claims another author", [](auto& p) { p[1].author_device.bytes[15] = 2; }},
  };
  for (const auto& c : cases) {
    auto bad = page;
    c.edit(bad);
    rechain(bad, local);
    EXPECT_EQ(sync::verify_page(local, bad, head_after(local, bad), lookup).error(), VaultError::Integrity) << c.what;
  }
  // Non-reduced S (S + L) must be refused by the strict check.
  auto malleable = page;
  {
    static const uint8_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                  0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                  0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
      unsigned v = malleable[0].sig[32 + i] + L[i] + carry;
      malleable[0].sig[32 + i] = static_cast<uint8_t>(v);
      carry = v >> 8;
    }
  }
  rechain(malleable, local);
  EXPECT_EQ(sync::verify_page(local, malleable, head_after(local, malleable), lookup).error(), VaultError::Integrity);
}

// Entries whose own hashes and signatures all hold, chained from a hash that is
// not the one before them: only the previous-hash link is wrong.
// Signatures are checked on several threads after the walk in page order;
// the first failing entry still decides. A kind too long to sign is the one
// fault with an error of its own, so it shows which entry decided.
TEST_F(VerifyPage, FirstFailingEntryDecidesWhateverTheThreads) {
  const auto lookup = trust({&alice});
  const auto page = make_page(alice, local, 1000);
  auto bad_sig = [](std::vector<LogEntry>& p, size_t i) { p[i].sig[40] ^= 1; };
  auto unsignable = [](std::vector<LogEntry>& p, size_t i) { p[i].kind.assign(256, 'k'); };
  struct Case {
    const char* what;
    std::vector<std::pair<void (*)(std::vector<LogEntry>&, size_t), size_t>> edits;
    std::optional<VaultError> expected;
  };
  const Case cases[] = {
      {"intact", {}, std::nullopt},
      {"bad signatures at 900 and 150", {{bad_sig, 900}, {bad_sig, 150}}, VaultError::Integrity},
      {"last entry's signature", {{bad_sig, 999}}, VaultError::Integrity},
      {"bad signature before an unsignable kind", {{bad_sig, 150}, {unsignable, 900}}, VaultError::Integrity},
      {"unsignable kind before a bad signature", {{unsignable, 150}, {bad_sig, 900}}, VaultError::SchemaInvalid},
      {"bad signature at 0 before an unsignable kind at 1", {{bad_sig, 0}, {unsignable, 1}}, VaultError::Integrity},
  };
  for (const auto& c : cases) {
    auto edited = page;
    for (const auto& [edit, at] : c.edits) edit(edited, at);
    rechain(edited, local);
    for (size_t threads : {size_t{0}, size_t{1}, size_t{3}, size_t{16}}) {
      auto result = sync::verify_page(local, edited, head_after(local, edited), lookup, threads);
      if (!c.expected) {
        EXPECT_TRUE(result) << c.what << ", threads " << threads;
      } else {
        ASSERT_FALSE(result) << c.what << ", threads " << threads;
        EXPECT_EQ(result.error(), *c.expected) << c.what << ", threads " << threads;
      }
    }
  }
}

TEST_F(VerifyPage, ChainRederivedFromAWrongHash) {
  const auto lookup = trust({&alice});
  const auto page = make_page(alice, local, 3);
  Head forged = local;
  forged.hash[7] ^= 0x20;

  auto from_start = page;
  rechain(from_start, forged);
  EXPECT_EQ(sync::verify_page(local, from_start, head_after(local, from_start), lookup).error(), VaultError::Integrity);

  // The same in the middle: the second entry and those after it follow a hash that is not the first's.
  auto mid_page = page;
  std::vector<LogEntry> tail(mid_page.begin() + 1, mid_page.end());
  Head after_first{mid_page[0].entry_hash, local.container_id, mid_page[0].seq};
  after_first.hash[0] ^= 1;
  rechain(tail, after_first);
  std::copy(tail.begin(), tail.end(), mid_page.begin() + 1);
  EXPECT_EQ(sync::verify_page(local, mid_page, head_after(local, mid_page), lookup).error(), VaultError::Integrity);

  // Chained from the right hash, the same entries pass.
  auto good = page;
  rechain(good, local);
  EXPECT_TRUE(sync::verify_page(local, good, head_after(local, good), lookup));
}

TEST_F(VerifyPage, AuthorKeys) {
  const auto page = make_page(alice, local, 2);
  const Head end = head_after(local, page);

  EXPECT_EQ(sync::verify_page(local, page, end, trust({})).error(), VaultError::Integrity);
  EXPECT_EQ(sync::verify_page(local, page, end, trust({&mallory})).error(), VaultError::Integrity);
  EXPECT_EQ(sync::verify_page(local, page, end, sync::TrustedKeyLookup{}).error(), VaultError::Integrity);

  auto failing = [](const model::Uuid&) -> Result<std::optional<keys::PublicKey>> { return VaultError::Temporary; };
  EXPECT_EQ(sync::verify_page(local, page, end, failing).error(), VaultError::Integrity);
  auto throwing = [](const model::Uuid&) -> Result<std::optional<keys::PublicKey>> { throw std::runtime_error("x"); };
  EXPECT_EQ(sync::verify_page(local, page, end, throwing).error(), VaultError::Integrity);

  // The lookup answers the right id with another device's key: a forgery.
  auto wrong_key = [&](const model::Uuid&) -> Result<std::optional<keys::PublicKey>> {
    return std::optional<keys::PublicKey>(mallory.pk);
  };
  EXPECT_EQ(sync::verify_page(local, page, end, wrong_key).error(), VaultError::Integrity);

  // Small-order and non-point keys.
  for (const char* bad_hex : {
           "0100000000000000000000000000000000000000000000000000000000000000",  // identity
           "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
           "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",  // order 8
           "0200000000000000000000000000000000000000000000000000000000000000",  // not on the curve
       }) {
    keys::PublicKey bad;
    ASSERT_TRUE(text::hex_decode(bad_hex, bad.data(), 32));
    auto lookup = [bad](const model::Uuid&) -> Result<std::optional<keys::PublicKey>> {
      return std::optional<keys::PublicKey>(bad);
    };
    EXPECT_EQ(sync::verify_page(local, page, end, lookup).error(), VaultError::Integrity) << bad_hex;
  }
}

TEST_F(VerifyPage, MixedAuthorsAndKeyChanges) {
  // Alternating authors on one page; the lookup runs once per entry.
  std::vector<LogEntry> page;
  Hash32 prev = local.hash;
  for (uint64_t i = 0; i < 6; ++i) {
    page.push_back(make_entry(i % 2 ? mallory : alice, kContainer, local.seq + 1 + i, prev));
    prev = page.back().entry_hash;
  }
  int calls = 0;
  EXPECT_TRUE(sync::verify_page(local, page, head_after(local, page), trust({&alice, &mallory}, &calls)));
  EXPECT_EQ(calls, 6);
  EXPECT_EQ(sync::verify_page(local, page, head_after(local, page), trust({&alice})).error(), VaultError::Integrity);

  // A key that passed for one entry must not be assumed for a later entry of the same author.
  int n = 0;
  auto flips = [&](const model::Uuid&) -> Result<std::optional<keys::PublicKey>> {
    keys::PublicKey k = n++ < 2 ? alice.pk : keys::PublicKey{1};  // then the identity point
    return std::optional<keys::PublicKey>(k);
  };
  auto single = make_page(alice, local, 3);
  EXPECT_EQ(sync::verify_page(local, single, head_after(local, single), flips).error(), VaultError::Integrity);
}

TEST_F(VerifyPage, SignedForAnotherContainer) {
  Head elsewhere = local;
  elsewhere.container_id = uuid("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4aff");
  // Same chain bytes, but the signatures name another container.
  auto page = make_page(alice, elsewhere, 2);
  EXPECT_EQ(sync::verify_page(local, page, head_after(local, page), trust({&alice})).error(), VaultError::Integrity);
  EXPECT_TRUE(sync::verify_page(elsewhere, page, head_after(elsewhere, page), trust({&alice})));
}

TEST_F(VerifyPage, KindLengthLimit) {
  int calls = 0;
  auto ok = std::vector<LogEntry>{make_entry(alice, kContainer, local.seq + 1, local.hash, std::string(255, 'k'))};
  EXPECT_TRUE(sync::verify_page(local, ok, head_after(local, ok), trust({&alice})));

  // A kind that no message can hold is a schema fault, found before the key lookup.
  auto too_long = ok;
  too_long[0].kind = std::string(256, 'k');
  EXPECT_EQ(sync::verify_page(local, too_long, head_after(local, too_long), trust({&alice}, &calls)).error(),
            VaultError::SchemaInvalid);
  EXPECT_EQ(calls, 0);
}

TEST_F(VerifyPage, SeqOverflowIsRefused) {
  Head top = local;
  top.seq = std::numeric_limits<uint64_t>::max();
  auto page = std::vector<LogEntry>{make_entry(alice, kContainer, 0, top.hash)};
  EXPECT_EQ(sync::verify_page(top, page, top, trust({&alice})).error(), VaultError::Integrity);
}
