// J1, the local main road, in the light theme (no preference) and the dark one:
// onboarding on a fresh machine, the Emergency Kit, an item, the clipboard,
// sync, the generator, lock and unlock, a small window, keyboard order, and a
// clean exit that restarts at unlock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <iostream>
#include <regex>
#include <string>

#include "e2e/driver.h"
#include "gui_harness/harness.h"
#include "ui_kit/theme/theme.h"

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

uint32_t rgb(quorvel::Argb c) { return c & 0xFFFFFFu; }

int distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift : {0, 8, 16}) d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  return d;
}

std::string hex(uint32_t c) {
  char s[16];
  snprintf(s, sizeof s, "#%06X", c & 0xFFFFFFu);
  return s;
}

// The theme the app builds for this brightness.
quorvel::ThemePtr theme_for(bool dark) {
  return quorvel::QuorvelTheme::fromSpec(quorvel::QuorvelCustomThemeSpec::app().copyWith(
      {.brightness = dark ? quorvel::Brightness::dark : quorvel::Brightness::light}));
}

// The window's frame accessible (the app's one toplevel).
e2e::Box window_box(const e2e::App& app) {
  e2e::Node frame = app.application().find_if([](const e2e::Node& n) { return n.role() == "frame"; });
  return frame.extents();
}

// At a small size: every showing control lies within the window's width, and
// whatever reaches below its bottom sits in a scroll pane.
void expect_fits(const e2e::App& app, const std::string& page) {
  e2e::Node root = app.find(page);
  ASSERT_TRUE(root);
  e2e::Box win;
  int scrolls = 0;
  std::vector<std::string> problems;
  std::function<void(const e2e::Node&, bool)> visit = [&](const e2e::Node& node, bool scrolled) {
    for (const e2e::Node& child : node.children()) {
      if (!child.showing()) continue;
      const std::string role = child.role();
      const bool inScroll = scrolled || role == "scroll pane";
      scrolls += role == "scroll pane";
      const e2e::Box b = child.extents();
      if (b.width > 0 && b.height > 0 && role != "scroll bar") {
        const std::string what = page + ": '" + child.id() + "' " + role + " '" + child.name() + "'";
        if (b.x < win.x - 1) problems.push_back(what + " starts left of the window");
        if (b.x + b.width > win.x + win.width + 1) problems.push_back(what + " is cut at the right");
        if (!inScroll && b.y + b.height > win.y + win.height + 1) problems.push_back(what + " is cut at the bottom");
      }
      if (role != "table" && role != "tree table") visit(child, inScroll);
    }
  };
  // A page that has just come in may still be moving into place.
  e2e::wait_until(
      [&] {
        win = window_box(app);
        scrolls = 0;
        problems.clear();
        visit(root, root.role() == "scroll pane");
        return problems.empty();
      },
      3s, 100ms);
  for (const std::string& p : problems) ADD_FAILURE() << p;
  EXPECT_GT(scrolls + (root.role() == "scroll pane"), 0) << page << " has nothing that scrolls";

  // The lowest control comes into the window when the page scrolls down.
  e2e::Node lowest;
  int bottom = 0;
  std::function<void(const e2e::Node&)> lowestOf = [&](const e2e::Node& node) {
    for (const e2e::Node& child : node.children()) {
      if (!child.showing()) continue;
      if (child.focusable()) {
        e2e::Box b = child.extents();
        if (b.y + b.height > bottom) bottom = b.y + b.height, lowest = child;
      }
      if (child.role() != "table" && child.role() != "tree table") lowestOf(child);
    }
  };
  lowestOf(root);
  if (!lowest || bottom <= win.y + win.height) return;
  gui::xt_move(win.x + win.width / 2, win.y + win.height / 2);
  for (int i = 0; i < 20 && lowest.extents().y + lowest.extents().height > win.y + win.height; ++i) {
    gui::xt_button(5, true);
    gui::xt_button(5, false);
    e2e::wait_until([] { return false; }, 30ms);
  }
  e2e::Box b = lowest.extents();
  EXPECT_LE(b.y + b.height, win.y + win.height)
      << page << ": scrolling does not bring '" << lowest.name() << "' into the window";
}

// Tab from the page's first focus round the whole cycle: the focus moves in
// reading order (top to bottom, left to right on a row) and reaches every
// showing, sensitive control of the page.
void expect_tab_order(const e2e::App& app, const std::string& page) {
  e2e::Node root = app.find(page);
  ASSERT_TRUE(root);
  std::vector<e2e::Node> controls;
  std::function<void(const e2e::Node&)> collect = [&](const e2e::Node& node) {
    for (const e2e::Node& child : node.children()) {
      if (!child.showing()) continue;
      if (child.focusable() && child.sensitive()) controls.push_back(child);
      else collect(child);
    }
  };
  collect(root);
  ASSERT_FALSE(controls.empty());
  ASSERT_TRUE(controls.front().focus());
  std::vector<e2e::Node> order{controls.front()};
  for (size_t i = 0; i < controls.size() + 4; ++i) {
    app.key(XK_Tab);
    e2e::Node now;
    e2e::wait_until(
        [&] {
          now = app.focused();
          return now && now.raw() != order.back().raw();
        },
        2s);
    if (!now || now.raw() == order.front().raw()) break;
    order.push_back(now);
  }
  std::string names;
  for (const e2e::Node& n : order) names += " '" + (n.id().empty() ? n.name() : n.id()) + "'";
  for (size_t i = 1; i < order.size(); ++i) {
    e2e::Box a = order[i - 1].extents(), b = order[i].extents();
    bool sameRow = std::abs(a.y - b.y) < 4;
    EXPECT_TRUE(sameRow ? b.x > a.x : b.y > a.y) << page << ": Tab went back up or left at " << i << ":" << names;
  }
  for (const e2e::Node& c : controls) {
    bool reached = std::any_of(order.begin(), order.end(), [&](const e2e::Node& n) { return n.raw() == c.raw(); });
    EXPECT_TRUE(reached) << page << ": Tab never reaches '" << c.id() << "' " << c.role() << " '" << c.name()
                         << "'; it went:" << names;
  }
}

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
  const quorvel::ThemePtr theme = theme_for(GetParam().dark);
  {
    // The canvas is the theme's page colour for this brightness.
    e2e::Picture shot = j.shot_picture("onboarding");
    const e2e::Box win = window_box(app);
    const uint32_t canvas = shot.at(win.x + 40, win.y + win.height - 40);
    EXPECT_EQ(hex(canvas), hex(rgb(theme->scaffoldBackground))) << "the canvas";
    // The filled button: its fill and its label's colour.
    const e2e::Box b = create.extents();
    EXPECT_LE(distance(shot.at(b.x + 8, b.y + b.height / 2), rgb(theme->components.filled.background)), 2)
        << "the filled button's fill is " << hex(shot.at(b.x + 8, b.y + b.height / 2)) << ", not "
        << hex(rgb(theme->components.filled.background));
    int best = 255;
    for (int y = b.y + 2; y < b.y + b.height - 2; ++y)
      for (int x = b.x + b.width / 4; x < b.x + b.width * 3 / 4; ++x)
        best = std::min(best, distance(shot.at(x, y), rgb(theme->components.filled.foreground)));
    EXPECT_LE(best, 16) << "no pixel of the filled button's label is near "
                        << hex(rgb(theme->components.filled.foreground));
  }

  // 13 (onboarding). Tab goes round every control in reading order.
  expect_tab_order(app, "page.onboarding");
  // 12 (onboarding). At 800x500 it scrolls and nothing is cut.
  ASSERT_TRUE(app.resize(800, 500));
  expect_fits(app, "page.onboarding");
  j.shot("onboarding-800x500");
  ASSERT_TRUE(app.resize(1280, 720));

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
  EXPECT_TRUE(contains(fonts, "Inter-Bold")) << fonts;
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
  // The replaced file is a new private file again, a whole kit.
  EXPECT_TRUE(e2e::wait_until([&] { return contains(run("pdftotext '" + pdf + "' -"), "secret_key: QV1-"); }, 10s));
  ASSERT_EQ(stat(pdf.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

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
  // Cleared at the first 1 s tick from 30 s on; a loaded machine may run that
  // tick and its clipboard read a few seconds late.
  e2e::wait_until([&] { return since_copy() >= 34s; }, 40s, 100ms);
  EXPECT_EQ(e2e::clipboard_text(), "") << "34 s after the copy";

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
        return bool(
            app.find("item.history").find_if([](const e2e::Node& n) { return contains(n.text(), "Version 1"); }));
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

  // 13 (rail). The focus ring shows on a rail entry reached by keyboard.
  ASSERT_TRUE(app.find("home.search").focus());
  ASSERT_TRUE(app.tab_to("shell-rail-item-vaults", 40, true));
  {
    const e2e::Box b = app.find("shell-rail-item-vaults").extents();
    e2e::Picture ring = j.shot_picture("rail-focus-ring");
    ASSERT_TRUE(app.find("home.search").focus());
    e2e::Picture plain = j.shot_picture("rail-no-focus");
    int changed = 0;
    // The ring may sit a few pixels outside the entry's own box.
    for (int y = b.y - 6; y < b.y + b.height + 6; ++y)
      for (int x = b.x - 6; x < b.x + b.width + 6; ++x) changed += distance(ring.at(x, y), plain.at(x, y)) > 20;
    // A ring changes at least one pixel of each edge's length.
    EXPECT_GT(changed, 2 * (b.width + b.height)) << "no focus ring around the rail entry";
  }

  // 12. At 800x500 every page scrolls and nothing is cut.
  ASSERT_TRUE(app.resize(800, 500));
  expect_fits(app, "page.home");
  j.shot("home-800x500");
  list = app.find("home.list");
  ASSERT_TRUE(list.focus());
  app.key(XK_Down);
  app.key(XK_Return);
  expect_fits(app, "page.item");
  j.shot("item-800x500");
  for (const char* entry : {"vaults", "devices", "settings"}) {
    ASSERT_TRUE(app.press(std::string("shell-rail-item-") + entry));
    expect_fits(app, std::string("page.") + entry);
    j.shot(std::string(entry) + "-800x500");
  }
  ASSERT_TRUE(app.minimise());
  ASSERT_TRUE(app.activate());
  expect_fits(app, "page.unlock");
  j.shot("unlock-800x500");
  ASSERT_TRUE(app.resize(1280, 720));

  // 13 (unlock). Tab goes round every control in reading order.
  expect_tab_order(app, "page.unlock");

  // 14. Closing exits with 0; a new start opens at unlock.
  ASSERT_TRUE(app.close());
  EXPECT_EQ(app.wait_exit(20s), 0) << app.read_stderr();
  e2e::AppOptions again = app.options();
  std::vector<double> unlockFrames;
  for (int i = 0; i < 3; ++i) {
    e2e::App next(j, again);
    ASSERT_TRUE(next.ready()) << next.read_stderr();
    ASSERT_TRUE(next.find("page.unlock", 20s));
    unlockFrames.push_back(next.first_map_ms());
    if (i == 0) j.shot("restarted-at-unlock");
    ASSERT_TRUE(next.close());
    EXPECT_EQ(next.wait_exit(20s), 0) << next.read_stderr();
  }
  std::sort(unlockFrames.begin(), unlockFrames.end());
  RecordProperty("first_frame_unlock_median_ms", std::to_string(unlockFrames[1]));
  std::cout << "first frame at unlock (" << GetParam().name << "), median of 3: " << unlockFrames[1] << " ms\n";
}

// The first frame (spawn to the map of the window's frame) of the bare GTK
// window and of zenquil at onboarding, in this same environment. Reported,
// not judged: timings depend on the machine.
TEST(J1FirstFrame, BareWindowAndOnboarding) {
  e2e::Journey j;
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::vector<double> bare, onboarding;
  for (int i = 0; i < 5; ++i) {
    e2e::AppOptions options;
    options.exe = e2e::bare_window_exe();
    options.name = "bare";
    options.title = "bare";
    options.accessible = false;
    e2e::App app(j, options);
    ASSERT_TRUE(app.ready()) << app.read_stderr();
    bare.push_back(app.first_map_ms());
  }
  for (int i = 0; i < 5; ++i) {
    e2e::App app(j);
    ASSERT_TRUE(app.ready()) << app.read_stderr();
    ASSERT_TRUE(app.find("page.onboarding", 20s));
    onboarding.push_back(app.first_map_ms());
    if (i == 0) j.shot("onboarding");
  }
  RecordProperty("first_frame_bare_median_ms", std::to_string(median(bare)));
  RecordProperty("first_frame_onboarding_median_ms", std::to_string(median(onboarding)));
  std::cout << "first frame, median of 5: bare GTK window " << median(bare) << " ms, zenquil at onboarding "
            << median(onboarding) << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(Themes, J1, testing::Values(Theme{"light", false}, Theme{"dark", true}),
                         [](const testing::TestParamInfo<Theme>& info) { return std::string(info.param.name); });

}  // namespace
