#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "ui_kit/theme/css_text.h"
#include "ui_kit/theme/theme.h"
#include "ui_kit/theme/theme_css.h"

namespace quorvel {
namespace {

struct ParseResult {
  int errors = 0;
  std::string first;
};

ParseResult parse(const std::string& sheet) {
  ParseResult r;
  GtkCssProvider* p = gtk_css_provider_new();
  g_signal_connect(p, "parsing-error", G_CALLBACK(+[](GtkCssProvider*, GtkCssSection* s, GError* e, gpointer out) {
                     auto* res = static_cast<ParseResult*>(out);
                     if (res->errors++ == 0)
                       res->first = std::string(e->message) + " at line " +
                                    std::to_string(gtk_css_section_get_start_line(s) + 1);
                   }),
                   &r);
  gtk_css_provider_load_from_data(p, sheet.data(), gssize(sheet.size()), nullptr);
  g_object_unref(p);
  return r;
}

std::string sheetFor(const QuorvelCustomThemeSpec& spec) { return generateStylesheet(*QuorvelTheme::fromSpec(spec)); }

TEST(Stylesheet, BothThemesLoadWithoutParseErrors) {
  for (Brightness b : {Brightness::dark, Brightness::light}) {
    std::string sheet = sheetFor(QuorvelCustomThemeSpec::app().copyWith({.brightness = b}));
    ParseResult r = parse(sheet);
    EXPECT_EQ(r.errors, 0) << r.first;
    for (const char* needle :
         {"button.zq-filled {", ".t-body {", ".t-headline-medium {", ".c-on-error {", ".zq-dialog-card {",
          "switch slider {", "tooltip, tooltip.background {", "font-feature-settings: \"tnum\""})
      EXPECT_NE(sheet.find(needle), std::string::npos) << needle;
  }
}

TEST(Stylesheet, OutlinedButtonCountsItsBorderIntoTheHeight) {
  std::string sheet = sheetFor(QuorvelCustomThemeSpec::app());
  auto rule = [&](const std::string& selector) {
    size_t at = sheet.find("\n" + selector + " {");
    return at == std::string::npos ? std::string() : sheet.substr(at, sheet.find('\n', at + 1) - at);
  };
  EXPECT_NE(rule("button.zq-outlined").find("min-height: 30px;"), std::string::npos) << rule("button.zq-outlined");
  EXPECT_NE(rule("button.zq-outlined").find("padding: 0px 15px;"), std::string::npos);
  EXPECT_NE(rule("button.zq-filled").find("min-height: 32px;"), std::string::npos);
  // Disabled buttons keep their colours; state rules follow the overlay order (disabled last).
  EXPECT_NE(rule("button.zq-filled:disabled").find("background-color: #e2e2e9;"), std::string::npos)
      << rule("button.zq-filled:disabled");
  EXPECT_LT(sheet.find("button.zq-filled:hover {"), sheet.find("button.zq-filled:active {"));
  EXPECT_LT(sheet.find("button.zq-filled:active {"), sheet.find("button.zq-filled:disabled {"));
  // Every styling rule clears gradients and shadows.
  EXPECT_NE(rule("entry").find("background-image: none;"), std::string::npos);
  EXPECT_NE(rule("switch slider").find("box-shadow: none;"), std::string::npos);
}

// A locale whose decimal separator is a comma, generated once into a temporary folder.
class CommaLocale : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() / ("qv-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::string cmd = "localedef -i de_DE -f UTF-8 " + (dir_ / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
    generated_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  void SetUp() override {
    ASSERT_TRUE(generated_) << "localedef failed";
    ::setenv("LOCPATH", dir_.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "setlocale refused the generated locale";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  }
  void TearDown() override {
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
  }
  static inline std::filesystem::path dir_;
  static inline bool generated_ = false;
};

TEST_F(CommaLocale, NumbersIgnoreTheLocale) {
  EXPECT_EQ(css::number(0.5), "0.5");
  EXPECT_EQ(css::px(-0.704), "-0.704px");
  EXPECT_EQ(css::colorText(0x80FF0000), "rgba(255,0,0,0.502)");
  for (Brightness b : {Brightness::dark, Brightness::light}) {
    ParseResult r = parse(sheetFor(QuorvelCustomThemeSpec::app().copyWith({.brightness = b})));
    EXPECT_EQ(r.errors, 0) << r.first;
  }
}

TEST_F(CommaLocale, AnySeedAndContrastGiveAParsableSheet) {
  const Argb seeds[] = {0x00000000, 0xFF000000, 0xFFFFFFFF, 0xFF808080};
  const double contrasts[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 1e300};
  for (Argb seed : seeds)
    for (double contrast : contrasts)
      for (Brightness b : {Brightness::dark, Brightness::light}) {
        ParseResult r = parse(sheetFor({seed, b, SchemeVariant::tonalSpot, contrast}));
        EXPECT_EQ(r.errors, 0) << std::hex << seed << " " << contrast << ": " << r.first;
      }
}

TEST(CssText, NonFiniteNumbersAndShadows) {
  EXPECT_GT(parse("box { line-height: 2px; }").errors, 0);  // the counter sees GTK's complaints
  EXPECT_EQ(css::number(std::numeric_limits<double>::quiet_NaN()), "0");
  EXPECT_EQ(css::number(-0.0), "0");
  EXPECT_EQ(css::number(1e300), "1000000000000000");
  EXPECT_EQ(css::number(-1e300), "-1000000000000000");
  auto nanShadow = BoxShadow::lerpList(QuorvelElevation::dark().level2, QuorvelElevation::light().level2,
                                       std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(parse("box { box-shadow: " + cssShadows(nanShadow) + "; }").errors, 0) << cssShadows(nanShadow);
}

}  // namespace
}  // namespace quorvel
