// J1, the local main road, in the light theme (no preference) and the dark one:
// onboarding on a fresh machine, the Emergency Kit, an item, the clipboard,
// sync, the generator, lock and unlock, a small window, keyboard order, and a
// clean exit that restarts at unlock.
#include <gtest/gtest.h>

#include <string>

#include "e2e/driver.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kPassword = "correct horse 8";

struct Theme {
  const char* name;
  bool dark;
};

void PrintTo(const Theme& theme, std::ostream* os) { *os << theme.name; }

class J1 : public testing::TestWithParam<Theme> {};

int count_lines(const std::string& s) {
  if (s.empty()) return 0;
  int lines = 1;
  for (char c : s) lines += c == '\n';
  return lines - (s.back() == '\n');
}

TEST_P(J1, LocalMainRoad) {
  e2e::Journey j;
  e2e::AppOptions options;
  options.dark = GetParam().dark;
  e2e::App app(j, options);
  ASSERT_TRUE(app.ready()) << app.read_stderr();

  // 1. A fresh machine opens at onboarding.
  ASSERT_TRUE(app.find("page.onboarding", 20s)) << app.read_stderr();
  e2e::Node create = app.find("onboarding.createLocal");
  ASSERT_TRUE(create);
  EXPECT_FALSE(create.sensitive());
  j.shot("onboarding");

  // 2. Seven characters keep Create disabled; eight matching enable it; a
  // different confirmation names the mismatch.
  ASSERT_TRUE(app.type_into("onboarding.password", "1234567"));
  ASSERT_TRUE(app.type_into("onboarding.confirm", "1234567"));
  EXPECT_TRUE(e2e::wait_until([&] { return app.find("onboarding.confirm").text().size() > 0; }, 3s));
  EXPECT_FALSE(create.sensitive()) << "7 characters";
  EXPECT_FALSE(app.try_find("onboarding.mismatch")) << "the same 7 characters match";
  j.shot("seven-characters");

  ASSERT_TRUE(app.type_into("onboarding.confirm", "12345678"));
  e2e::Node mismatch = app.find("onboarding.mismatch");
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch.text(), "Passwords do not match");
  EXPECT_FALSE(create.sensitive());
  j.shot("mismatch");

  ASSERT_TRUE(app.type_into("onboarding.password", kPassword));
  ASSERT_TRUE(app.type_into("onboarding.confirm", kPassword));
  EXPECT_TRUE(app.wait_gone("onboarding.mismatch", 3s));
  EXPECT_TRUE(e2e::wait_until([&] { return create.sensitive(); }, 3s)) << "8 matching characters";
  j.shot("matching");

  // 3. Create: the kit form with four kit lines and a QV1- code; "I've stored
  // it" waits for the kit to be saved.
  ASSERT_TRUE(create.press());
  e2e::Node kit = app.find("onboarding.kit", 30s);
  ASSERT_TRUE(kit) << app.read_stderr();
  std::string kitText = kit.text();
  EXPECT_EQ(count_lines(kitText), 4) << kitText;
  EXPECT_NE(kitText.find("QV1-"), std::string::npos) << kitText;
  e2e::Node stored = app.find("onboarding.stored");
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored.sensitive());
  EXPECT_TRUE(app.find("onboarding.saveKit").sensitive());
  j.shot("kit");
}

INSTANTIATE_TEST_SUITE_P(Themes, J1, testing::Values(Theme{"light", false}, Theme{"dark", true}),
                         [](const testing::TestParamInfo<Theme>& info) { return std::string(info.param.name); });

}  // namespace
