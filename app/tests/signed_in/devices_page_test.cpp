// The devices page.
#include "support/signed_in_fixture.h"

namespace zenquil {
namespace {

// Checks the rows of three devices and that an error outlasts a reload. The session holds each
// load until release() answers it by index, and the fake API refuses to revoke "bad" alone. The
// error from that must still show after "other" is revoked and the second load is answered.
TEST_F(Screens, DevicesRowsAndAnErrorThatStays) {
  startSignedIn();
  release(session.lists, 0, kItems);
  api.onVaultRevokeDevice = [](const std::string& id) {
    return id == "bad" ? engine::make_failed<engine::Unit>(TestSession::failure("cannot revoke <bad>"))
                       : engine::make_ready(engine::Unit{});
  };
  router->go("/devices");
  ASSERT_TRUE(gui::pump_until([this] { return page() == "devices"; }));
  // One device per case: this device gets no buttons, a pending one gets both, and an active one
  // can only be revoked.
  std::vector<DeviceSummary> devices = {
      {"me", "active", "", true}, {"bad", "pending", "2026-12-01", false}, {"other", "active", "2026-11-02", false}};
  release(session.deviceLoads, 0, devices);
  EXPECT_FALSE(gui::find_widget("devices.row.me.approve"));
  EXPECT_FALSE(gui::find_widget("devices.row.me.revoke"));
  EXPECT_TRUE(gui::find_widget("devices.row.bad.approve"));
  EXPECT_TRUE(gui::find_widget("devices.row.bad.revoke"));
  EXPECT_FALSE(gui::find_widget("devices.row.other.approve"));
  EXPECT_TRUE(gui::find_widget("devices.row.other.revoke"));
  EXPECT_TRUE(gui::find_widget_if([](GtkWidget* w) {
    return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))) == "me (this device)";
  }));
  EXPECT_TRUE(gui::find_widget_if(
      [](GtkWidget* w) { return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))) == "active "; }));
  // A row's second label is the status, a space and the date, so an empty date leaves "active "
  // with its blank.
  EXPECT_EQ(labelsUnder("devices.row.me"), (std::vector<std::string>{"me (this device)", "active "}));
  EXPECT_EQ(labelsUnder("devices.row.bad"), (std::vector<std::string>{"bad", "pending 2026-12-01"}));
  EXPECT_EQ(labelsUnder("devices.row.other"), (std::vector<std::string>{"other", "active 2026-11-02"}));
  shots("devices");
  ASSERT_TRUE(press("devices.row.bad.revoke"));
  ASSERT_TRUE(gui::pump_until([] { return shown("devices.error"); }));
  EXPECT_EQ(text("devices.error"), "cannot revoke <bad>");
  ASSERT_TRUE(press("devices.row.other.revoke"));
  gui::pump();
  release(session.deviceLoads, 1, devices);
  EXPECT_EQ(text("devices.error"), "cannot revoke <bad>");
  shots("devices-error");
}

}  // namespace
}  // namespace zenquil
