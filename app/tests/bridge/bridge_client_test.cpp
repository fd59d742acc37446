// The bridge client against a scripted call handler: what reaches the
// dispatcher, and how each kind of reply completes the call.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <type_traits>

#include "bridge/bridge_errors.h"
#include "bridge/core_lib_api.h"
#include "engine_testing/ui_loop.h"
#include "support/scripted_handler.h"

namespace cobalt_bridge::wire {
// Lets checkTruncations encode sample results that hold a SecretText; the bytes are those of a
// plain text, so the decoder under test sees an ordinary text field.
template <>
struct WireEncode<zenquil::SecretText> {
  static void write(WireWriter& w, const zenquil::SecretText& v) { w.text(v.view()); }
};
}  // namespace cobalt_bridge::wire

namespace zenquil::bridge {
namespace {

using testing::reply;
using testing::ScriptedHandler;
using testing::textBytes;

// Waits for a future; the failure's text, or empty on success.
template <class T>
std::string failureOf(engine::Future<T> f, std::optional<T>* value = nullptr) {
  // The callbacks write to these locals by reference, so the function pumps the loop until one of
  // them has run before it returns.
  bool done = false;
  std::string error;
  f.done(
      [&](T v) {
        if (value) *value = std::move(v);
        done = true;
      },
      [&](std::exception_ptr e) {
        error = engine::describe(e).text;
        // An error without a description must not look like success, which is the empty string.
        if (error.empty()) error = "(empty)";
        done = true;
      });
  EXPECT_TRUE(engine::testing::pump_until([&] { return done; }));
  return error;
}

TEST(BridgeClient, LockSendsAnEmptyEightByteBuffer) {
  ScriptedHandler h;
  CoreLibApiImpl api(h);
  // A lone 0 byte is a success reply with no payload, which is all that an operation without a
  // result needs.
  h.script({0});
  EXPECT_EQ(failureOf(api.coreApiVaultLock()), "");
  ASSERT_EQ(h.calls.size(), 1u);
  EXPECT_EQ(h.calls[0].op, 17);
  EXPECT_EQ(h.calls[0].bufferLen, 8);
  EXPECT_EQ(h.calls[0].dataLen, 0);
}

TEST(BridgeClient, ArgumentLayouts) {
  ScriptedHandler h;
  CoreLibApiImpl api(h);
  // Only the sent bytes matter here. The replies merely let the four calls finish, and both
  // callbacks of each call ignore what comes back, whether it decodes or not.
  for (int i = 0; i < 4; ++i) h.script({0, 0, 0, 0, 0});
  api.coreApiVaultGeneratePassword(0x10000 + 0x1234).done([](SecretText) {}, [](std::exception_ptr) {});
  api.coreApiVaultImportDir("d", "p", "e", "m", true, false).done([](ImportSummary) {}, [](std::exception_ptr) {});
  api.coreApiVaultPutItem(0x10003, {{"name", ""}}, {{"password", SecretText("pw")}})
      .done([](std::string) {}, [](std::exception_ptr) {});
  api.coreApiVaultImportBytes("env", {1, 2, 3}).done([](uint32_t) {}, [](std::exception_ptr) {});
  engine::testing::pump_pending();
  ASSERT_EQ(h.calls.size(), 4u);
  EXPECT_EQ(h.calls[0].op, 9);
  EXPECT_EQ(h.calls[0].bytes, (std::vector<uint8_t>{0x34, 0x12}));  // the low 16 bits, little-endian
  EXPECT_EQ(h.calls[1].op, 12);
  // Four texts, each with a 32-bit little-endian length before it, then one byte for each flag:
  // true is 1 and false is 0.
  EXPECT_EQ(h.calls[1].bytes,
            (std::vector<uint8_t>{1, 0, 0, 0, 'd', 1, 0, 0, 0, 'p', 1, 0, 0, 0, 'e', 1, 0, 0, 0, 'm', 1, 0}));
  EXPECT_EQ(h.calls[2].op, 19);
  // The type 0x10003 keeps its low 16 bits, so it is sent as 3, 0. Each field list starts with a
  // 32-bit count, here 1, followed by name and value as length-prefixed texts. The empty value of
  // "name" is still sent, as a length of 0, and the secret "pw" is laid out like any other text.
  EXPECT_EQ(h.calls[2].bytes,
            (std::vector<uint8_t>{3, 0, 1, 0, 0, 0, 4,   0,   0,   0,   'n', 'a', 'm', 'e', 0, 0, 0, 0, 1,   0,
                                  0, 0, 8, 0, 0, 0, 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', 2, 0, 0, 0, 'p', 'w'}));
  // A byte array takes the same 32-bit length prefix as a text.
  EXPECT_EQ(h.calls[3].bytes, (std::vector<uint8_t>{3, 0, 0, 0, 'e', 'n', 'v', 3, 0, 0, 0, 1, 2, 3}));
}

TEST(BridgeClient, LargeTextGrowsTheBufferAndArrivesWhole) {
  ScriptedHandler h;
  CoreLibApiImpl api(h);
  h.script({0});
  std::string big(100 * 1024, 'x');
  // One odd byte near the start makes a shifted or repeated chunk show up in the comparison below.
  big[7] = 'y';
  EXPECT_EQ(failureOf(api.coreApiVaultExportTo(big)), "");
  ASSERT_EQ(h.calls.size(), 1u);
  // The prefix adds 4 bytes to the 102400 of the text, so 102404 bytes are sent.
  EXPECT_EQ(h.calls[0].dataLen, 4 + static_cast<int32_t>(big.size()));
  EXPECT_GE(h.calls[0].bufferLen, h.calls[0].dataLen);
  EXPECT_EQ(std::string(h.calls[0].bytes.begin() + 4, h.calls[0].bytes.end()), big);
  // The length fits the first 8 bytes; the text grows it straight to what it needs.
  EXPECT_EQ(h.resizes, (std::vector<std::pair<int32_t, int32_t>>{{8, 4 + 100 * 1024}}));
}

TEST(BridgeClient, ReplyActions) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool lock;  // ask vaultLock (no error decoder) instead of vaultUnlock
    std::string error;
  };
  // The first byte of a reply picks the outcome: 0 success, 1 error, 2 end of stream, 3 fault;
  // other values are refused by number. An error's text is passed on as it is, while a fault's
  // gets a "core fault: " prefix. Without an error decoder the whole reply is shown in hex: 01 for
  // the action, 01000000 for the length and 78 for "x". In the first case that is not UTF-8, 0xC3
  // opens a two-byte character that 0x28 cannot continue.
  const std::vector<Case> cases = {
      {"success", {0}, false, ""},
      {"trailing bytes are left unread", {0, 9, 9, 9}, false, ""},
      {"error text unchanged", reply(1, {textBytes("vault is locked")}), false, "vault is locked"},
      {"fault", reply(3, {textBytes("bad buffer")}), false, "core fault: bad buffer"},
      {"end of stream", {2}, false, "end of stream"},
      {"no bytes at all", {}, false, "end of stream"},
      {"unsupported action", {7}, false, "unsupported reply action 7"},
      {"unsupported action 255", {255, 0}, false, "unsupported reply action 255"},
      {"error without decoder", reply(1, {textBytes("x")}), true,
       "error reply for an operation without an error decoder: 010100000078"},
      {"error text not UTF-8", reply(1, {{2, 0, 0, 0, 0xC3, 0x28}}), false, "reply text is not valid UTF-8"},
      {"fault text not UTF-8", reply(3, {{1, 0, 0, 0, 0xFF}}), false, "reply text is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    // A new handler for each case keeps an unused reply from reaching the next one.
    ScriptedHandler h;
    CoreLibApiImpl api(h);
    h.script(c.bytes);
    auto f = c.lock ? api.coreApiVaultLock() : api.coreApiVaultUnlock("s", "d", SecretText("pw"));
    EXPECT_EQ(failureOf(f), c.error) << c.what;
  }
}

TEST(BridgeClient, ErrorTypesCarryTheirTexts) {
  ScriptedHandler h;
  CoreLibApiImpl api(h);
  h.script(reply(1, {textBytes("not found")}));
  // failureOf keeps only the text, so the exception itself is held here to check its type as well.
  std::exception_ptr error;
  bool done = false;
  api.coreApiVaultHistory("x").done([&](std::vector<HistoryRow>) { done = true; },
                                    [&](std::exception_ptr e) {
                                      error = e;
                                      done = true;
                                    });
  // Stops the test before the rethrow when neither callback has run, since the pointer would still
  // be null.
  ASSERT_TRUE(engine::testing::pump_until([&] { return done; }));
  try {
    std::rethrow_exception(error);
  } catch (const CoreError& e) {
    EXPECT_STREQ(e.what(), "not found");
  } catch (...) {
    ADD_FAILURE() << "not a CoreError";
  }
}

TEST(BridgeClient, DecodedValues) {
  ScriptedHandler h;
  CoreLibApiImpl api(h);
  // A list is a 32-bit count followed by its rows; a row is a 64-bit version and then a title.
  // Eight 0xFF bytes give 2^64 - 1, which would show any loss through a signed or narrower type.
  h.script(reply(0, {testing::le32(1), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, textBytes("v1")}));
  std::optional<std::vector<HistoryRow>> rows;
  EXPECT_EQ(failureOf(api.coreApiVaultHistory("x"), &rows), "");
  ASSERT_TRUE(rows && rows->size() == 1);
  EXPECT_EQ((*rows)[0].version, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ((*rows)[0].title, "v1");

  // Three 32-bit counts, then the flag as a single byte.
  h.script(reply(0, {{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 2}}));
  std::optional<SyncCounts> counts;
  EXPECT_EQ(failureOf(api.coreApiVaultSync(), &counts), "");
  EXPECT_EQ(*counts, (SyncCounts{1, 2, 3, true}));  // a flag byte of 2 reads true

  h.script(reply(0, {textBytes("kit text")}));
  std::optional<SecretText> kit;
  EXPECT_EQ(failureOf(api.coreApiVaultCreateLocal("d", SecretText("pw")), &kit), "");
  EXPECT_EQ(*kit, SecretText("kit text"));

  // Seventeen zero bytes, four 32-bit zeros and one flag, must decode to the default ImportTree.
  h.script(reply(0, {testing::le32(0), testing::le32(0), testing::le32(0), testing::le32(0), {0}}));
  std::optional<ImportTree> tree;
  EXPECT_EQ(failureOf(api.coreApiVaultPreviewImportDir("d", "", false, false), &tree), "");
  EXPECT_EQ(*tree, ImportTree{});
}

TEST(BridgeClient, ConcurrentCallsCompleteInReplyOrderOnTheirOwnPorts) {
  ScriptedHandler h;
  CoreLibApiImpl api(h);
  std::vector<std::string> order;
  // The handler numbers the calls in the order they were made, so this one is 0 and the next is 1.
  api.coreApiVaultListVaults().done([&](std::vector<std::string> v) { order.push_back("vaults " + v.at(0)); });
  api.coreApiVaultConflicts().done([&](std::vector<std::string> v) { order.push_back("conflicts " + v.at(0)); });
  engine::testing::pump_pending();
  // Nothing is scripted for these calls, so neither may complete before answer is called.
  EXPECT_TRUE(order.empty());
  // The second call is answered first. If replies were matched to calls by arrival, the first
  // entry would be "vaults c" instead of "conflicts c".
  h.answer(1, reply(0, {testing::le32(1), textBytes("c")}));
  h.answer(0, reply(0, {testing::le32(1), textBytes("v")}));
  ASSERT_TRUE(engine::testing::pump_until([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"conflicts c", "vaults v"}));
}

// Every decoder, fed random payloads: a value or a format error, never a crash, an out-of-bounds read or an allocation
// from an unchecked count (ASan watches).
TEST(BridgeClient, DecodersRefuseMalformedReplies) {
  // The fixed seed gives the same payloads on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  // Hand-picked edge cases, read as a leading count or length: nothing at all, the largest signed
  // value, the smallest signed value, all bits set, a length of 5 with one byte behind it, a list
  // whose only text is invalid UTF-8, and a list of two that holds one.
  std::vector<std::vector<uint8_t>> payloads = {
      {},
      {0xFF, 0xFF, 0xFF, 0x7F},
      {0, 0, 0, 0x80},
      {0xFF, 0xFF, 0xFF, 0xFF},
      {5, 0, 0, 0, 'a'},
      {1, 0, 0, 0, 1, 0, 0, 0, 0xC0},
      {2, 0, 0, 0, 1, 0, 0, 0, 'a'},
  };
  for (int i = 0; i < 80; ++i) {
    std::vector<uint8_t> p(rng() % 40);
    // About three bytes in four are 0, 1 or 2. Read as counts and lengths these stay small, so
    // decoding often gets past the first field; wholly random bytes would mostly fail at once on a
    // huge length.
    for (auto& b : p) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 3);
    payloads.push_back(std::move(p));
  }

  ScriptedHandler h;
  CoreLibApiImpl api(h);
  size_t settled = 0, expected = 0;
  // Takes a future of any result type. A value is accepted too, because a random payload can
  // happen to be valid; an error other than FormatError fails the test. Both paths count as
  // settled, so the wait at the end covers all calls.
  auto watch = [&](auto future) {
    ++expected;
    future.done([&](auto) { ++settled; },
                [&](std::exception_ptr e) {
                  try {
                    std::rethrow_exception(e);
                  } catch (const FormatError&) {
                  } catch (...) {
                    ADD_FAILURE() << engine::describe(e).text;
                  }
                  ++settled;
                });
  };
  for (const auto& p : payloads) {
    auto r = reply(0, {p});
    // One reply for each of the 27 calls below. The number must change with that list, or a call
    // would find no scripted reply.
    for (int k = 0; k < 27; ++k) h.script(r);
    SecretText s("s");
    watch(api.coreApiVaultApproveDevice(""));
    watch(api.coreApiVaultConfirmSecretKey(s));
    watch(api.coreApiVaultConflicts());
    watch(api.coreApiVaultCreateAccount("", "", "", s));
    watch(api.coreApiVaultCreateLocal("", s));
    watch(api.coreApiVaultDeleteAccount());
    watch(api.coreApiVaultDevices());
    watch(api.coreApiVaultExportTo(""));
    watch(api.coreApiVaultGeneratePassword(1));
    watch(api.coreApiVaultHistory(""));
    watch(api.coreApiVaultImportBytes("", {}));
    watch(api.coreApiVaultImportDir("", "", "", "", false, false));
    watch(api.coreApiVaultJoin("", "", "", s, s, s));
    watch(api.coreApiVaultKeystoreStatus(""));
    watch(api.coreApiVaultListItems());
    watch(api.coreApiVaultListVaults());
    watch(api.coreApiVaultLock());
    watch(api.coreApiVaultPreviewImportDir("", "", false, false));
    watch(api.coreApiVaultPutItem(1, {}, {}));
    watch(api.coreApiVaultRememberDevice(""));
    watch(api.coreApiVaultRevealField("", ""));
    watch(api.coreApiVaultRevokeDevice(""));
    watch(api.coreApiVaultSearch(""));
    watch(api.coreApiVaultSync());
    watch(api.coreApiVaultUnlock("", "", s));
    watch(api.coreApiVaultUnlockRemembered("", ""));
    watch(api.coreApiVaultUnlockWithCode("", "", s, s));
  }
  // There are 7 fixed and 80 random payloads, so 87 times 27, or 2349, calls have to settle; hence
  // the long limit.
  ASSERT_TRUE(engine::testing::pump_until([&] { return settled == expected; }, std::chrono::seconds(120)));
}

// A value of each result type in which every list holds one item and every
// number has all its bytes set, so each byte of its encoding is needed.
template <typename T>
void fillSample(T& v) {
  // bool has to be tested before the integers, because std::is_integral holds for it as well.
  if constexpr (std::is_same_v<T, bool>) {
    v = true;
  } else if constexpr (std::is_integral_v<T>) {
    // The cast keeps the low bytes: a 32-bit field gets 0x04030201 and a 16-bit one 0x0201. Each
    // byte differs, so a wrong byte order or width changes the value.
    v = static_cast<T>(0x0807060504030201ull);
  } else if constexpr (std::is_same_v<T, std::string>) {
    // Three bytes, the last two forming one character, so that one of the cuts falls inside a
    // character.
    v = "t\xc3\xa9";
  } else if constexpr (std::is_same_v<T, SecretText>) {
    v = SecretText("s");
  } else if constexpr (cobalt_bridge::wire::WireRecord<T>) {
    // A record hands each of its fields to the lambda, which fills nested records and lists by
    // recursion.
    v.wire_fields([](auto& field) { fillSample(field); });
  } else {
    // Whatever is left is treated as a list; its single element is filled by the overload for its
    // own type.
    v.resize(1);
    fillSample(v[0]);
  }
}

// Decodes the core's encoding of each valid reply of one operation (its
// success with a sample value, a fault and, when it may fail, an error), then
// every strict truncation of each: all of those must fail as format errors,
// none as a value or another kind of error.
template <typename R>
void checkTruncations(const char* op, bool fallible, const std::function<engine::Future<R>(CoreLibApiImpl&)>& call) {
  ScriptedHandler h;
  CoreLibApiImpl api(h);
  std::optional<R> value;
  // Runs one call against the given reply and returns its exception, or null on success. The
  // decoded result is left in value, which is cleared first so that an earlier call's result
  // cannot pass for this one's.
  auto outcome = [&](std::vector<uint8_t> bytes) {
    value.reset();
    h.script(std::move(bytes));
    std::exception_ptr error;
    bool done = false;
    call(api).done(
        [&](R v) {
          value = std::move(v);
          done = true;
        },
        [&](std::exception_ptr e) {
          error = e;
          done = true;
        });
    EXPECT_TRUE(engine::testing::pump_until([&] { return done; })) << op;
    return error;
  };
  auto isFormatError = [](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const FormatError&) {
      return true;
    } catch (...) {
      return false;
    }
  };
  auto expectEveryCutRefused = [&](const std::vector<uint8_t>& whole) {
    // Starts at one byte, since an empty reply is reported as end of stream and not as a format
    // error. The full length is left out because it is valid.
    for (size_t n = 1; n < whole.size(); ++n) {
      std::exception_ptr error = outcome({whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)});
      std::string where = std::string(op) + " reply " + std::to_string(whole[0]) + " cut to " + std::to_string(n) +
                          " of " + std::to_string(whole.size()) + " bytes";
      EXPECT_FALSE(value.has_value()) << where;
      // A null exception cannot be rethrown, so the type is checked only when there is one; the
      // check above already reports a cut that was accepted.
      if (error) {
        EXPECT_TRUE(isFormatError(error)) << where << ": " << engine::describe(error).text;
      }
    }
  };

  R sample{};
  cobalt_bridge::wire::WireWriter w;
  // The action byte for success comes before the encoded value. For a Unit result it is the whole
  // reply, so there is nothing to cut.
  w.byte(0);
  if constexpr (!std::is_same_v<R, engine::Unit>) {
    fillSample(sample);
    cobalt_bridge::wire::WireEncode<R>::write(w, sample);
  }
  std::vector<uint8_t> success(w.span().begin(), w.span().end());
  // The whole reply has to decode before its cuts prove anything; otherwise they could fail for an
  // unrelated reason.
  ASSERT_FALSE(outcome(success)) << op;
  if constexpr (!std::is_same_v<R, engine::Unit>) {
    EXPECT_TRUE(value == sample) << op;
  }
  expectEveryCutRefused(success);

  // A fault can answer any operation. An error reply is tried only where the operation has a
  // decoder for it, since elsewhere even a complete one is refused.
  std::vector<uint8_t> actions = {3};
  if (fallible) actions.push_back(1);
  for (uint8_t action : actions) {
    // One action byte, four for the length and three of text make 8 bytes, giving cuts of 1 to 7;
    // the last ends in the middle of the accented character.
    std::vector<uint8_t> failure = reply(action, {textBytes("t\xc3\xa9")});
    std::exception_ptr error = outcome(failure);
    ASSERT_TRUE(error) << op;
    // A complete failure reply must surface as the failure it carries, so that a FormatError on
    // its cuts can only come from the missing bytes.
    EXPECT_FALSE(isFormatError(error)) << op << ": " << engine::describe(error).text;
    expectEveryCutRefused(failure);
  }
}

// (Type, name)... → "Type{}, Type{}": default arguments for any operation.
#define TQ_ARGS(seq) COBALT_CAT(TQ_ARG_0 seq, _END)
// Handles the first pair, which takes no comma before it, and leaves TQ_ARG_A to pick up the next
// pair in the sequence. With (bool, a)(SecretText, b) the result is "bool {} , SecretText {}".
// TQ_ARGS pastes _END onto whichever name is left over, and that macro expands to nothing; an
// empty sequence ends the same way through TQ_ARG_0_END.
#define TQ_ARG_0(T, n) \
  T {}                 \
  TQ_ARG_A
// A and B do the same work and hand over to each other, because the preprocessor does not expand a
// macro again inside its own expansion.
#define TQ_ARG_A(T, n)       \
  ZQ_COMMA ZQ_EMPTY()() T {} \
  TQ_ARG_B
#define TQ_ARG_B(T, n)       \
  ZQ_COMMA ZQ_EMPTY()() T {} \
  TQ_ARG_A
#define TQ_ARG_0_END
#define TQ_ARG_A_END
#define TQ_ARG_B_END

TEST(BridgeClient, EveryStrictTruncationOfAValidReplyIsAFormatError) {
// The operation list also holds record entries; these two empty macros make them vanish, leaving
// only the operations.
#define COBALT_RECORD(Name, fields)
#define COBALT_ARG_RECORD(Name, fields)
// Turns each operation of the list into one checkTruncations call, with its result type, whether
// it can fail, and default arguments. An operation added to the list is therefore covered without
// a change here.
#define COBALT_OP(id_, name_, Name, Result_, Failure_, args)   \
  checkTruncations<Result_>(#name_, COBALT_FAILURE_##Failure_, \
                            [](CoreLibApiImpl& api) { return api.coreApi##Name(TQ_ARGS(args)); });
#include "wire/cobalt_ops.def"
#undef COBALT_OP
#undef COBALT_ARG_RECORD
#undef COBALT_RECORD
}

}  // namespace
}  // namespace zenquil::bridge
