// J5, the remembered device, with gnome-keyring answering the Secret Service:
// "Remember unlock" stores a 44-character key that another program finds, and
// after a lock "Unlock with this device" asks the biometric gate, which nothing
// answers here, so it is declined without a busy state and without an unlock.
#include <gtest/gtest.h>

#include "device_support.h"
#include "e2e/driver.h"

namespace {

using namespace std::chrono_literals;

TEST(J5, RememberedDevice) {
  e2e::Journey j;
  e2e::AppOptions options = e2e_device::options_with_vault(j);
  ASSERT_FALSE(options.data_home.empty());
  const std::string folder = e2e_device::vault_folder(options.data_home).string();
  e2e::App app(j, options);
  ASSERT_TRUE(app.ready()) << app.read_stderr();

  // A vault on disk opens at unlock, the folder prefilled; with a keyring and
  // no entry yet the device may be remembered.
  ASSERT_TRUE(app.find("page.unlock", 20s)) << app.read_stderr();
  EXPECT_EQ(app.text("unlock.folder"), folder);
  EXPECT_TRUE(app.find("unlock.remembered"));
  EXPECT_FALSE(app.try_find("unlock.keystoreNote"));
  j.shot("unlock");

  ASSERT_TRUE(e2e_device::unlock_to_home(app)) << app.read_stderr();
  j.shot("home");

  // Settings: "Remember unlock" and its line; the keyring holds the key.
  ASSERT_TRUE(app.press("shell-rail-item-settings"));
  ASSERT_TRUE(app.find("page.settings"));
  EXPECT_FALSE(app.try_find("settings.keystoreLine"));
  ASSERT_TRUE(app.press("settings.remember"));
  // The info line closes the page's column: scroll to it, as a person would.
  e2e::Node info = e2e_device::scroll_to(app, "page.settings", "settings.info");
  ASSERT_TRUE(info);
  EXPECT_TRUE(e2e::wait_until([&] { return info.text() == "This device can unlock until reboot or 14 days"; }, 10s))
      << info.text();
  EXPECT_FALSE(app.try_find("settings.error"));
  j.shot("remembered");
  auto stored = e2e_device::keyring_lookup(folder);
  ASSERT_TRUE(stored) << "secret-tool found no entry for " << folder;
  EXPECT_EQ(stored->size(), 44u);

  // A lock (the window minimised), then the unlock page offers the device.
  ASSERT_TRUE(app.minimise());
  ASSERT_TRUE(app.activate());
  ASSERT_TRUE(app.find("page.unlock", 10s));
  EXPECT_FALSE(app.try_find("page.settings"));
  e2e::Node remembered = app.find("unlock.remembered");
  ASSERT_TRUE(remembered);
  EXPECT_EQ(remembered.text(), "Unlock with this device");
  j.shot("locked");

  // Nothing answers the local-authentication channel: declined, no busy state
  // (the button stays usable), and the vault stays locked.
  ASSERT_TRUE(remembered.press());
  e2e::Node error = app.find("unlock.error");
  ASSERT_TRUE(error);
  EXPECT_TRUE(e2e::wait_until([&] { return error.text() == "Biometric unlock was declined"; }, 10s)) << error.text();
  EXPECT_TRUE(remembered.sensitive());
  EXPECT_FALSE(app.try_find("page.home", 1500ms)) << "the declined gate unlocked the vault";
  EXPECT_TRUE(app.find("page.unlock"));
  EXPECT_TRUE(remembered.sensitive());
  j.shot("declined");

  // The password still opens it.
  ASSERT_TRUE(e2e_device::unlock_to_home(app)) << app.read_stderr();
  j.shot("home-again");

  ASSERT_TRUE(app.close());
  EXPECT_EQ(app.wait_exit(20s), 0) << app.read_stderr();
}

}  // namespace
