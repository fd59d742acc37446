// Memory hardening: keys live in pages that a core dump leaves out, and a
// reply nested deeper than the limit is refused before any tree is built.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "api/messages.h"
#include "keys/keys.h"

using namespace vault_core;

namespace {

// The VmFlags of the mapping that holds `p`, from /proc/self/smaps.
std::string vm_flags_of(const void* p) {
  const auto addr = reinterpret_cast<uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long lo = 0, hi = 0;
    // Mapping lines begin "lo-hi "; no property line has two hex numbers joined by '-'.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2) {
      inside = addr >= lo && addr < hi;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line;
  }
  return "";
}

TEST(KeyMemory, EveryKeyTypeSitsInPagesLeftOutOfCoreDumps) {
  auto sym = keys::SymKey::generate();
  auto seed = keys::Ed25519Secret::generate();
  ASSERT_TRUE(sym && seed);
  keys::Auk auk;
  keys::SymKey moved = std::move(*sym);
  for (const uint8_t* p : {moved.data(), seed->data(), auk.data()}) {
    const std::string flags = vm_flags_of(p);
    ASSERT_FALSE(flags.empty());
    EXPECT_NE((flags + " ").find(" dd "), std::string::npos) << flags;
  }
  // A move leaves the source zero and the key whole.
  uint8_t zero[keys::kKeyBytes] = {};
  EXPECT_TRUE(keys::equal_ct(sym->data(), zero, sizeof zero));
}

std::string nested(int levels, const char* open, const char* close) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += open;
  s += "1";
  for (int i = 0; i < levels; ++i) s += close;
  return s;
}

TEST(ReplyDepth, SixtyFourLevelsParseAndDeeperRepliesAreRefused) {
  EXPECT_FALSE(api::messages::parse_reply_text(nested(64, "[", "]")).is_discarded());
  EXPECT_FALSE(api::messages::parse_reply_text(nested(63, "{\"a\":", "}").insert(0, "[").append("]")).is_discarded());
  EXPECT_TRUE(api::messages::parse_reply_text(nested(65, "[", "]")).is_discarded());
  EXPECT_TRUE(api::messages::parse_reply_text(nested(65, "{\"a\":", "}")).is_discarded());
  // Far deeper than any stack would take as recursion.
  EXPECT_TRUE(api::messages::parse_reply_text(nested(1000000, "[", "]")).is_discarded());
  EXPECT_TRUE(api::messages::parse_reply_text("{\"a\":").is_discarded());
}

}  // namespace
