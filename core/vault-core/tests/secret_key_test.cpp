#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "emergency_kit/emergency_kit.h"
#include "model/uuid.h"
#include "secret_key/secret_key.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

using namespace vault_core;
using emergency_kit::EmergencyKit;
using error::CryptoError;
using secret_key::SecretKey;

namespace {

constexpr const char* kGoldenCode = "QV1-AAAQEA-YEAUDA-OCAJB-IFQYD-IOB67-6VC3C";
constexpr const char* kAccountA = "0190f2a4-1b2c-7d3e-8f40-123456789abc";
constexpr const char* kAccountB = "0190f2a4-1b2c-7d3e-8f40-000000000000";

SecretKey key_from(uint8_t first) {
  std::array<uint8_t, 16> b;
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(first + i);
  return SecretKey(std::span<const uint8_t, 16>(b));
}

std::string code_of(const SecretKey& k) { return std::string(k.display_code().view()); }

model::Uuid uuid(const char* s) { return *model::Uuid::parse(s); }

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// ---- SecretKey ----

TEST(SecretKey, GoldenDisplayCode) {
  // Checked independently: SHA-256 checksum and RFC 4648 base32 of bytes 00..0f.
  EXPECT_EQ(key_from(0x00).display_code().view(), kGoldenCode);
  EXPECT_EQ(key_from(0xF0).display_code().view(), "QV1-6DY7F4-7U6X3P-P6HZ7-L57Z7-P677C-2T2Y7");
}

TEST(SecretKey, DisplayCodeShape) {
  for (int i = 0; i < 50; ++i) {
    auto k = SecretKey::generate();
    ASSERT_TRUE(k);
    std::string code = code_of(*k);
    ASSERT_EQ(code.size(), secret_key::kDisplayCodeChars);
    EXPECT_TRUE(code.starts_with("QV1-"));
    std::vector<size_t> dashes;
    for (size_t p = 0; p < code.size(); ++p) {
      if (code[p] == '-') {
        dashes.push_back(p);
      } else if (p >= 3) {
        EXPECT_TRUE((code[p] >= 'A' && code[p] <= 'Z') || (code[p] >= '2' && code[p] <= '7')) << code;
      }
    }
    EXPECT_EQ(dashes, (std::vector<size_t>{3, 10, 17, 23, 29, 35}));
    auto back = SecretKey::parse(code);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == *k);
  }
}

TEST(SecretKey, GenerateGivesFreshKeys) {
  auto a = SecretKey::generate();
  auto b = SecretKey::generate();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(*a == *b);
}

TEST(SecretKey, MoveWipesSourceAndCloneCopies) {
  SecretKey a = key_from(1);
  SecretKey c = a.clone();
  EXPECT_TRUE(c == a);
  SecretKey b = std::move(a);
  EXPECT_TRUE(b == c);
  EXPECT_TRUE(std::all_of(a.bytes().begin(), a.bytes().end(), [](uint8_t x) { return x == 0; }));
  SecretKey d;
  d = std::move(b);
  EXPECT_TRUE(d == c);
  EXPECT_TRUE(std::all_of(b.bytes().begin(), b.bytes().end(), [](uint8_t x) { return x == 0; }));
}

TEST(SecretKey, ParseAcceptsTolerantForms) {
  const std::string code = kGoldenCode;
  const std::string bare = replace_all(code, "-", "");
  const std::pair<const char*, std::string> accepted[] = {
      {"as printed", code},
      {"lower case", lower(code)},
      {"blanks for dashes", replace_all(code, "-", " ")},
      {"no dashes", bare},
      {"lower case without dashes", lower(bare)},
      {"line break inside a group", code.substr(0, 7) + "\n" + code.substr(7)},
      {"CR LF between groups", replace_all(code, "-", "\r\n")},
      {"split prefix", "q v1 " + code.substr(4)},
      {"prefix in pieces", "Q-V-1" + bare.substr(3)},
      {"surrounding white space", "\t  " + code + " \n"},
      {"dashes elsewhere", "QV1" + bare.substr(3, 4) + "--" + bare.substr(7) + "-"},
      {"no-break and ideographic spaces", replace_all(code, "-", "\xC2\xA0\xE3\x80\x80")},
      {"line and paragraph separators", replace_all(code, "-", "\xE2\x80\xA8\xE2\x80\xA9")},
      {"U+0085 and U+205F", replace_all(code, "-", "\xC2\x85\xE2\x81\x9F")},
  };
  const SecretKey expected = key_from(0);
  for (const auto& [name, text] : accepted) {
    auto k = SecretKey::parse(text);
    ASSERT_TRUE(k) << name;
    EXPECT_TRUE(*k == expected) << name;
  }
}

TEST(SecretKey, ParseRejectsDefects) {
  const std::string code = kGoldenCode;
  const std::string bare = replace_all(code, "-", "");
  std::string changed = code;
  changed[5] = changed[5] == 'A' ? 'B' : 'A';
  const std::pair<const char*, std::string> rejected[] = {
      {"one character changed", changed},
      {"digit 0", code.substr(0, 40) + "0"},
      {"digit 1", "QV1-1" + code.substr(5)},
      {"digit 8", code.substr(0, 20) + "8" + code.substr(21)},
      {"digit 9", code.substr(0, 30) + "9" + code.substr(31)},
      {"31 code characters", bare.substr(0, 34)},
      {"33 code characters", bare + "A"},
      {"prefix QV2", "QV2" + code.substr(3)},
      {"prefix missing", bare.substr(3)},
      {"empty", ""},
      {"only blanks and dashes", " - \n-"},
      {"padding", bare.substr(0, 34) + "="},
      {"zero-width space is no white space", replace_all(code, "-", "\xE2\x80\x8B")},
      {"U+180E is no white space", replace_all(code, "-", "\xE1\xA0\x8E")},
      {"U+001F is no white space", replace_all(code, "-", "\x1F")},
      {"full-width letter", code.substr(0, 40) + "\xEF\xBC\xA3"},
      {"accented letter replacing one", code.substr(0, 40) + "\xC3\x89"},
      {"invalid UTF-8 byte", code.substr(0, 40) + "\xFF"},
      {"NUL inside", code.substr(0, 20) + std::string(1, '\0') + code.substr(20)},
      {"two codes", code + code},
  };
  for (const auto& [name, text] : rejected) {
    auto k = SecretKey::parse(text);
    ASSERT_FALSE(k) << name;
    EXPECT_EQ(k.error(), CryptoError::Malformed) << name;
  }
}

TEST(SecretKey, EverySingleCharacterChangeFailsTheChecksum) {
  const std::string bare = replace_all(kGoldenCode, "-", "");
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  for (size_t p = 3; p < bare.size(); ++p) {
    for (char c : alphabet) {
      if (c == bare[p]) continue;
      std::string t = bare;
      t[p] = c;
      EXPECT_FALSE(SecretKey::parse(t)) << t;
    }
  }
}

TEST(SecretKey, ParseSurvivesRandomAndTruncatedInput) {
  const std::string code = kGoldenCode;
  for (size_t n = 0; n < code.size(); ++n) EXPECT_FALSE(SecretKey::parse(code.substr(0, n))) << n;
  // A long run of separators around a valid code is still the code; a huge text is not.
  EXPECT_TRUE(SecretKey::parse(std::string(100000, ' ') + code + std::string(100000, '-')));
  EXPECT_FALSE(SecretKey::parse(std::string(1 << 20, 'A')));

  std::mt19937 rng(1234);
  const std::string pool = "QVv1-ABCXYZabcxyz234567019 \n\r\t\xC2\xA0\xE3\x80\x80\xFF";
  for (int i = 0; i < 5000; ++i) {
    std::string t;
    size_t len = rng() % 60;
    for (size_t j = 0; j < len; ++j) t.push_back(pool[rng() % pool.size()]);
    EXPECT_FALSE(SecretKey::parse(t)) << t;
  }
  for (int i = 0; i < 2000; ++i) {
    std::string t = code;
    t[rng() % t.size()] = static_cast<char>(rng() % 256);
    size_t cut = rng() % (t.size() + 1);
    auto k = SecretKey::parse(t.substr(0, cut));
    if (k) {
      EXPECT_TRUE(*k == key_from(0));
    }
  }
}

// ---- EmergencyKit ----

namespace {

EmergencyKit kit_a() { return EmergencyKit{uuid(kAccountA), key_from(0)}; }

std::string golden_kit() {
  return std::string("Quorvel Vault Emergency Kit\nversion: 1\naccount: ") + kAccountA +
         "\nsecret_key: " + kGoldenCode + "\n";
}

}  // namespace

TEST(EmergencyKit, GoldenPrintable) { EXPECT_EQ(kit_a().printable().view(), golden_kit()); }

TEST(EmergencyKit, PrintableRoundTrip) {
  for (int i = 0; i < 20; ++i) {
    auto id = model::Uuid::now_v7();
    auto key = SecretKey::generate();
    ASSERT_TRUE(id && key);
    EmergencyKit kit{*id, std::move(*key)};
    auto text = kit.printable();
    EXPECT_TRUE(text.view().ends_with("\n"));
    auto back = EmergencyKit::parse_printable(text.view());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->account_id, kit.account_id);
    EXPECT_TRUE(back->secret_key == kit.secret_key);
  }
}

TEST(EmergencyKit, ParseTable) {
  const std::string code = kGoldenCode;
  const std::string code_f0 = code_of(key_from(0xF0));
  const std::string title = "Quorvel Vault Emergency Kit\n";
  const std::string acc_a = std::string("account: ") + kAccountA + "\n";
  const std::string acc_b = std::string("account: ") + kAccountB + "\n";
  const std::string key_line = "secret_key: " + code + "\n";
  struct Row {
    const char* name;
    std::string text;
    bool ok;
    const char* account = kAccountA;
    uint8_t key_first = 0;
  };
  const Row rows[] = {
      {"printable", golden_kit(), true},
      {"CR LF line ends", replace_all(golden_kit(), "\n", "\r\n"), true},
      {"no final line feed", golden_kit().substr(0, golden_kit().size() - 1), true},
      {"final line ends in CR only", golden_kit().substr(0, golden_kit().size() - 1) + "\r", true},
      {"only the two lines", acc_a + key_line, true},
      {"key line first", key_line + acc_a, true},
      {"version 2", title + "version: 2\n" + acc_a + key_line, true},
      {"no space after colons", std::string("account:") + kAccountA + "\nsecret_key:" + code, true},
      {"lower-case code without dashes", acc_a + "secret_key: " + lower(replace_all(code, "-", "")), true},
      {"account upper case braced", std::string("account: {0190F2A4-1B2C-7D3E-8F40-123456789ABC}\n") + key_line, true},
      {"account as URN", std::string("account: urn:uuid:") + kAccountA + "\n" + key_line, true},
      {"account as 32 hex digits", "account: 0190f2a41b2c7d3e8f40123456789abc\n" + key_line, true},
      {"account padded with Unicode blanks",
       std::string("account:\t\xC2\xA0") + kAccountA + "\xE3\x80\x80\n" + key_line, true},
      {"later valid account wins", acc_b + acc_a + key_line, true},
      {"invalid then valid account", "account: nope\n" + acc_a + key_line, true},
      {"later valid account wins (B)", acc_a + key_line + acc_b, true, kAccountB},
      {"later valid key replaces", acc_a + key_line + "secret_key: " + code_f0 + "\n", true, kAccountA, 0xF0},
      {"short and unknown lines ignored", "x\n\n\r\nnotes: keep safe\nsecret_k\n" + acc_a + key_line, true},
      {"key line without colon ignored", acc_a + "secret_key QV1-bad\n" + key_line, true},
      {"missing account", title + key_line, false},
      {"missing key", title + acc_a, false},
      {"invalid account only", "account: not-a-uuid\n" + key_line, false},
      {"empty account", "account:\n" + key_line, false},
      {"valid then invalid account", acc_a + "account: 0190f2a4-1b2c-7d3e-8f40-12345678\n" + key_line, false},
      {"invalid key line before a valid one", acc_a + "secret_key: QV1-AAAA\n" + key_line, false},
      {"secret_key with nothing after", acc_a + "secret_key:\n" + key_line, false},
      {"secret_key with blanks only", acc_a + "secret_key:   \n" + key_line, false},
      {"valid key then invalid key", acc_a + key_line + "secret_key: " + code.substr(0, 40) + "\n", false},
      {"label in other case", std::string("Account: ") + kAccountA + "\n" + key_line, false},
      {"label indented", std::string(" account: ") + kAccountA + "\n" + key_line, false},
      {"lines split by CR only", replace_all(golden_kit(), "\n", "\r"), false},
      {"empty", "", false},
  };
  for (const auto& row : rows) {
    auto kit = EmergencyKit::parse_printable(row.text);
    ASSERT_EQ(kit.has_value(), row.ok) << row.name;
    if (row.ok) {
      EXPECT_EQ(kit->account_id, uuid(row.account)) << row.name;
      EXPECT_TRUE(kit->secret_key == key_from(row.key_first)) << row.name;
    } else {
      EXPECT_EQ(kit.error(), CryptoError::Malformed) << row.name;
    }
  }
}

TEST(EmergencyKit, ParseSurvivesRandomAndTruncatedInput) {
  const std::string kit = golden_kit();
  // Only the cut that drops just the final line feed still holds a whole code.
  for (size_t n = 0; n < kit.size(); ++n) {
    EXPECT_EQ(EmergencyKit::parse_printable(kit.substr(0, n)).has_value(), n == kit.size() - 1) << n;
  }

  std::mt19937 rng(99);
  for (int i = 0; i < 3000; ++i) {
    std::string t = kit;
    for (int m = 0, count = 1 + static_cast<int>(rng() % 4); m < count; ++m) {
      t[rng() % t.size()] = static_cast<char>(rng() % 256);
    }
    auto k = EmergencyKit::parse_printable(t.substr(0, rng() % (t.size() + 1)));
    if (k) {
      EXPECT_TRUE(k->secret_key == key_from(0));  // no mutation can forge another valid key
    }
  }
  for (int i = 0; i < 2000; ++i) {
    std::string t;
    for (size_t j = 0, len = rng() % 200; j < len; ++j) t.push_back(static_cast<char>(rng() % 256));
    EXPECT_FALSE(EmergencyKit::parse_printable(t));
  }
}

TEST(EmergencyKit, MatchesTyped) {
  const EmergencyKit kit = kit_a();
  const std::string code = kGoldenCode;
  const std::pair<std::string, bool> cases[] = {
      {code, true},
      {lower(replace_all(code, "-", "")), true},
      {replace_all(code, "-", " "), true},
      {code_of(key_from(0xF0)), false},
      {code.substr(0, 40), false},
      {"", false},
      {golden_kit(), false},
  };
  for (const auto& [typed, expected] : cases) EXPECT_EQ(kit.matches_typed(typed), expected) << typed;
  EmergencyKit copy = kit.clone();
  EXPECT_TRUE(copy.matches_typed(code));
}

// ---- device-secret check ----

class DeviceSecret : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = qv_test::make_temp_dir("qv-secret-key"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write_secret(const std::string& bytes) {
    std::ofstream f(dir_ + "/device-secret", std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string key_bytes(uint8_t first) {
    auto k = key_from(first);
    return std::string(reinterpret_cast<const char*>(k.bytes().data()), 16);
  }

  std::string dir_;
  const model::Uuid account_ = uuid(kAccountA);
};

TEST_F(DeviceSecret, MatchesThePrintedCode) {
  write_secret(key_bytes(0));
  const std::string code = kGoldenCode;
  EXPECT_TRUE(emergency_kit::matches_device_secret(dir_, account_, code));
  EXPECT_TRUE(emergency_kit::matches_device_secret(dir_, account_, lower(replace_all(code, "-", ""))));
  EXPECT_TRUE(emergency_kit::matches_device_secret(dir_ + "/", account_, code));
  EXPECT_FALSE(emergency_kit::matches_device_secret(dir_, account_, code_of(key_from(0xF0))));
  EXPECT_FALSE(emergency_kit::matches_device_secret(dir_, account_, "QV1-not-a-code"));
  EXPECT_FALSE(emergency_kit::matches_device_secret(dir_, account_, ""));
}

TEST_F(DeviceSecret, WrongFilesGiveFalse) {
  const std::string code = kGoldenCode;
  EXPECT_FALSE(emergency_kit::matches_device_secret(dir_, account_, code)) << "missing";
  EXPECT_FALSE(emergency_kit::matches_device_secret(dir_ + "/nowhere", account_, code)) << "missing folder";

  const std::string good = key_bytes(0);
  const std::pair<const char*, std::string> files[] = {
      {"empty", ""},
      {"15 bytes", good.substr(0, 15)},
      {"17 bytes", good + "\n"},
      {"key twice", good + good},
      {"large", good + std::string(1 << 20, 'x')},
  };
  for (const auto& [name, bytes] : files) {
    write_secret(bytes);
    EXPECT_FALSE(emergency_kit::matches_device_secret(dir_, account_, code)) << name;
  }

  std::filesystem::remove(dir_ + "/device-secret");
  std::filesystem::create_directory(dir_ + "/device-secret");
  EXPECT_FALSE(emergency_kit::matches_device_secret(dir_, account_, code)) << "directory";
  std::filesystem::remove(dir_ + "/device-secret");

  // A FIFO must neither hang the check nor count as a key.
  ASSERT_EQ(mkfifo((dir_ + "/device-secret").c_str(), 0600), 0);
  EXPECT_FALSE(emergency_kit::matches_device_secret(dir_, account_, code)) << "fifo";
  std::filesystem::remove(dir_ + "/device-secret");

  // Unreadable: as a user other than root, whom modes bind.
  write_secret(good);
  qv_test::give_tree(dir_);
  EXPECT_EQ(qv_test::run_unprivileged([&]() -> std::string {
              const std::string file = dir_ + "/device-secret";
              if (!emergency_kit::matches_device_secret(dir_, account_, code)) return "readable file refused";
              if (chmod(file.c_str(), 0) != 0) return "chmod failed";
              return emergency_kit::matches_device_secret(dir_, account_, code) ? "unreadable file matched" : "";
            }),
            "");
}
