#include "exchange/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "session/internal.h"
#include "session/vault.h"
#include "support/temp_dir.h"
#include "text/json_tree.h"

namespace vault_core::exchange {
namespace {

namespace fs = std::filesystem;
using error::VaultError;
using keys::SecretBytes;
using keys::SecretText;
using session::into_draft;
using session::Overview;
using session::Vault;
using text::kMaxJsonDepth;
using text::read_json;

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QV_TEST_DATA) + "/exchange/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An ExportedItem in comparable, printable form.
struct Flat {
  Overview overview;
  std::map<std::string, std::string> secrets;
  uint16_t type_id = 0;
  friend bool operator==(const Flat&, const Flat&) = default;
};

std::ostream& operator<<(std::ostream& os, const Flat& f) {
  os << "{type " << f.type_id << ", overview {";
  for (const auto& [k, v] : f.overview) os << k << "=" << v << ";";
  os << "}, secrets {";
  for (const auto& [k, v] : f.secrets) os << k << "=" << v << ";";
  return os << "}}";
}

std::vector<Flat> flat(const std::vector<ExportedItem>& items) {
  std::vector<Flat> out;
  for (const ExportedItem& it : items) {
    Flat f{it.overview, {}, it.type_id};
    for (const auto& [k, v] : it.secrets) f.secrets.emplace(k, std::string(v.view()));
    out.push_back(std::move(f));
  }
  return out;
}

Result<std::vector<Flat>> parse_flat(std::string_view format, std::string_view input) {
  auto r = parse_import(format, bytes_of(input));
  if (!r) return r.error();
  return flat(*r);
}

ExportedItem make_item(Overview ov, std::map<std::string, std::string> secrets, uint16_t type) {
  ExportedItem it{std::move(ov), {}, type};
  for (auto& [k, v] : secrets) it.secrets.emplace(k, SecretText(v));
  return it;
}

// ---- dispatch ----

TEST(ParseImport, FormatKeywordIsExact) {
  for (std::string_view f : {"ENV", " env", "env ", "Env", "", "json", "1PUX", "vault\n", "bitwarden-json"}) {
    auto r = parse_import(f, bytes_of("A=1"));
    ASSERT_FALSE(r) << "'" << f << "'";
    EXPECT_EQ(r.error(), VaultError::Usage) << "'" << f << "'";
  }
}

// ---- env ----

TEST(EnvImport, Fixture) {
  auto r = parse_flat("env", fixture("sample.env"));
  ASSERT_TRUE(r);
  Flat want{
      {{"name", "Imported environment"}, {"entries", "DATABASE_URL\nAPI_TOKEN\nGREETING\nDATABASE_URL\nEMPTY\nLAST"}},
      {{"DATABASE_URL", "postgres://app:new@db.internal/app"},
       {"API_TOKEN", "\"tok en\" # rotated monthly"},
       {"GREETING", " h\xc3\xa9llo w\xc3\xb6rld"},
       {"EMPTY", ""},
       {"LAST", "no final line feed"}},
      17};
  EXPECT_EQ(*r, std::vector<Flat>{want});
}

TEST(EnvImport, Lines) {
  struct Case {
    std::string input;
    std::string entries;  // empty: the input must be refused
    std::map<std::string, std::string> secrets;
  };
  const Case cases[] = {
      {"KEY= 1", "KEY", {{"KEY", " 1"}}},
      {"KEY=a=b", "KEY", {{"KEY", "a=b"}}},
      {"A=1\nA=2", "A\nA", {{"A", "2"}}},
      {"A=1\r\nB=2\r\n", "A\nB", {{"A", "1"}, {"B", "2"}}},
      {"K=\"v\\n\" # c", "K", {{"K", "\"v\\n\" # c"}}},
      // Whitespace other than the space may sit inside a key.
      {"A\tB=1", "A\tB", {{"A\tB", "1"}}},
      // Trimming uses the Unicode White_Space set: NBSP and U+3000 go too.
      {"\xc2\xa0K=v\xe3\x80\x80", "K", {{"K", "v"}}},
      {"#K=1\nK=2", "K", {{"K", "2"}}},
      {"K=#1", "K", {{"K", "#1"}}},
      {"=1", "", {}},
      {"export KEY=1", "", {}},
      {"KEY = 1", "", {}},
      {"KEY", "", {}},
      {"A=1\nB", "", {}},
      {"", "", {}},
      {"\n\n  \n# only\n", "", {}},
      {"K=\xc3", "", {}},
      {"K=\xed\xa0\x80", "", {}},  // an encoded surrogate is not UTF-8
  };
  for (const Case& c : cases) {
    auto r = parse_flat("env", c.input);
    if (c.entries.empty()) {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error(), VaultError::SchemaInvalid) << c.input;
      continue;
    }
    ASSERT_TRUE(r) << c.input;
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0], (Flat{{{"name", "Imported environment"}, {"entries", c.entries}}, c.secrets, 17})) << c.input;
  }
}

TEST(EnvImport, BrokenFixtures) {
  for (const char* name : {"not-utf8.env", "no-equals.env", "comments-only.env"}) {
    auto r = parse_import("env", bytes_of(fixture(name)));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), VaultError::SchemaInvalid) << name;
  }
}

// ---- 1pux ----

TEST(OnePuxImport, Fixture) {
  auto r = parse_flat("1pux", fixture("1pux.json"));
  ASSERT_TRUE(r);
  std::vector<Flat> want = {
      {{{"name", "Mail"}, {"username", "ana@example.com"}}, {{"password", "p\xc3\xa4ss \"word\""}}, 1},
      {{{"name", "Imported login"}}, {{"password", ""}}, 1},
      {{{"name", "Later wins"}, {"username", ""}}, {{"password", "second"}}, 1},
      {{{"name", "Second account"}}, {}, 1},
  };
  EXPECT_EQ(*r, want);
  auto broken = parse_import("1pux", bytes_of(fixture("1pux-no-login-fields.json")));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), VaultError::SchemaInvalid);
}

TEST(OnePuxImport, Structure) {
  struct Case {
    const char* input;
    int items;  // -1: refused
  };
  const Case cases[] = {
      {R"({"accounts":[]})", 0},
      {R"({"accounts":[{"vaults":[]}]})", 0},
      {R"({"accounts":[{"vaults":[{"items":[]}]}]})", 0},
      {R"({"accounts":[{"vaults":[{"items":[{"details":{"loginFields":[]}}]}]}]})", 1},
      {R"({"accounts":[{"vaults":[{"items":[{"details":{"loginFields":[1,"x",null]}}]}]}]})", 1},
      {R"({})", -1},
      {R"([])", -1},
      {R"({"accounts":{}})", -1},
      {R"({"accounts":[{}]})", -1},
      {R"({"accounts":[7]})", -1},
      {R"({"accounts":[{"vaults":[{"items":{}}]}]})", -1},
      {R"({"accounts":[{"vaults":[{"items":[{}]}]}]})", -1},
      {R"({"accounts":[{"vaults":[{"items":[{"details":{"loginFields":{}}}]}]}]})", -1},
      {R"({"accounts":[{"vaults":[{"items":[{"details":[]}]}]}]})", -1},
      {R"({"accounts":[{"vaults":[{"items":[{"details":{"loginFields":[]}}, 5]}]}]})", -1},
  };
  for (const Case& c : cases) {
    auto r = parse_import("1pux", bytes_of(c.input));
    if (c.items < 0) {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error(), VaultError::SchemaInvalid) << c.input;
    } else {
      ASSERT_TRUE(r) << c.input;
      EXPECT_EQ(r->size(), static_cast<size_t>(c.items)) << c.input;
    }
  }
}

TEST(OnePuxImport, TitleAndFields) {
  auto r = parse_flat("1pux", R"({"accounts":[{"vaults":[{"items":[
      {"overview":{"title":5},"details":{"loginFields":[
        {"designation":"username","value":"u1"},{"designation":"USERNAME","value":"no"},
        {"designation":"username","value":["u2"]},{"value":"x"}]}},
      {"overview":"t","details":{"loginFields":[{"designation":"password","value":"a\u0000b"}]}}]}]}]})");
  ASSERT_TRUE(r);
  std::vector<Flat> want = {
      {{{"name", "Imported login"}, {"username", ""}}, {}, 1},
      {{{"name", "Imported login"}}, {{"password", std::string("a\0b", 3)}}, 1},
  };
  EXPECT_EQ(*r, want);
}

// ---- bitwarden ----

TEST(BitwardenImport, Fixture) {
  auto r = parse_flat("bitwarden", fixture("bitwarden.json"));
  ASSERT_TRUE(r);
  std::vector<Flat> want = {
      {{{"name", "Bank"}, {"username", "bob"}}, {{"password", "hunter2"}}, 1},
      {{{"name", "Recovery codes"}}, {{"body", "line 1\nline 2"}}, 10},
      {{{"name", "Visa"}}, {}, 1},
      {{{"name", "Imported"}}, {}, 1},
      {{{"name", "No password"}, {"username", "carol"}}, {}, 1},
      {{{"name", "Float type"}}, {{"password", "pw"}}, 1},
  };
  EXPECT_EQ(*r, want);
  auto enc = parse_import("bitwarden", bytes_of(fixture("bitwarden-encrypted.json")));
  ASSERT_FALSE(enc);
  EXPECT_EQ(enc.error(), VaultError::SchemaInvalid);
}

TEST(BitwardenImport, Cases) {
  struct Case {
    const char* input;
    std::vector<Flat> want;
    bool refused = false;
  };
  const Case cases[] = {
      {R"({"encrypted":false,"items":[]})", {}},
      {R"({"encrypted":"true","items":[{"name":"n"}]})", {{{{"name", "n"}}, {}, 1}}},
      {R"({"encrypted":1,"items":[]})", {}},
      {R"({"encrypted":null,"items":[]})", {}},
      {R"({"items":[{"type":2,"name":"note"}]})", {{{{"name", "note"}}, {}, 10}}},
      {R"({"items":[{"type":2,"notes":7}]})", {{{{"name", "Imported"}}, {}, 10}}},
      {R"({"items":[{"type":"2","notes":"x"}]})", {{{{"name", "Imported"}}, {}, 1}}},
      {R"({"items":[{"type":2e0,"notes":"x"}]})", {{{{"name", "Imported"}}, {}, 1}}},
      {R"({"items":[{"type":1,"login":{"username":1,"password":["p"]}}]})", {{{{"name", "Imported"}}, {}, 1}}},
      {R"({"items":[{"login":"flat"}]})", {{{{"name", "Imported"}}, {}, 1}}},
      {R"({"items":[null,7]})", {{{{"name", "Imported"}}, {}, 1}, {{{"name", "Imported"}}, {}, 1}}},
      {R"({"items":[{"name":"a","name":"b"}]})", {{{{"name", "b"}}, {}, 1}}},
      {R"({"encrypted":true,"items":[]})", {}, true},
      {R"({"encrypted":false,"encrypted":true,"items":[]})", {}, true},
      {R"({"encrypted":false})", {}, true},
      {R"({"items":{}})", {}, true},
      {R"([{"items":[]}])", {}, true},
      {R"("items")", {}, true},
  };
  for (const Case& c : cases) {
    auto r = parse_flat("bitwarden", c.input);
    if (c.refused) {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error(), VaultError::SchemaInvalid) << c.input;
    } else {
      ASSERT_TRUE(r) << c.input;
      EXPECT_EQ(*r, c.want) << c.input;
    }
  }
}

// ---- vault ----

TEST(VaultImport, Fixture) {
  auto r = parse_flat("vault", fixture("vault-export.json"));
  ASSERT_TRUE(r);
  std::vector<Flat> want = {
      {{{"host", "ci"}, {"name", "Deploy key"}}, {{"private_key", "-----BEGIN-----\nabc\n-----END-----"}}, 3},
      {{}, {}, 10},
      {{}, {}, 17},
      {{{"name", "dup wins"}}, {{"k", "2"}}, 7},
  };
  EXPECT_EQ(*r, want);
  for (const char* name : {"vault-truncated.json", "vault-trailing.json"}) {
    auto bad = parse_import("vault", bytes_of(fixture(name)));
    ASSERT_FALSE(bad) << name;
    EXPECT_EQ(bad.error(), VaultError::SchemaInvalid) << name;
  }
}

TEST(VaultImport, TypeIdAndMaps) {
  struct Case {
    std::string type_id;
    std::string rest;
    bool ok;
  };
  const Case cases[] = {
      {"1", "", true},
      {"2", "", true},
      {"3", "", true},
      {"6", "", true},
      {"7", "", true},
      {"10", "", true},
      {"17", "", true},
      {"0", "", false},
      {"4", "", false},
      {"18", "", false},
      {"65535", "", false},
      {"65537", "", false},  // 65537 truncated to 16 bits would be 1
      {"70000", "", false},
      {"18446744073709551617", "", false},  // 2^64 + 1, beyond 64 bits
      {"1.0", "", false},
      {"1e0", "", false},
      {"-1", "", false},
      {"-0", "", false},
      {"\"1\"", "", false},
      {"true", "", false},
      {"null", "", false},
      {"[1]", "", false},
      {"1", R"(,"overview":[])", true},
      {"1", R"(,"overview":"x","secrets":7)", true},
      {"1", R"(,"overview":{"a":"b"},"secrets":{"k":"v"})", true},
      {"1", R"(,"secrets":{"k":1})", false},
      {"1", R"(,"secrets":{"k":null})", false},
      {"1", R"(,"overview":{"a":{"b":"c"}})", false},
      {"1", R"(,"overview":{"a":["b"]})", false},
  };
  for (const Case& c : cases) {
    std::string doc = R"({"items":[{"type_id":)" + c.type_id + c.rest + "}]}";
    auto r = parse_import("vault", bytes_of(doc));
    EXPECT_EQ(r.has_value(), c.ok) << doc;
    if (!r) {
      EXPECT_EQ(r.error(), VaultError::SchemaInvalid) << doc;
    }
  }
  // A missing type_id, a non-object element, and a root without an items array.
  for (const char* doc : {R"({"items":[{}]})", R"({"items":[1]})", R"({"items":{}})", R"({})", R"([])"}) {
    auto r = parse_import("vault", bytes_of(doc));
    ASSERT_FALSE(r) << doc;
    EXPECT_EQ(r.error(), VaultError::SchemaInvalid) << doc;
  }
  auto empty = parse_import("vault", bytes_of(R"({"items":[]})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(StringMap, Shapes) {
  auto run = [](const char* json) {
    auto doc = read_json(bytes_of(json));
    EXPECT_TRUE(doc) << json;
    return string_map(doc ? &*doc : nullptr);
  };
  EXPECT_TRUE(string_map(nullptr)->empty());
  for (const char* json : {"[]", "null", "\"s\"", "3", "[\"a\",\"b\"]"}) {
    auto r = run(json);
    ASSERT_TRUE(r) << json;
    EXPECT_TRUE(r->empty()) << json;
  }
  auto r = run(R"({"b":"2","a":"1","b":"3"})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ(r->begin()->first, "a");
  EXPECT_EQ(r->at("b"), "3");
  auto bad = run(R"({"a":"1","b":false})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), VaultError::SchemaInvalid);
}

// ---- the JSON reader ----

TEST(JsonReader, Strictness) {
  struct Case {
    std::string input;
    bool ok;
  };
  const Case cases[] = {
      {" \t\r\n{} \n", true},
      {"0", true},
      {"-0.5e+10", true},
      {"\"\\u00e9\\ud83d\\ude00\\/\"", true},
      {"[true,false,null]", true},
      {"", false},
      {"   ", false},
      {"{}{}", false},
      {"{} x", false},
      {"\xef\xbb\xbf{}", false},  // a byte-order mark is not white space
      {"{\"a\":1,}", false},
      {"[1,]", false},
      {"[,1]", false},
      {"{\"a\" 1}", false},
      {"{a:1}", false},
      {"{'a':1}", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"1e", false},
      {"+1", false},
      {"-", false},
      {"0x10", false},
      {"NaN", false},
      {"tru", false},
      {"nulls", false},
      {"\"\\ud800\"", false},
      {"\"\\udc00\"", false},
      {"\"\\ud800\\u0041\"", false},
      {"\"\\x41\"", false},
      {"\"\\u12\"", false},
      {"\"\\u12G4\"", false},
      {"\"tab\there\"", false},
      {"\"\xff\"", false},
      {"\"\xc0\x80\"", false},
      {"\"unterminated", false},
      {"\"ends in escape\\", false},
      {"// c\n{}", false},
      {"\v{}", false},
      {std::string("{}\0", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(read_json(bytes_of(c.input)).has_value(), c.ok) << c.input;
}

TEST(JsonReader, ValuesAndPointers) {
  auto doc = read_json(bytes_of(R"({"a":{"b":["x",{"c~/d":"deep"}],"n":18446744073709551615,"big":18446744073709551616,
      "neg":-3,"f":2.0},"a/b":"slash","":"empty","s":"\u00e9\n"})"));
  ASSERT_TRUE(doc);
  auto str = [&](const char* ptr) -> std::string {
    const Json* v = doc->at_pointer(ptr);
    return v && v->string() ? std::string(v->string()->view()) : std::string("<none>");
  };
  EXPECT_EQ(str("/a/b/0"), "x");
  EXPECT_EQ(str("/a/b/1/c~0~1d"), "deep");
  EXPECT_EQ(str("/a~1b"), "slash");
  EXPECT_EQ(str("/"), "empty");
  EXPECT_EQ(str("/s"), "\xc3\xa9\n");
  for (const char* missing : {"a", "/a/b/2", "/a/b/01", "/a/b/-", "/a/b/x", "/a/b/0/z", "/a/c", "/a~2b", "/a~"})
    EXPECT_EQ(str(missing), "<none>") << missing;
  EXPECT_EQ(doc->at_pointer(""), &*doc);
  EXPECT_EQ(doc->at_pointer("/a/n")->unsigned_integer(), UINT64_MAX);
  EXPECT_FALSE(doc->at_pointer("/a/big")->unsigned_integer());
  EXPECT_FALSE(doc->at_pointer("/a/neg")->unsigned_integer());
  EXPECT_FALSE(doc->at_pointer("/a/f")->unsigned_integer());
}

TEST(JsonReader, NestingLimit) {
  auto nested = [](size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_TRUE(read_json(bytes_of(nested(kMaxJsonDepth, '[', ']'))));
  EXPECT_FALSE(read_json(bytes_of(nested(kMaxJsonDepth + 1, '[', ']'))));
  std::string objects;
  for (size_t i = 0; i < kMaxJsonDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kMaxJsonDepth, '}');
  EXPECT_TRUE(read_json(bytes_of(objects)));
  // Far beyond the limit, unterminated: refused without exhausting the stack.
  std::string hostile(1 << 20, '[');
  for (const char* format : {"1pux", "vault", "bitwarden"}) {
    auto r = parse_import(format, bytes_of(hostile));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), VaultError::SchemaInvalid);
  }
}

// Accept and refuse exactly what an independent strict reader does, over
// random token soup (no byte-order marks, nesting kept shallow).
TEST(JsonReader, AgreesWithReferenceReader) {
  const std::vector<std::string> tokens = {
      "{",       "}",  "[",  "]", ":", ",", " ", "\n", "\"", "\"k\"", "\"v\\n\"", "\\u00e9", "\\ud83d\\ude00",
      "\\ud800", "0",  "1",  "-", ".", "5", "e", "E",  "+",  "true",  "false",    "null",    "\xc3\xa9",
      "\xff",    "\\", "\t", "x"};
  std::mt19937 rng(1234);
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    size_t n = rng() % 12;
    for (size_t i = 0; i < n; ++i) s += tokens[rng() % tokens.size()];
    bool ours = read_json(bytes_of(s)).has_value();
    bool ref = nlohmann::json::accept(s.begin(), s.end());
    ASSERT_EQ(ours, ref) << s;
    accepted += ours;
  }
  EXPECT_GT(accepted, 100);  // the soup reaches valid documents, not only errors
}

// ---- drafts and the export document ----

TEST(IntoDraft, KindsAndSecrets) {
  for (uint16_t kind : {0, 4, 5, 8, 9, 11, 16, 18, 33, 65535}) {
    auto r = into_draft(make_item({{"name", "n"}}, {{"k", "v"}}, kind));
    ASSERT_FALSE(r) << kind;
    EXPECT_EQ(r.error(), VaultError::SchemaInvalid) << kind;
  }
  auto r = into_draft(make_item({{"name", "n"}}, {{"k", "v"}, {"l", ""}}, 17));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->item_type, 17);
  EXPECT_EQ(r->overview, (Overview{{"name", "n"}}));
  ASSERT_EQ(r->secrets.size(), 2u);
  EXPECT_EQ(r->secrets.at("k"), "v");
  EXPECT_EQ(r->secrets.at("l"), "");
}

TEST(EncodeVaultJson, GoldenBytes) {
  auto empty = encode_vault_json({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(empty->data()), empty->size()), "{\"items\":[]}");

  std::vector<ExportedItem> items;
  items.push_back(make_item({{"name", "Z\"q\\"}, {"Name", "\xc3\xa9/\x7f"}, {"\xc3\xa9", "u"}},
                            {{"pw", std::string("\b\f\n\r\t\x01\x1f\0", 8)}}, 1));
  items.push_back(make_item({}, {}, 17));
  auto doc = encode_vault_json(items);
  ASSERT_TRUE(doc);
  std::string got(reinterpret_cast<const char*>(doc->data()), doc->size());
  EXPECT_EQ(got,
            "{\"items\":[{\"overview\":{\"Name\":\"\xc3\xa9/\x7f\",\"name\":\"Z\\\"q\\\\\",\"\xc3\xa9\":\"u\"},"
            "\"secrets\":{\"pw\":\"\\b\\f\\n\\r\\t\\u0001\\u001f\\u0000\"},\"type_id\":1},"
            "{\"overview\":{},\"secrets\":{},\"type_id\":17}]}");
  // The document reads back as the same items.
  auto back = parse_import("vault", doc->span());
  ASSERT_TRUE(back);
  EXPECT_EQ(flat(*back), flat(items));
}

TEST(EncodeVaultJson, RefusesTextThatIsNotUtf8) {
  const std::pair<Overview, std::map<std::string, std::string>> bad[] = {
      {{{"name", "\xff"}}, {}},
      {{{"\xc3", "n"}}, {}},
      {{}, {{"k", "\xed\xa0\x80"}}},
      {{}, {{"\x80", "v"}}},
  };
  for (const auto& [ov, sec] : bad) {
    std::vector<ExportedItem> items;
    items.push_back(make_item({{"name", "fine"}}, {{"k", "v"}}, 1));
    items.push_back(make_item(ov, sec, 1));
    auto r = encode_vault_json(items);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), VaultError::Temporary);
  }
}

// ---- hostile input ----

// Every reader over random bytes, every prefix of every fixture, and single-byte
// corruptions: a result or SchemaInvalid, never anything else (the sanitizer
// build turns an out-of-bounds read into a failure).
TEST(ParseImport, RandomAndTruncatedInput) {
  const char* formats[] = {"env", "1pux", "vault", "bitwarden"};
  auto check = [&](const std::string& input) {
    for (const char* f : formats) {
      auto r = parse_import(f, bytes_of(input));
      if (!r) {
        ASSERT_EQ(r.error(), VaultError::SchemaInvalid) << f;
      } else if (std::string_view(f) == "env") {
        ASSERT_EQ(r->size(), 1u);
      } else {
        for (const ExportedItem& it : *r) ASSERT_TRUE(model::item_type::is_valid(it.type_id));
      }
    }
  };
  std::mt19937 rng(99);
  const std::string json_bytes = "{}[]:,\"\\ 0123456789.eE+-truefalsnl\n\t=#u";
  for (int round = 0; round < 3000; ++round) {
    std::string s(rng() % 200, '\0');
    const bool soup = round % 2 == 0;
    for (char& c : s) c = soup ? json_bytes[rng() % json_bytes.size()] : static_cast<char>(rng());
    check(s);
  }
  for (const char* name : {"sample.env", "1pux.json", "bitwarden.json", "vault-export.json",
                           "1pux-no-login-fields.json", "not-utf8.env"}) {
    const std::string whole = fixture(name);
    for (size_t n = 0; n <= whole.size(); ++n) check(whole.substr(0, n));
    for (int k = 0; k < 300; ++k) {
      std::string m = whole;
      m[rng() % m.size()] = static_cast<char>(rng());
      check(m);
    }
  }
}

// ---- through a real vault ----

constexpr char kPassword[] = "correct horse battery staple";

class VaultExchange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = qv_test::make_temp_dir("qv-exchange");
    session::Config cfg;
    cfg.data_dir = root_ + "/template";
    cfg.kdf_m = 65536;
    cfg.kdf_t = 3;
    cfg.kdf_p = 4;
    auto created = Vault::create_local(cfg, SecretText(kPassword));
    ASSERT_TRUE(created);
    Vault::lock(std::move(created->vault));
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A fresh copy of the empty template vault, unlocked.
  Vault open_copy() {
    std::string dir = root_ + "/copy-" + std::to_string(copies_++);
    fs::copy(root_ + "/template", dir, fs::copy_options::recursive);
    session::Config cfg;
    cfg.data_dir = dir;
    auto v = Vault::unlock(cfg, SecretText(kPassword));
    EXPECT_TRUE(v);
    return std::move(v).value();
  }

  void SetUp() override {
    vault_.emplace(open_copy());
    out_ = root_ + "/out-" + std::to_string(copies_);
    fs::create_directory(out_);
  }
  void TearDown() override { vault_.reset(); }

  Vault& vault() { return *vault_; }

  static std::string root_;
  static int copies_;
  std::optional<Vault> vault_;
  std::string out_;
};

std::string VaultExchange::root_;
int VaultExchange::copies_ = 0;

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

session::ItemDraft draft(Overview ov, std::map<std::string, std::string> secrets, uint16_t type) {
  session::ItemDraft d{std::move(ov), {}, type};
  for (auto& [k, v] : secrets) d.secrets.emplace(k, SecretText(v));
  return d;
}

TEST_F(VaultExchange, ExportReadsBackAsTheSameItems) {
  const session::ItemDraft drafts[] = {
      draft({{"name", "Mail \"work\""}, {"username", "ana"}}, {{"password", "p\xc3\xa4ss\\\n\x01"}}, 1),
      draft({{"name", "Env"}, {"entries", "A\nB"}}, {{"A", "1"}, {"B", ""}}, 17),
      draft({{"name", "Note"}}, {}, 10),
      draft({}, {{"key", "-----BEGIN-----"}}, 3),
  };
  for (const auto& d : drafts) ASSERT_TRUE(vault().put_item(d));

  const std::string first = out_ + "/export.json";
  ASSERT_TRUE(vault().export_to(first));
  EXPECT_EQ(mode_of(first), 0600u);
  const std::string doc = slurp(first);

  // Every item, in id order, with its secrets.
  auto parsed = parse_import("vault", bytes_of(doc));
  ASSERT_TRUE(parsed);
  std::vector<Flat> want;
  for (const auto& d : drafts) {
    Flat f{d.overview, {}, d.item_type};
    for (const auto& [k, v] : d.secrets) f.secrets.emplace(k, std::string(v.view()));
    want.push_back(f);
  }
  EXPECT_EQ(flat(*parsed), want);

  // Imported into another vault, the items come back under new ids, and that
  // vault exports the very same document.
  Vault other = open_copy();
  auto count = other.import_bytes("vault", bytes_of(doc));
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 4u);
  std::vector<session::ItemListing> a = vault().list_items(), b = other.list_items();
  ASSERT_EQ(b.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NE(a[i].id, b[i].id);
    EXPECT_EQ(a[i].overview, b[i].overview);
    EXPECT_EQ(a[i].item_type, b[i].item_type);
  }
  const std::string second = out_ + "/again.json";
  ASSERT_TRUE(other.export_to(second));
  EXPECT_EQ(slurp(second), doc);

  // Importing twice duplicates.
  ASSERT_TRUE(vault().import_bytes("vault", bytes_of(doc)));
  EXPECT_EQ(vault().list_items().size(), 8u);
}

TEST_F(VaultExchange, EmptyVaultExport) {
  const std::string path = out_ + "/empty.json";
  ASSERT_TRUE(vault().export_to(path));
  EXPECT_EQ(slurp(path), "{\"items\":[]}");
}

TEST_F(VaultExchange, ExportFileIsOwnerOnly) {
  ASSERT_TRUE(vault().put_item(draft({{"name", "n"}}, {{"password", "secret"}}, 1)));
  // With no umask, a file created with the usual 0666 would show it.
  const mode_t old_mask = ::umask(0);
  const std::string fresh = out_ + "/fresh.json";
  auto r = vault().export_to(fresh);
  ::umask(old_mask);
  ASSERT_TRUE(r);
  EXPECT_EQ(mode_of(fresh), 0600u);

  const std::string existing = out_ + "/existing.json";
  {
    std::ofstream f(existing, std::ios::binary);
    f << std::string(4096, 'o');
  }
  ASSERT_EQ(::chmod(existing.c_str(), 0644), 0);
  ASSERT_TRUE(vault().export_to(existing));
  EXPECT_EQ(mode_of(existing), 0600u);
  EXPECT_EQ(slurp(existing), slurp(fresh));
}

TEST_F(VaultExchange, ExportToMissingDirectoryCreatesNothing) {
  const std::string missing = out_ + "/missing";
  auto r = vault().export_to(missing + "/sub/export.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Temporary);
  EXPECT_FALSE(fs::exists(missing));
  auto dir = vault().export_to(out_);  // a directory is not a file to write
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), VaultError::Temporary);
}

TEST_F(VaultExchange, BinarySecretBlocksTheExport) {
  ASSERT_TRUE(vault().put_item(draft({{"name", "text"}}, {{"password", "fine"}}, 1)));
  auto id = model::Uuid::now_v7();
  ASSERT_TRUE(id);
  std::map<std::string, SecretBytes> secrets;
  const uint8_t binary[] = {0x7f, 'E', 'L', 'F', 0xff, 0x00};
  secrets.emplace("value", SecretBytes(binary, sizeof binary));
  ASSERT_TRUE(vault().store_item(*id, {{"name", "blob"}}, std::move(secrets)));

  const std::string path = out_ + "/export.json";
  auto r = vault().export_to(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Integrity);
  EXPECT_FALSE(fs::exists(path));
  // A file already at the path is left as it was.
  {
    std::ofstream f(path, std::ios::binary);
    f << "previous";
  }
  ASSERT_FALSE(vault().export_to(path));
  EXPECT_EQ(slurp(path), "previous");
}

TEST_F(VaultExchange, ImportEnvFile) {
  auto count = vault().import_bytes("env", bytes_of(fixture("sample.env")));
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 1u);
  auto items = vault().list_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].item_type, 17);
  EXPECT_EQ(items[0].overview.at("name"), "Imported environment");
  auto value = vault().reveal_field(items[0].id, "DATABASE_URL");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "postgres://app:new@db.internal/app");
  auto hits = vault().search("imported environment");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].item_id, items[0].id);
}

TEST_F(VaultExchange, ImportStopsAtTheFirstItemThatCannotBeStored) {
  // The second password is too large for any sealed body, so storing it fails
  // after the first item is in.
  std::string doc = R"({"items":[{"name":"First","login":{"password":"one"}},{"name":"Second","login":{"password":")";
  doc.append(8388608, 'a');
  doc += R"("}},{"name":"Third","login":{"password":"three"}}]})";
  auto r = vault().import_bytes("bitwarden", bytes_of(doc));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::SchemaInvalid);

  auto items = vault().list_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].overview.at("name"), "First");
  auto hits = vault().search("first");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].item_id, items[0].id);
  EXPECT_TRUE(vault().search("third").empty());
  auto pw = vault().reveal_field(items[0].id, "password");
  ASSERT_TRUE(pw);
  EXPECT_EQ(*pw, "one");
}

TEST_F(VaultExchange, InputThatDoesNotParseCreatesNoItem) {
  struct Case {
    const char* format;
    std::string input;
    VaultError error;
  };
  const Case cases[] = {
      {"ENV", "A=1", VaultError::Usage},
      {"env", fixture("not-utf8.env"), VaultError::SchemaInvalid},
      {"env", fixture("no-equals.env"), VaultError::SchemaInvalid},
      {"1pux", fixture("1pux-no-login-fields.json"), VaultError::SchemaInvalid},
      {"bitwarden", fixture("bitwarden-encrypted.json"), VaultError::SchemaInvalid},
      {"vault", fixture("vault-truncated.json"), VaultError::SchemaInvalid},
      {"vault", R"({"items":[{"type_id":1,"overview":{"name":"ok"}},{"type_id":4}]})", VaultError::SchemaInvalid},
      {"vault", fixture("1pux.json"), VaultError::SchemaInvalid},
  };
  for (const Case& c : cases) {
    auto r = vault().import_bytes(c.format, bytes_of(c.input));
    ASSERT_FALSE(r) << c.format;
    EXPECT_EQ(r.error(), c.error) << c.format;
  }
  EXPECT_TRUE(vault().list_items().empty());
  EXPECT_TRUE(vault().search("ok").empty());
  // An empty 1pux document is not an error and stores nothing.
  auto none = vault().import_bytes("1pux", bytes_of(R"({"accounts":[]})"));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
}

TEST_F(VaultExchange, OtherManagersFiles) {
  auto onepux = vault().import_bytes("1pux", bytes_of(fixture("1pux.json")));
  ASSERT_TRUE(onepux);
  EXPECT_EQ(*onepux, 4u);
  auto bw = vault().import_bytes("bitwarden", bytes_of(fixture("bitwarden.json")));
  ASSERT_TRUE(bw);
  EXPECT_EQ(*bw, 6u);
  auto items = vault().list_items();
  ASSERT_EQ(items.size(), 10u);
  // Ids are time-ordered, so the map's order is the import order.
  EXPECT_EQ(items[0].overview.at("name"), "Mail");
  EXPECT_EQ(items[5].overview.at("name"), "Recovery codes");
  EXPECT_EQ(items[5].item_type, 10);
  auto body = vault().reveal_field(items[5].id, "body");
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "line 1\nline 2");
  auto pw = vault().reveal_field(items[0].id, "password");
  ASSERT_TRUE(pw);
  EXPECT_EQ(*pw, "p\xc3\xa4ss \"word\"");
}

}  // namespace
}  // namespace vault_core::exchange
