// J5 on a session bus where nothing answers the Secret Service (run-e2e
// --no-secret-service keeps only the accessibility bus): the unlock page and
// the settings page each show their Secret Service line, and neither offers
// to remember the device. A process of its own, since the core remembers the
// first keyring failure per process.
#include <gtest/gtest.h>

#include "device_support.h"
#include "e2e/driver.h"

namespace {

using namespace std::chrono_literals;

TEST(J5NoSecretService, BothSecretServiceLines) {
  e2e::Journey j;
  e2e::AppOptions options = e2e_device::options_with_vault(j);
  ASSERT_FALSE(options.data_home.empty());
  e2e::App app(j, options);
  ASSERT_TRUE(app.ready()) << app.read_stderr();

  ASSERT_TRUE(app.find("page.unlock", 20s)) << app.read_stderr();
  e2e::Node note = app.find("unlock.keystoreNote");
  ASSERT_TRUE(note);
  EXPECT_EQ(note.text(), "Secret Service is not available, so this device cannot remember the unlock.");
  EXPECT_FALSE(app.try_find("unlock.remembered"));
  j.shot("unlock");

  ASSERT_TRUE(e2e_device::unlock_to_home(app)) << app.read_stderr();
  ASSERT_TRUE(app.press("shell-rail-item-settings"));
  ASSERT_TRUE(app.find("page.settings"));
  e2e::Node line = app.find("settings.keystoreLine");
  ASSERT_TRUE(line);
  EXPECT_EQ(line.text(), "Secret Service is not available, so remember stays off. The password is required.");
  EXPECT_FALSE(app.try_find("settings.remember"));
  j.shot("settings");

  ASSERT_TRUE(app.close());
  EXPECT_EQ(app.wait_exit(20s), 0) << app.read_stderr();
}

}  // namespace
