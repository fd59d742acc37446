// The wire codec on its own: golden bytes both ways, every fault rule, and
// random and truncated input for the argument decoder of every operation.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <utility>

#include "src/ops/sync_counts.h"
#include "support/bytes.h"
#include "wire/table.h"
#include "wire/wire.h"

namespace {

using namespace cobalt_bridge::wire;
using cobalt_test::hex;
using cobalt_test::text_hex;
using cobalt_test::unhex;

template <typename T>
std::vector<uint8_t> encoded(const T& v) {
  WireWriter w;
  encode(w, v);
  return {w.data(), w.data() + w.size()};
}

template <typename T>
std::vector<uint8_t> success_reply(const T& v) {
  WireWriter w;
  encode_success(w, v);
  return {w.data(), w.data() + w.size()};
}

struct Golden {
  const char* name;
  std::vector<uint8_t> bytes;  // what the encoder wrote
  std::string expected;        // hex
  // Decodes expected and says whether it gives back the encoded value.
  std::function<bool(std::span<const uint8_t>)> decodes_back;
};

template <typename T>
Golden golden(const char* name, T value, std::string expected) {
  std::vector<uint8_t> bytes = encoded(value);
  return {name, bytes, std::move(expected), [value](std::span<const uint8_t> b) {
            WireReader r(b);
            T back{};
            decode(r, back);
            return r.finish() && back == value;
          }};
}

std::vector<Golden> golden_table() {
  return {
      golden("empty text", std::string(), "00 00 00 00"),
      golden("abc", std::string("abc"), "03 00 00 00 61 62 63"),
      golden("empty list", List<Text>{}, "00 00 00 00"),
      golden("list of texts", List<Text>{"a", ""}, "02 00 00 00 01 00 00 00 61 00 00 00 00"),
      golden("u16", uint16_t{0x1234}, "34 12"),
      golden("u32", uint32_t{0x01020304}, "04 03 02 01"),
      golden("u64", uint64_t{0x0102030405060708}, "08 07 06 05 04 03 02 01"),
      golden("bool", true, "01"),
      golden("bytes", Bytes{0, 0xFF, 7}, "03 00 00 00 00 ff 07"),
      golden("generate_password(20)", VaultGeneratePasswordArgs{20}, "14 00"),
      golden("import_dir args", VaultImportDirArgs{"d", "p", "e", "", true, false},
             "01 00 00 00 64  01 00 00 00 70  01 00 00 00 65  00 00 00 00  01  00"),
      golden("import_bytes args", VaultImportBytesArgs{"env", {1, 2, 3}}, text_hex("env") + " 03 00 00 00 01 02 03"),
      golden("put_item args", VaultPutItemArgs{17, {{"name", "n"}}, {{"pw", "s"}}},
             "11 00  01 00 00 00 " + text_hex("name") + " " + text_hex("n") + "  01 00 00 00 " + text_hex("pw") + " " +
                 text_hex("s")),
      golden("unlock args", VaultUnlockArgs{"", "/v", "pw"}, "00 00 00 00 " + text_hex("/v") + " " + text_hex("pw")),
      golden("lock args", VaultLockArgs{}, ""),
      golden("ItemRow", ItemRow{"id", 17, ""}, text_hex("id") + " 11 00 00 00 00 00"),
      golden("DeviceRow", DeviceRow{"d", "active", "", true},
             text_hex("d") + " " + text_hex("active") + " 00 00 00 00 01"),
      golden("HistoryRow", HistoryRow{0xFFFFFFFFFFFFFFFFull, "t"}, "ff ff ff ff ff ff ff ff " + text_hex("t")),
      golden("SyncCounts", SyncCounts{1, 2, 0xFFFFFFFFu, true}, "01 00 00 00 02 00 00 00 ff ff ff ff 01"),
      golden("ImportSummary", ImportSummary{1, 0, 2, {{"a/b", 5, "", "created"}}},
             "01 00 00 00 00 00 00 00 02 00 00 00 01 00 00 00 " + text_hex("a/b") +
                 " 05 00 00 00 00 00 00 00 00 00 00 00 " + text_hex("created")),
      golden("empty ImportTree", ImportTree{}, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
      golden("ImportTree", ImportTree{{{".env#K", 3, "K", true}}, {"."}, {}, {{"X", {"a", "b"}}}, true},
             "01 00 00 00 " + text_hex(".env#K") + " 03 00 00 00 00 00 00 00 " + text_hex("K") + " 01  01 00 00 00 " +
                 text_hex(".") + "  00 00 00 00  01 00 00 00 " + text_hex("X") + " 02 00 00 00 " + text_hex("a") + " " +
                 text_hex("b") + " 01"),
  };
}

TEST(WireCodec, GoldenBytesBothWays) {
  for (const Golden& g : golden_table()) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(hex(g.bytes), hex(unhex(g.expected)));
    EXPECT_TRUE(g.decodes_back(unhex(g.expected)));
  }
}

TEST(WireCodec, ReplyLayouts) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string expected;
  };
  WireWriter error, fault;
  encode_error(error, "usage error");
  encode_fault(fault, "x");
  const Case cases[] = {
      {"lock success", success_reply(Empty{}), "00"},
      {"confirm true", success_reply(true), "00 01"},
      {"confirm false", success_reply(false), "00 00"},
      {"import count", success_reply(uint32_t{7}), "00 07 00 00 00"},
      {"sync counts", success_reply(SyncCounts{5, 0, 0, true}), "00 05 00 00 00 00 00 00 00 00 00 00 00 01"},
      {"error", {error.data(), error.data() + error.size()}, "01 " + text_hex("usage error")},
      {"fault", {fault.data(), fault.data() + fault.size()}, "03 " + text_hex("x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(c.bytes), hex(unhex(c.expected)));
  }
  EXPECT_EQ(success_reply(SyncCounts{}).size(), 14u);
}

// The core counts a sync in 64 bits; the reply's counts stop at the u32 maximum.
TEST(WireCodec, SyncCountsSaturate) {
  using cobalt_bridge::api::sync_counts;
  EXPECT_EQ(sync_counts(5000000000u, 4294967295u, 4294967296u, true),
            (SyncCounts{4294967295u, 4294967295u, 4294967295u, true}));
  EXPECT_EQ(sync_counts(0, 7, 4294967294u, false), (SyncCounts{0, 7, 4294967294u, false}));
  EXPECT_EQ(hex(success_reply(sync_counts(5000000000u, 0, 0, false))),
            hex(unhex("00 ff ff ff ff 00 00 00 00 00 00 00 00 00")));
}

TEST(WireCodec, DecodeReply) {
  std::string problem;
  DecodedReply<SyncCounts> sync;
  ASSERT_TRUE(decode_reply(success_reply(SyncCounts{1, 2, 3, false}), sync, problem)) << problem;
  EXPECT_EQ(sync.action, ReplyAction::Success);
  EXPECT_EQ(sync.value, (SyncCounts{1, 2, 3, false}));

  DecodedReply<Empty> err;
  ASSERT_TRUE(decode_reply(unhex("01 " + text_hex("vault is locked")), err, problem)) << problem;
  EXPECT_EQ(err.action, ReplyAction::Error);
  EXPECT_EQ(err.text, "vault is locked");

  const char* bad[] = {"", "02", "04", "00 00", "01 05 00 00 00 61", "03 01 00 00 00 ff"};
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    DecodedReply<Empty> r;
    EXPECT_FALSE(decode_reply(unhex(b), r, problem));
    EXPECT_FALSE(problem.empty());
  }
}

// One decode of hostile input: the type to read and what the fault must say.
struct FaultCase {
  const char* name;
  std::string bytes;
  std::function<void(WireReader&)> read;
  const char* fault;        // a part of the message
  int32_t buffer_len = -2;  // -2: the bytes' size
  int32_t data_len = -2;
};

template <typename T>
std::function<void(WireReader&)> reads() {
  return [](WireReader& r) {
    T v{};
    decode(r, v);
  };
}

TEST(WireCodec, FaultRules) {
  const FaultCase cases[] = {
      {"u16 from one byte", "14", reads<uint16_t>(), "buffer ends"},
      {"u64 past the end", "01 02 03 04 05 06 07", reads<uint64_t>(), "buffer ends"},
      {"bool from nothing", "", reads<bool>(), "buffer ends"},
      {"text length prefix cut", "03 00", reads<Text>(), "buffer ends"},
      {"negative text length", "ff ff ff ff", reads<Text>(), "negative text length -1"},
      {"text longer than the rest", "05 00 00 00 61 62 63", reads<Text>(), "larger than the 3 bytes left"},
      {"huge text length", "ff ff ff 7f 61", reads<Text>(), "larger than"},
      {"negative bytes length", "00 00 00 80", reads<Bytes>(), "negative byte string length"},
      {"negative list count", "fe ff ff ff", reads<List<Text>>(), "negative list count -2"},
      {"count 3, two items", "03 00 00 00 00 00 00 00 00 00 00 00", reads<List<Text>>(), "list count 3"},
      {"count 2 of rows, one row", "02 00 00 00 " + text_hex("id") + " 11 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
       reads<List<ItemRow>>(), "buffer ends"},
      {"huge count in a small buffer", "ff ff ff 7f 00 00 00 00 00 00", reads<List<ImportTreeRow>>(), "list count"},
      {"overlong NUL", "02 00 00 00 c0 80", reads<Text>(), "not valid UTF-8"},
      {"overlong three-byte", "03 00 00 00 e0 80 80", reads<Text>(), "not valid UTF-8"},
      {"surrogate", "03 00 00 00 ed a0 80", reads<Text>(), "not valid UTF-8"},
      {"above U+10FFFF", "04 00 00 00 f4 90 80 80", reads<Text>(), "not valid UTF-8"},
      {"F5 lead byte", "04 00 00 00 f5 80 80 80", reads<Text>(), "not valid UTF-8"},
      {"lone continuation", "01 00 00 00 80", reads<Text>(), "not valid UTF-8"},
      {"truncated sequence", "02 00 00 00 e2 82", reads<Text>(), "not valid UTF-8"},
      {"invalid after ASCII run", "0a 00 00 00 61 61 61 61 61 61 61 61 61 ff", reads<Text>(), "not valid UTF-8"},
      {"invalid text in a record", "00 00 00 00 01 00 00 00 ff", reads<OverviewField>(), "not valid UTF-8"},
      {"bytes are not checked, but the end is", "01 00 00 00 ff 00", reads<Bytes>(), "end check failed"},
      {"data_len one more than needed", "14 00 00", reads<VaultGeneratePasswordArgs>(), "end check failed"},
      {"data_len shorter, read into the slack", "14 00", reads<VaultGeneratePasswordArgs>(), "end check failed", 2, 1},
      {"read past buffer_len though data_len says more", "14", reads<VaultGeneratePasswordArgs>(), "data length", 1, 2},
      {"negative data_len", "", reads<VaultLockArgs>(), "data length", 0, -1},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = unhex(c.bytes);
    int32_t cap = c.buffer_len == -2 ? static_cast<int32_t>(b.size()) : c.buffer_len;
    int32_t len = c.data_len == -2 ? static_cast<int32_t>(b.size()) : c.data_len;
    b.resize(static_cast<size_t>(std::max(cap, 1)));
    WireReader r(b.data(), cap, len);
    c.read(r);
    EXPECT_FALSE(r.finish());
    EXPECT_NE(r.fault().find(c.fault), std::string::npos) << r.fault();
  }
}

TEST(WireCodec, ReaderEdges) {
  // A flag byte of 2 reads as true.
  std::vector<uint8_t> args = unhex("00000000 00000000 00000000 00000000 02 00");
  WireReader r(args);
  VaultImportDirArgs a;
  decode(r, a);
  ASSERT_TRUE(r.finish()) << r.fault();
  EXPECT_TRUE(a.expand_env);
  EXPECT_FALSE(a.allow_collisions);

  // Only the first fault is kept; later reads give defaults.
  std::vector<uint8_t> b = unhex("ff ff ff ff 01 00");
  WireReader r2(b);
  EXPECT_EQ(r2.text(), "");
  EXPECT_EQ(r2.u16(), 0);
  EXPECT_NE(r2.fault().find("negative"), std::string::npos);

  // No arguments in an untouched 8-byte buffer with data_len 0.
  uint8_t eight[8] = {};
  WireReader r3(eight, 8, 0);
  VaultLockArgs none;
  decode(r3, none);
  EXPECT_TRUE(r3.finish());

  WireReader null_buffer(nullptr, 4, 0);
  EXPECT_FALSE(null_buffer.ok());
  WireReader empty(nullptr, 0, 0);
  EXPECT_TRUE(empty.finish());
}

TEST(WireCodec, Utf8Valid) {
  const char* valid[] = {"",
                         "abc",
                         "\xC3\xA9",
                         "\xE2\x82\xAC",
                         "\xF0\x9F\x98\x80",
                         "\xF4\x8F\xBF\xBF",
                         "\xED\x9F\xBF",
                         "\xEE\x80\x80",
                         "\xEF\xBF\xBF",
                         "0123456789abcdef\xC2\x80"};
  for (const char* s : valid) EXPECT_TRUE(is_valid_utf8(s)) << hex({reinterpret_cast<const uint8_t*>(s), strlen(s)});
  std::string with_nul("a\0b", 3);
  EXPECT_TRUE(is_valid_utf8(with_nul));
}

// Sample values for every field type, so each operation's arguments can be
// built with something in every field.
template <typename T>
T sample();
template <typename T>
void fill(T& v) {
  if constexpr (WireRecord<T>) {
    v.wire_fields([](auto& f) { fill(f); });
  } else {
    v = sample<T>();
  }
}
template <>
bool sample<bool>() {
  return true;
}
template <>
uint16_t sample<uint16_t>() {
  return 513;
}
template <>
uint32_t sample<uint32_t>() {
  return 70000;
}
template <>
uint64_t sample<uint64_t>() {
  return 1ull << 40;
}
template <>
std::string sample<std::string>() {
  return "s\xC3\xA9";
}
template <>
std::vector<uint8_t> sample<std::vector<uint8_t>>() {
  return {1, 0, 255};
}
template <typename T>
struct SampleList {
  static std::vector<T> make() {
    std::vector<T> v(2);
    for (T& item : v) fill(item);
    return v;
  }
};
template <typename T>
T sample() {
  if constexpr (std::is_same_v<T, Empty>) {
    return T{};
  } else if constexpr (WireRecord<T>) {
    T v{};
    fill(v);
    return v;
  } else {
    return SampleList<typename T::value_type>::make();
  }
}

// Checks on one operation's argument decoder.
template <typename Op>
void check_operation(std::mt19937& rng) {
  SCOPED_TRACE(std::string(Op::name));
  typename Op::Args args = sample<typename Op::Args>();
  std::vector<uint8_t> full = encoded(args);
  ASSERT_EQ(static_cast<int32_t>(full.size()) >= Op::Args::wire_min_size(), true);

  {  // The whole encoding decodes to the same value, ending exactly at data_len.
    WireReader r(full);
    typename Op::Args back{};
    decode(r, back);
    ASSERT_TRUE(r.finish()) << r.fault();
    EXPECT_TRUE(back == args);
  }
  // Every truncation faults.
  for (size_t n = 0; n < full.size(); ++n) {
    WireReader r(full.data(), static_cast<int32_t>(n), static_cast<int32_t>(n));
    typename Op::Args back{};
    decode(r, back);
    EXPECT_FALSE(r.finish()) << "prefix of " << n << " bytes decoded";
  }
  // One extra byte of data fails the end check.
  std::vector<uint8_t> longer = full;
  longer.push_back(0);
  WireReader extra(longer);
  typename Op::Args back{};
  decode(extra, back);
  EXPECT_FALSE(extra.finish());

  // Random bytes, and the valid encoding with random bytes flipped: never a
  // crash; whatever decodes re-encodes to something that decodes the same.
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> b;
    if (round % 2 == 0) {
      b.resize(static_cast<size_t>(byte(rng) % 48));
      for (uint8_t& x : b) x = static_cast<uint8_t>(byte(rng));
      if (!b.empty() && round % 4 == 0) b[0] = static_cast<uint8_t>(byte(rng) % 4);  // small counts too
    } else {
      b = full;
      if (!b.empty()) b[static_cast<size_t>(byte(rng)) % b.size()] = static_cast<uint8_t>(byte(rng));
    }
    WireReader r(b);
    typename Op::Args v{};
    decode(r, v);
    if (!r.finish()) {
      EXPECT_FALSE(r.fault().empty());
      continue;
    }
    std::vector<uint8_t> again = encoded(v);
    WireReader r2(again);
    typename Op::Args v2{};
    decode(r2, v2);
    EXPECT_TRUE(r2.finish());
    EXPECT_TRUE(v2 == v);
  }
}

template <int32_t... Ids>
void check_all(std::mt19937& rng, std::integer_sequence<int32_t, Ids...>) {
  (check_operation<OpById<Ids + 1>>(rng), ...);
}

TEST(WireCodec, EveryOperationsArguments) {
  std::mt19937 rng(20240611);
  check_all(rng, std::make_integer_sequence<int32_t, COBALT_OP_COUNT>{});
}

template <typename T>
void check_result_round_trip() {
  T v = sample<T>();
  std::vector<uint8_t> reply = success_reply(v);
  DecodedReply<T> back;
  std::string problem;
  ASSERT_TRUE(decode_reply(reply, back, problem)) << problem;
  EXPECT_TRUE(back.value == v);
  // A cut reply never decodes.
  for (size_t n = 1; n < reply.size(); ++n) {
    DecodedReply<T> cut;
    EXPECT_FALSE(decode_reply(std::span<const uint8_t>(reply.data(), n), cut, problem)) << n;
  }
}

template <int32_t... Ids>
void check_all_results(std::integer_sequence<int32_t, Ids...>) {
  (check_result_round_trip<typename OpById<Ids + 1>::Result>(), ...);
}

TEST(WireCodec, EveryOperationsResult) { check_all_results(std::make_integer_sequence<int32_t, COBALT_OP_COUNT>{}); }

TEST(WireCodec, OperationTable) {
  EXPECT_EQ(VaultApproveDeviceOp::id, 1);
  EXPECT_EQ(VaultUnlockWithCodeOp::id, 27);
  EXPECT_EQ(VaultGeneratePasswordOp::id, COBALT_OP_VAULT_GENERATE_PASSWORD);
  EXPECT_FALSE(VaultKeystoreStatusOp::can_fail);
  EXPECT_FALSE(VaultLockOp::can_fail);
  EXPECT_TRUE(VaultSyncOp::can_fail);
  EXPECT_EQ(VaultSyncArgs::wire_min_size(), 0);
  EXPECT_EQ(ItemRow::wire_min_size(), 10);
  EXPECT_EQ(SyncCounts::wire_min_size(), 13);
}

// Counts the writer's calls on a wiping heap, as the UI's writer calls the core.
struct CountingBuffers {
  static inline int allocations = 0, resizes = 0, releases = 0;
  static uint8_t* allocate(int32_t n) {
    ++allocations;
    return heap_buffers().allocate(n);
  }
  static uint8_t* resize(uint8_t* b, int32_t from, int32_t to) {
    ++resizes;
    return heap_buffers().resize(b, from, to);
  }
  static void release(uint8_t* b, int32_t n) {
    ++releases;
    heap_buffers().release(b, n);
  }
};

TEST(WireCodec, WriterGrowsThroughItsBuffers) {
  const BufferOps ops{CountingBuffers::allocate, CountingBuffers::resize, CountingBuffers::release};
  std::string big(100000, 'x');
  big[99999] = 'y';
  {
    WireWriter w(ops, 8);
    EXPECT_EQ(w.capacity(), 8);
    w.u16(1);
    w.text(big);
    EXPECT_EQ(w.size(), 2 + 4 + 100000);
    EXPECT_GE(w.capacity(), w.size());
    WireReader r(w.span());
    EXPECT_EQ(r.u16(), 1);
    EXPECT_EQ(r.text(), big);
  }
  EXPECT_EQ(CountingBuffers::allocations, 1);
  EXPECT_GE(CountingBuffers::resizes, 1);
  EXPECT_EQ(CountingBuffers::releases, 1);

  WireWriter w;
  w.byte(3);
  WireWriter::Buffer b = w.release();
  EXPECT_EQ(w.size(), 0);
  EXPECT_EQ(b.size, 1);
  heap_buffers().release(b.data, b.capacity);
}

}  // namespace
