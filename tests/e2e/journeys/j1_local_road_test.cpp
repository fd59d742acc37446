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
constexpr const char* kItemName = "deploy key";
constexpr const char* kKeyValue =
    "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n"
    "AAAAAAAAABAAAAMwAAAAtzc2gtZWQyNTUxOQ\n-----END OPENSSH PRIVATE KEY-----";

// Characters, not bytes: a masked field shows a 3-byte dot for each.
size_t chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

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

  // 6. A new SSH key with a multi-line value, pasted as a person would.
  ASSERT_TRUE(app.press("home.new"));
  e2e::Node kind = app.find("editor.kind");
  ASSERT_TRUE(kind);
  ASSERT_TRUE(kind.select("SSH key"));
  EXPECT_TRUE(e2e::wait_until([&] { return app.find("editor.secret").name() == "private_key"; }, 3s))
      << "the secret field is labelled '" << app.find("editor.secret").name() << "'";
  ASSERT_TRUE(app.type_into("editor.name", kItemName));
  e2e::set_clipboard_text(kKeyValue);
  e2e::Node secret = app.find("editor.secret");
  ASSERT_TRUE(secret.focus());
  app.key(XK_v, {XK_Control_L});
  EXPECT_TRUE(e2e::wait_until([&] { return chars(secret.text()) == chars(kKeyValue); }, 5s))
      << "the field holds " << chars(secret.text()) << " characters";
  j.shot("new-ssh-key");
  ASSERT_TRUE(app.press("editor.save"));
  EXPECT_TRUE(app.wait_gone("editor.save"));
  e2e::Node list = app.find("home.list");
  ASSERT_TRUE(e2e::wait_until([&] { return list.rows() == 1; }, 10s));
  EXPECT_EQ(list.cell(0), std::string(kItemName) + "\nSSH key");
  j.shot("home-one-item");

  // 7. Open it by keyboard; Reveal shows the exact value; PRIMARY stays clean;
  // Copy reaches another client; the clipboard empties 30 s later with no shell.
  ASSERT_TRUE(list.focus());
  app.key(XK_Down);
  app.key(XK_Return);
  ASSERT_TRUE(app.find("page.item", 10s));
  EXPECT_EQ(app.text("item.title"), kItemName);
  EXPECT_EQ(app.text("item.kind"), "SSH key");
  EXPECT_TRUE(e2e::wait_until([&] { return !app.find("item.history").children().size(); }, 5s))
      << "history before a sync";
  ASSERT_TRUE(app.press("item.reveal"));
  EXPECT_TRUE(e2e::wait_until([&] { return app.text("item.secret") == kKeyValue; }, 10s))
      << "revealed: '" << app.text("item.secret") << "'";
  j.shot("revealed");
  app.key(XK_Tab);
  e2e::wait_until([] { return false; }, 200ms);
  EXPECT_NE(e2e::clipboard_text("PRIMARY"), kKeyValue) << "the revealed value reached PRIMARY";
  ASSERT_TRUE(app.press("item.copy"));
  const auto copied = std::chrono::steady_clock::now();
  EXPECT_TRUE(e2e::wait_until([&] { return e2e::clipboard_text() == kKeyValue; }, 5s));
  EXPECT_TRUE(e2e::wait_until([&] { return app.text("item.secret") == "Hidden"; }, 5s));
  j.shot("copied");
  ASSERT_TRUE(app.minimise());
  j.shot("minimised");
  auto since_copy = [&] { return std::chrono::steady_clock::now() - copied; };
  e2e::wait_until([&] { return since_copy() >= 29s; }, 40s, 100ms);
  EXPECT_EQ(e2e::clipboard_text(), kKeyValue) << "29 s after the copy";
  e2e::wait_until([&] { return since_copy() >= 32s; }, 40s, 100ms);
  EXPECT_EQ(e2e::clipboard_text(), "") << "32 s after the copy";

  // Back from the minimise: locked, so unlock again.
  ASSERT_TRUE(app.activate());
  ASSERT_TRUE(app.find("page.unlock", 10s));
  ASSERT_TRUE(app.type_into("unlock.password", kPassword));
  app.key(XK_Return);
  ASSERT_TRUE(app.find("page.home", 30s));

  // 8. Search, open, Back keeps the search; Sync; then "Version 1".
  ASSERT_TRUE(app.type_into("home.search", "deploy"));
  list = app.find("home.list");
  ASSERT_TRUE(e2e::wait_until([&] { return list.rows() == 1; }, 10s));
  j.shot("search");
  ASSERT_TRUE(list.focus());
  app.key(XK_Down);
  app.key(XK_Return);
  ASSERT_TRUE(app.find("page.item", 10s));
  ASSERT_TRUE(app.press("item.back"));
  ASSERT_TRUE(app.find("page.home", 10s));
  EXPECT_EQ(app.text("home.search"), "deploy");
  j.shot("back-with-search");
  ASSERT_TRUE(app.press("home.sync"));
  EXPECT_TRUE(e2e::wait_until([&] { return app.try_find("home.info") && app.text("home.info") == "Synced"; }, 20s))
      << app.showing_ids().size();
  j.shot("synced");
  list = app.find("home.list");
  ASSERT_TRUE(e2e::wait_until([&] { return list.rows() == 1; }, 10s));
  ASSERT_TRUE(list.focus());
  app.key(XK_Down);
  app.key(XK_Return);
  ASSERT_TRUE(app.find("page.item", 10s));
  EXPECT_TRUE(e2e::wait_until(
      [&] {
        return bool(app.find("item.history").find_if([](const e2e::Node& n) { return contains(n.text(), "Version 1"); }));
      },
      10s))
      << "no \"Version 1\" in the history after the sync";
  j.shot("history");
  ASSERT_TRUE(app.press("item.back"));
  ASSERT_TRUE(app.find("page.home", 10s));

  // 9. The generator by keyboard: length 32, Generate, Copy, Close.
  e2e::Node generator = app.find("home.generator");
  ASSERT_TRUE(generator.focus());
  app.key(XK_Return);
  e2e::Node slider = app.find("gen.slider");
  ASSERT_TRUE(slider && slider.focus());
  for (int i = 0; i < 12; ++i) app.key(XK_Right);
  EXPECT_TRUE(e2e::wait_until([&] { return app.text("gen.length") == "Length 32"; }, 5s)) << app.text("gen.length");
  ASSERT_TRUE(app.tab_to("gen.generate"));
  app.key(XK_space);
  std::string generated;
  EXPECT_TRUE(e2e::wait_until(
      [&] {
        e2e::Node shown = app.try_find("gen.password");
        generated = shown ? shown.text() : "";
        return generated.size() == 32;
      },
      10s))
      << "generated '" << generated << "'";
  j.shot("generator");
  ASSERT_TRUE(app.tab_to("gen.copy"));
  app.key(XK_space);
  EXPECT_TRUE(e2e::wait_until([&] { return e2e::clipboard_text() == generated; }, 5s));
  ASSERT_TRUE(app.tab_to("gen.close"));
  app.key(XK_space);
  EXPECT_TRUE(app.wait_gone("gen.close"));

  // 10. Minimised: the unlock page, the folder prefilled.
  ASSERT_TRUE(app.minimise());
  ASSERT_TRUE(app.activate());
  ASSERT_TRUE(app.find("page.unlock", 10s));
  EXPECT_FALSE(app.text("unlock.folder").empty());
  j.shot("unlock");

  // 11. A wrong password keeps the password; the right one with Enter opens home.
  ASSERT_TRUE(app.type_into("unlock.password", "wrong password"));
  ASSERT_TRUE(app.press("unlock.unlock"));
  e2e::Node error = app.find("unlock.error", 30s);
  ASSERT_TRUE(error);
  EXPECT_TRUE(contains(error.text(), "integrity failure")) << error.text();
  EXPECT_EQ(chars(app.text("unlock.password")), chars("wrong password"));
  j.shot("wrong-password");
  ASSERT_TRUE(app.type_into("unlock.password", kPassword));
  app.key(XK_Return);
  ASSERT_TRUE(app.find("page.home", 30s));
  list = app.find("home.list");
  EXPECT_TRUE(e2e::wait_until([&] { return list.rows() == 1; }, 10s));
  j.shot("unlocked");
}

INSTANTIATE_TEST_SUITE_P(Themes, J1, testing::Values(Theme{"light", false}, Theme{"dark", true}),
                         [](const testing::TestParamInfo<Theme>& info) { return std::string(info.param.name); });

}  // namespace
