// The password generator.
#include "support/signed_in_fixture.h"

namespace zenquil {
namespace {

// Takes the generator from its slider through a generated and copied password to a failure. The
// fake API records the length asked for and answers with that many x's, so the copied text proves
// which length was used.
TEST_F(Screens, GeneratorLengthsCopyAndClose) {
  startSignedIn();
  release(session.lists, 0, kItems);
  std::vector<int> lengths;
  api.onVaultGeneratePassword = [&](uint16_t n) {
    lengths.push_back(n);
    return engine::make_ready(SecretText(std::string(n, 'x')));
  };
  ASSERT_TRUE(press("home.generator"));
  ASSERT_TRUE(gui::pump_until([] { return shown("gen.generate"); }));
  EXPECT_EQ(text("gen.length"), "Length 20");
  EXPECT_FALSE(widget("gen.copy").get_sensitive());
  EXPECT_FALSE(shown("gen.password"));
  shots("generator-open");
  auto& slider = widget<Gtk::Scale>("gen.slider");
  // The range is 12 to 128: 0 is raised to 12, 500 is cut to 128, and 40.6 is rounded to 41.
  slider.set_value(0);
  EXPECT_EQ(text("gen.length"), "Length 12");
  slider.set_value(500);
  EXPECT_EQ(text("gen.length"), "Length 128");
  slider.set_value(40.6);
  EXPECT_EQ(text("gen.length"), "Length 41");
  slider.grab_focus();
  // One step down with the key: 41 becomes 40.
  gui::xt_key(GDK_KEY_Left);
  gui::pump();
  EXPECT_EQ(text("gen.length"), "Length 40");
  ASSERT_TRUE(press("gen.generate"));
  ASSERT_TRUE(gui::pump_until([] { return shown("gen.password"); }));
  // A single entry: moving the slider asks for no password.
  EXPECT_EQ(lengths, std::vector<int>{40});
  EXPECT_TRUE(widget("gen.copy").get_sensitive());
  shots("generator-password");
  ASSERT_TRUE(press("gen.copy"));
  // Copying also takes the password off the dialog and disables the copy button.
  ASSERT_TRUE(gui::pump_until([] { return !shown("gen.password"); }));
  EXPECT_EQ(copied, std::vector<std::string>{std::string(40, 'x')});
  EXPECT_FALSE(widget("gen.copy").get_sensitive());
  api.onVaultGeneratePassword = [](uint16_t) {
    return engine::make_failed<SecretText>(TestSession::failure("no entropy"));
  };
  ASSERT_TRUE(press("gen.generate"));
  ASSERT_TRUE(gui::pump_until([] { return shown("gen.error"); }));
  EXPECT_EQ(text("gen.error"), "no entropy");
  shots("generator-error");
  ASSERT_TRUE(press("gen.close"));
  ASSERT_TRUE(gui::pump_until([this] { return !layer.isOpen(); }));
}

}  // namespace
}  // namespace zenquil
