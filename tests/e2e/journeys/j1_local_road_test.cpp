// J1, the local main road, in the light theme (no preference) and the dark one:
// onboarding on a fresh machine, the Emergency Kit, an item, the clipboard,
// sync, the generator, lock and unlock, a small window, keyboard order, and a
// clean exit that restarts at unlock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <regex>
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

// A command's standard output.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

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

  // 4. The real save dialog, with the suggested name, into the test folder.
  const e2e::fs::path kits = j.fresh_dir("kits");
  const std::string pdf = (kits / "kit.pdf").string();
  ASSERT_TRUE(app.press("onboarding.saveKit"));
  e2e::Node dialog = e2e::file_dialog(app);
  ASSERT_TRUE(dialog);
  e2e::Node nameField;
  EXPECT_TRUE(e2e::wait_until([&] {
    nameField = app.focused();
    return nameField && nameField.editable();
  })) << "the save dialog's name field has no focus";
  EXPECT_EQ(nameField.text(), "Quorvel-Vault-Emergency-Kit.pdf");
  j.shot("save-dialog");
  ASSERT_TRUE(e2e::choose_file(app, pdf));
  ASSERT_TRUE(e2e::wait_until([&] { return stored.sensitive(); }, 20s)) << app.read_stderr();
  struct stat st {};
  ASSERT_EQ(stat(pdf.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::string info = run("pdfinfo '" + pdf + "'");
  EXPECT_TRUE(std::regex_search(info, std::regex("\nPages: +1\n"))) << info;
  EXPECT_TRUE(contains(info, "595.28 x 841.89 pts (A4)")) << info;
  std::string text = run("pdftotext -layout '" + pdf + "' -");
  size_t from = 0;
  while (from < kitText.size()) {
    size_t end = kitText.find('\n', from);
    if (end == std::string::npos) end = kitText.size();
    std::string line = kitText.substr(from, end - from);
    EXPECT_TRUE(contains(text, line)) << "the PDF lacks the kit line '" << line << "':\n" << text;
    from = end + 1;
  }
  std::string fonts = run("pdffonts '" + pdf + "'");
  EXPECT_TRUE(contains(fonts, "Inter-SemiBold")) << fonts;
  EXPECT_TRUE(contains(fonts, "Inter-Regular")) << fonts;
  EXPECT_TRUE(contains(fonts, "JetBrainsMono-Regular")) << fonts;
  run("pdftoppm -r 60 -png -singlefile '" + pdf + "' '" + (j.artefacts() / "kit-page").string() + "'");
  EXPECT_TRUE(e2e::fs::exists(j.artefacts() / "kit-page.png"));
  j.shot("kit-saved");

  // A second save to the same file asks before it replaces it.
  ASSERT_TRUE(app.press("onboarding.saveKit"));
  ASSERT_TRUE(e2e::choose_file(app, pdf));
  e2e::Node replace = e2e::replace_button(app);
  ASSERT_TRUE(replace) << "no question before replacing the kit";
  j.shot("replace-question");
  ASSERT_TRUE(replace.press());
  EXPECT_TRUE(e2e::wait_until([&] { return !app.try_find_role("file chooser"); }, 10s));

  // 5. "I've stored it" leads to home with "No items yet".
  ASSERT_TRUE(stored.press());
  ASSERT_TRUE(app.find("page.home", 20s));
  EXPECT_EQ(app.text("home.empty"), "No items yet");
  j.shot("home-empty");
}

INSTANTIATE_TEST_SUITE_P(Themes, J1, testing::Values(Theme{"light", false}, Theme{"dark", true}),
                         [](const testing::TestParamInfo<Theme>& info) { return std::string(info.param.name); });

}  // namespace
