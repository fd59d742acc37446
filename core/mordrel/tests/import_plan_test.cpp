#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "import/plan.h"
#include "support/tree.h"

using namespace mordrel::import;
using mordrel_test::TempDir;

namespace {

using Strings = std::vector<std::string>;

std::string text(const vault_core::keys::SecretBytes& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}
std::string outcome(const PlanResult<ImportPlan>& r) { return r ? std::string("ok") : display(r.error()); }

PlanOptions expanding() {
  PlanOptions o;
  o.expand_env = true;
  return o;
}

// ---- the .env grammar ----

struct DotenvCase {
  std::string input;
  std::string want;  // "KEY=value|KEY2=value2" (values with escapes already applied), or "error N"
};

std::string render(const PlanResult<std::vector<DotenvEntry>>& r) {
  if (!r) {
    PlanError err = r.error();
    auto* e = std::get_if<PlanError::DotenvParse>(&err.value);
    return e == nullptr ? "other error" : "error " + std::to_string(e->line);
  }
  std::string out;
  for (const auto& e : *r) out += (out.empty() ? "" : "|") + e.key + "=" + text(e.value);
  return out;
}

TEST(Dotenv, Grammar) {
  const std::vector<DotenvCase> cases = {
      {"KEY=abc #note", "KEY=abc"},
      {"KEY=abc#note", "KEY=abc#note"},
      {"KEY= #note", "KEY=#note"},
      {"KEY=abc\t#note", "KEY=abc\t#note"},  // only a space starts a comment
      {"KEY=", "KEY="},
      {"KEY=\"\"", "KEY="},
      {"KEY=''", "KEY="},
      {"KEY=  spaced value  ", "KEY=spaced value"},
      {"  KEY  =  v", "KEY=v"},
      {"KEY=a=b", "KEY=a=b"},
      {"KEY=\"\\q\"", "KEY=q"},
      {"KEY=\"a\\nb\\rc\\td\\\"e\\\\f\"", "KEY=a\nb\rc\td\"e\\f"},
      {"KEY='a\\nb'", "KEY=a\\nb"},
      {"KEY='it''s'", "error 1"},
      {"KEY=\"x\" # trailing comment", "KEY=x"},
      {"KEY=\"x\"#tight", "KEY=x"},
      {"KEY='x'   ", "KEY=x"},
      {"KEY=\"a #b\"", "KEY=a #b"},
      {"KEY=\"x\" y", "error 1"},
      {"KEY='x' y", "error 1"},
      {"KEY=\"open", "error 1"},
      {"KEY='open", "error 1"},
      {"KEY=\"ends\\", "error 1"},
      {"KEY=\"ends\\\"", "error 1"},
      {"NOEQUALS", "error 1"},
      {"=value", "error 1"},
      {"1KEY=x", "error 1"},
      {"MY KEY=x", "error 1"},
      {"K\xC3\xA9Y=x", "error 1"},
      {"_KEY=x", "_KEY=x"},
      {"key_1=x", "key_1=x"},
      {"export TOKEN='a b'", "TOKEN=a b"},
      {"export\t  TOKEN=v", "TOKEN=v"},
      {"export\xC2\xA0TOKEN=v", "TOKEN=v"},  // U+00A0 is white space
      {"exporter=1", "exporter=1"},
      {"export=1", "export=1"},
      {"export", "error 1"},
      {"export KEY", "error 1"},
      {"\xEF\xBB\xBFKEY=x", "error 1"},            // a byte order mark is no white space
      {"\xE2\x80\x83KEY=x\xE2\x80\x83", "KEY=x"},  // U+2003 trimmed at both ends
      {"# comment\n\n   \nKEY=1\n#KEY=2", "KEY=1"},
      {"A=1\nB=2\r\nC=3\r", "A=1|B=2|C=3"},  // the last line has no LF; its CR is trimmed as white space
      {"A=1\nA=2", "error 2"},
      {"A=1\na=2", "A=1|a=2"},
      {"A=1\n\n# c\nbad line\n", "error 4"},
      {"A=\"multi\nline\"", "error 1"},
      {"", ""},
      {"\n\n", ""},
      {"A=$OTHER ${X}", "A=$OTHER ${X}"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(parse_dotenv(c.input, "f.env")), c.want) << "input: " << c.input;
}

TEST(Dotenv, ErrorCarriesTheFileAndLine) {
  auto r = parse_dotenv("A=1\n# two\n\nB=\"x\" junk\n", "app/prod.env");
  ASSERT_FALSE(r);
  EXPECT_EQ(display(r.error()), "dotenv parse error app/prod.env:4");
}

TEST(Dotenv, RandomAndTruncatedInputNeverCrash) {
  const std::string base =
      "export A=\"x\\ty\" # c\nB='lit'\r\n  C = plain value #x\n# note\nD=\"q\\\"\"\nE=\xE2\x80\x83v\n";
  for (size_t n = 0; n <= base.size(); ++n) {
    std::string cut = base.substr(0, n);
    auto r = parse_dotenv(cut, "t.env");
    if (r) {
      for (const auto& e : *r) EXPECT_LE(e.value.size(), cut.size());
    }
  }
  std::mt19937 rng(11);
  const std::string alphabet = "=\"'\\# \t\r\nAZaz09_export";
  for (int i = 0; i < 5000; ++i) {
    std::string s = base;
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < edits; ++k) s[rng() % s.size()] = alphabet[rng() % alphabet.size()];
    auto r = parse_dotenv(s, "t.env");
    if (!r) {
      PlanError err = r.error();
      auto* e = std::get_if<PlanError::DotenvParse>(&err.value);
      ASSERT_NE(e, nullptr);
      EXPECT_GE(e->line, 1u);
      EXPECT_LE(e->line, 7u);
    }
  }
  for (int i = 0; i < 3000; ++i) {
    std::string s(rng() % 120, '\0');
    for (auto& c : s) c = static_cast<char>(rng() % 128);  // ASCII is valid UTF-8
    (void)parse_dotenv(s, "t.env");
  }
}

// ---- names ----

TEST(EnvNames, Normalise) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"app/.env", "APP_ENV"},
      {"db/password.txt", "DB_PASSWORD_TXT"},
      {"2fa codes", "_2FA_CODES"},
      {"a__b", "A_B"},
      {"a-b", "A_B"},
      {"a_b", "A_B"},
      {"___", std::nullopt},
      {"\xC3\xA9\xC3\xA0", std::nullopt},
      {"caf\xC3\xA9/x", "CAF_X"},
      {"--Key9--", "KEY9"},
      {"9", "_9"},
      {"DB_URL", "DB_URL"},
      {"db_url", "DB_URL"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalise_env_key(in), want) << in;
}

// ---- planning ----

TEST(Plan, WholeFileLineEndings) {
  TempDir t;
  t.file("empty", "");
  t.file("lf", "\n");
  t.file("crlf", "\r\n");
  t.file("two", "v\n\n");
  t.file("cr", "v\r");
  t.file("inner", "a\r\nb");
  auto r = plan_dir(t.path(), {});
  ASSERT_TRUE(r) << outcome(r);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& s : r->secrets) {
    got.emplace_back(s.label, text(s.value));
    EXPECT_EQ(s.size, s.value.size());
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"cr", "v\r"}, {"crlf", ""}, {"empty", ""}, {"inner", "a\r\nb"}, {"lf", ""}, {"two", "v\n"}}));
}

TEST(Plan, SplitEnvFileGivesTheFileThenItsKeys) {
  TempDir t;
  t.file("app/.env", "DB_URL=x\nexport TOKEN='a b'\n");
  auto r = plan_dir(t.path(), expanding());
  ASSERT_TRUE(r) << outcome(r);
  ASSERT_EQ(r->secrets.size(), 3u);
  const auto& s = r->secrets;
  EXPECT_EQ(s[0].label, "app/.env");
  EXPECT_EQ(s[0].env_name, "APP_ENV");
  EXPECT_EQ(s[0].kind, SecretKind::WholeFile);
  EXPECT_EQ(text(s[0].value), "DB_URL=x\nexport TOKEN='a b'");
  EXPECT_FALSE(s[0].source);
  EXPECT_EQ(s[1].label, "app/.env#DB_URL");
  EXPECT_EQ(s[1].env_name, "DB_URL");
  EXPECT_EQ(text(s[1].value), "x");
  EXPECT_EQ(s[1].path, "app/.env");
  EXPECT_EQ(s[1].source, "app/.env");
  EXPECT_EQ(s[1].kind, SecretKind::DotenvKey);
  EXPECT_EQ(s[2].label, "app/.env#TOKEN");
  EXPECT_EQ(text(s[2].value), "a b");
  EXPECT_EQ(s[2].size, 3u);
  EXPECT_TRUE(r->collisions.empty());
}

TEST(Plan, WhichFilesAreSplit) {
  TempDir t;
  for (const char* name : {".env", "prod.env", "a.b.env", ".env.local", ".ENV", "env", "dir.env/plain"})
    t.file(name, "K=v\n");
  auto r = plan_dir(t.path(), expanding());
  ASSERT_TRUE(r) << outcome(r);
  Strings got;
  for (const auto& s : r->secrets) got.push_back(s.label);
  EXPECT_EQ(got, (Strings{".ENV", ".env", ".env#K", ".env.local", "a.b.env", "a.b.env#K", "dir.env/plain", "env",
                          "prod.env", "prod.env#K"}));
  // .ENV, .env and env all normalise to ENV; the same key in three files collides too.
  ASSERT_EQ(r->collisions.size(), 2u);
  EXPECT_EQ(r->collisions[0], (Collision{"ENV", {".ENV", ".env", "env"}}));
  EXPECT_EQ(r->collisions[1], (Collision{"K", {".env#K", "a.b.env#K", "prod.env#K"}}));
}

TEST(Plan, UnsplitEnvFileIsNeverParsed) {
  TempDir t;
  t.file("x.env", "\xFF\xFE not = text\n");
  auto r = plan_dir(t.path(), {});
  ASSERT_TRUE(r) << outcome(r);
  ASSERT_EQ(r->secrets.size(), 1u);
  EXPECT_EQ(text(r->secrets[0].value), "\xFF\xFE not = text");
  EXPECT_EQ(outcome(plan_dir(t.path(), expanding())), "dotenv parse error x.env:1");
}

TEST(Plan, ParseErrorEndsThePlanWithItsLine) {
  TempDir t;
  t.file("a.txt", "fine");
  t.file("conf/app.env", "# header\n\nGOOD=1\nexport BAD KEY=2\n");
  t.file("z.env", "ALSO BAD\n");
  EXPECT_EQ(outcome(plan_dir(t.path(), expanding())), "dotenv parse error conf/app.env:4");
  t.file("conf/app.env", "\xEF\xBB\xBFGOOD=1\n");
  EXPECT_EQ(outcome(plan_dir(t.path(), expanding())), "dotenv parse error conf/app.env:1");
  t.file("conf/app.env", "A=1\nB=2\nA=3\n");
  EXPECT_EQ(outcome(plan_dir(t.path(), expanding())), "dotenv parse error conf/app.env:3");
}

TEST(Plan, MillionLineEnvFile) {
  TempDir t;
  std::string big;
  for (int i = 0; i < 1000000; ++i) big += (i % 3 == 0) ? "#\n" : "\n";
  t.file("many.env", big + "not a pair\n");
  EXPECT_EQ(outcome(plan_dir(t.path(), expanding())), "dotenv parse error many.env:1000001");
  // Larger than a value can be: refused without being parsed or held.
  std::string keys;
  for (int i = 0; keys.size() <= kMaxValue + 2; ++i) keys += "K" + std::to_string(i) + "=v\n";
  t.file("many.env", keys);
  EXPECT_EQ(outcome(plan_dir(t.path(), expanding())), "schema validation failed");
}

TEST(Plan, CollisionsInByteOrder) {
  TempDir t;
  t.file("a-b", "1");
  t.file("a_b", "2");
  t.file("DB_URL", "3");
  t.file("svc/.env", "DB_URL=4\ndb_url=5\nZ=6\n");
  t.file("z", "7");
  t.file("___", "8");
  t.file("db_url", "9");

  auto r = plan_dir(t.path(), expanding());
  ASSERT_TRUE(r) << outcome(r);
  ASSERT_EQ(r->collisions.size(), 3u);
  // Names in byte order, each one's labels in plan order.
  EXPECT_EQ(r->collisions[0], (Collision{"A_B", {"a-b", "a_b"}}));
  EXPECT_EQ(r->collisions[1], (Collision{"DB_URL", {"DB_URL", "db_url", "svc/.env#DB_URL"}}));
  EXPECT_EQ(r->collisions[2], (Collision{"Z", {"svc/.env#Z", "z"}}));
  for (const auto& s : r->secrets) {
    if (s.label == "___") {
      EXPECT_FALSE(s.env_name);
    } else if (s.label == "svc/.env#db_url") {
      EXPECT_EQ(s.env_name, "db_url");  // keys keep their case and do not collide with DB_URL
    } else {
      EXPECT_TRUE(s.env_name) << s.label;
    }
  }

  auto o = expanding();
  o.allow_collisions = true;
  auto allowed = plan_dir(t.path(), o);
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->collisions, r->collisions);  // still reported
  Strings named;
  for (const auto& s : allowed->secrets)
    if (s.env_name) named.push_back(s.label + "=" + *s.env_name);
  EXPECT_EQ(named, (Strings{"svc/.env=SVC_ENV", "svc/.env#db_url=db_url"}));
}

TEST(Plan, TakeCollisionsKeepsIndexOrder) {
  std::vector<PlannedSecret> s(3);
  s[0].label = "x";
  s[1].label = "y";
  s[2].label = "z";
  EXPECT_EQ(take_collisions({0, 2}, s), (Strings{"x", "z"}));
}

TEST(Plan, ErrorTexts) {
  EXPECT_EQ(display(PlanError::Vault{VaultError::Usage}), "usage error");
  EXPECT_EQ(display(PlanError::ManifestMismatch{"a/b"}), "manifest mismatch a/b");
  EXPECT_EQ(display(PlanError::ManifestMissing{"c"}), "manifest missing c");
  EXPECT_EQ(display(PlanError::DotenvParse{"x.env", 12}), "dotenv parse error x.env:12");
  EXPECT_EQ(PlanError(PlanError::Vault{VaultError::Usage}).value.index(), 0u);
  EXPECT_EQ(PlanError(PlanError::DotenvParse{"x", 1}).value.index(), 3u);
}

}  // namespace
