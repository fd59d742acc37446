// The unlock page against a fake session, keystore and gate whose answers the
// test releases through the main loop.
#include <gdk/gdkkeysyms.h>

#include "support/screens_fixture.h"

namespace screens_test {
namespace {

// Each edit of the folder asks the keystore again, and keystore[i] answers queries[i], so the test
// decides the order in which answers land. Until the first answer arrives the page behaves as if
// the keystore were unavailable: the note is shown and the remembered button is hidden.
TEST_F(Screens, UnlockShowsTheSecretServiceLineUntilAnAvailableAnswerAndTheLastArrivalWins) {
  start("/unlock");
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0], zenquil::defaultVaultDirectory());
  EXPECT_EQ(text("unlock.folder"), zenquil::defaultVaultDirectory());
  EXPECT_EQ(text("unlock.server"), zenquil::kDefaultServer);
  EXPECT_TRUE(visible("unlock.keystoreNote"));
  EXPECT_EQ(text("unlock.keystoreNote"), zenquil::kKeystoreUnavailableNote);
  EXPECT_FALSE(visible("unlock.remembered"));
  shoot("initial");

  keystore[0].resolve("available");
  settle();
  EXPECT_TRUE(visible("unlock.remembered"));
  EXPECT_FALSE(visible("unlock.keystoreNote"));
  shoot("available");

  // Three keystrokes, three queries, each with the text of its moment.
  type("unlock.folder", "xyz");
  // One query from opening the page plus one per keystroke makes 4. This is an ASSERT because the
  // lines below index up to queries[3] and keystore[3].
  ASSERT_EQ(queries.size(), 4u);
  std::string base = zenquil::defaultVaultDirectory();
  EXPECT_EQ(queries[1], base + "x");
  EXPECT_EQ(queries[3], base + "xyz");
  // Out of order: the answer that arrives last decides, not the newest query.
  keystore[3].resolve("unavailable");
  // Settling between two answers lets the first one take effect, which fixes the arrival order the
  // test is about.
  settle();
  keystore[1].resolve("available");
  settle();
  // The button is back although the folder now ends in "xyz" and this answer was for "x". No
  // answer is dropped for belonging to an older text.
  EXPECT_TRUE(visible("unlock.remembered"));
  // A text that is neither "available" nor "unavailable" hides the button too, so an unfamiliar
  // answer counts as unavailable.
  keystore[2].resolve("no such entry");
  settle();
  EXPECT_FALSE(visible("unlock.remembered"));
  EXPECT_TRUE(visible("unlock.keystoreNote"));
}

TEST_F(Screens, UnlockEnablingEnterAndTheTwoUnlockCalls) {
  start("/unlock");
  // Initial focus is on Password.
  EXPECT_TRUE(gtk_widget_is_focus(w("unlock.password")));
  EXPECT_FALSE(sensitive("unlock.unlock"));
  gui::xt_key(GDK_KEY_Return);  // Enter with an empty password does nothing
  settle();
  // The key event goes to the focused widget, so this proves something only because the focus
  // check above passed.
  EXPECT_TRUE(session.calls.empty());
  gui::type_text("p");
  settle();
  EXPECT_TRUE(sensitive("unlock.unlock"));

  // A code of spaces counts: unlockWithCode, untrimmed texts.
  setText("unlock.password", " pw ");
  setText("unlock.code", "      ");
  ASSERT_TRUE(click("unlock.unlock"));
  ASSERT_EQ(session.calls.size(), 1u);
  EXPECT_EQ(session.calls[0].op, "unlockWithCode");
  // The spaces around the password and the six spaces of the code must arrive unchanged; a trim
  // anywhere between the entry and the session would alter these arguments.
  EXPECT_EQ(session.calls[0].args,
            (std::vector<std::string>{zenquil::kDefaultServer, zenquil::defaultVaultDirectory(), " pw ", "      "}));
  // Busy: Unlock is off, the two ways out are not.
  EXPECT_FALSE(sensitive("unlock.unlock"));
  EXPECT_TRUE(sensitive("unlock.create"));
  EXPECT_TRUE(sensitive("unlock.lost"));
  shoot("busy");
  // The call stays pending until the test ends it here, which is what made the busy checks above
  // possible. A failure keeps both typed texts, so the user can try again without retyping.
  session.fail("usage error");
  settle();
  EXPECT_TRUE(visible("unlock.error"));
  EXPECT_EQ(text("unlock.error"), "usage error");
  // The accessible name has to follow the message, or a screen reader would not get the text that
  // is on screen.
  EXPECT_EQ(accessibleName("unlock.error"), "usage error");
  EXPECT_EQ(text("unlock.password"), " pw ");
  EXPECT_EQ(text("unlock.code"), "      ");
  EXPECT_TRUE(sensitive("unlock.unlock"));
  shoot("failed");

  // Enter in Password acts as the button; the error clears when it starts.
  setText("unlock.code", "");
  // The click above may have moved the focus, and a key press reaches only the focused widget. The
  // pump lets the focus change happen before the key is sent.
  gtk_widget_grab_focus(w("unlock.password"));
  gui::pump();
  gui::xt_key(GDK_KEY_Return);
  settle();
  ASSERT_EQ(session.calls.size(), 2u);
  EXPECT_EQ(session.calls[1].op, "unlock");
  // Server, folder and password: with an empty code the plain call is chosen and no fourth
  // argument is passed.
  EXPECT_EQ(session.calls[1].args.size(), 3u);
  EXPECT_FALSE(visible("unlock.error"));
  // Enter while busy starts nothing more.
  gui::xt_key(GDK_KEY_Return);
  settle();
  EXPECT_EQ(session.calls.size(), 2u);
  setText("unlock.code", "123456");
  // The code is cleared last; the page leaves for "/home" after that.
  std::vector<std::string> seen;
  // The code was filled in during the call so that clearing it is a real change; an entry that is
  // already empty would emit no signal. The handler records the fields at that moment, when the
  // password must already be empty and the server still in place. It is connected after the test's
  // own edit, so it sees only the page's clearing.
  onChange("unlock.code", [&] { seen = {text("unlock.password"), text("unlock.code"), text("unlock.server")}; });
  session.succeed();
  ASSERT_TRUE(gui::pump_until([&] { return !seen.empty(); }));
  EXPECT_EQ(seen, (std::vector<std::string>{"", "", zenquil::kDefaultServer}));
  ASSERT_TRUE(gui::pump_until([&] { return router->location() == "/home"; }));
}

TEST_F(Screens, UnlockWithThisDeviceGoesThroughTheGate) {
  start("/unlock");
  // The remembered button is hidden until the keystore says "available", so the click below needs
  // this answer first.
  keystore[0].resolve("available");
  settle();
  // The real gate declines: no core call, never busy.
  setText("unlock.password", "pw");
  ASSERT_TRUE(click("unlock.remembered"));
  settle();
  EXPECT_EQ(text("unlock.error"), "Biometric unlock was declined");
  EXPECT_TRUE(session.calls.empty());
  EXPECT_TRUE(sensitive("unlock.unlock"));
  EXPECT_TRUE(sensitive("unlock.remembered"));
  shoot("declined");

  // A gate that confirms: unlockRemembered with the two texts, busy meanwhile.
  gate = &fakeGate;
  // The page is already open and is not restarted: its next click has to reach the gate provided
  // here.
  scope.provide<zenquil::BiometricGate*>(zenquil::biometricGateProvider, gate);
  setText("unlock.server", "http://127.0.0.1:9");
  ASSERT_TRUE(click("unlock.remembered"));
  settle();
  EXPECT_EQ(fakeGate.asked, 1);
  // A count of 1 also confirms that the declined attempt left no call behind. The arguments carry
  // no password, although one is typed in the field.
  ASSERT_EQ(session.calls.size(), 1u);
  EXPECT_EQ(session.calls[0].op, "unlockRemembered");
  EXPECT_EQ(session.calls[0].args, (std::vector<std::string>{"http://127.0.0.1:9", zenquil::defaultVaultDirectory()}));
  EXPECT_FALSE(visible("unlock.error"));
  EXPECT_FALSE(sensitive("unlock.remembered"));
  EXPECT_FALSE(sensitive("unlock.unlock"));
  session.fail("vault is locked");
  settle();
  EXPECT_EQ(text("unlock.error"), "vault is locked");
  EXPECT_TRUE(sensitive("unlock.remembered"));
  EXPECT_EQ(text("unlock.password"), "pw");
}

TEST_F(Screens, UnlockAccessibilityAndTabOrder) {
  start("/unlock");
  const std::pair<const char*, const char*> fields[] = {{"unlock.server", "Server"},
                                                        {"unlock.folder", "Vault folder"},
                                                        {"unlock.password", "Password"},
                                                        {"unlock.code", "Authenticator code"}};
  for (auto [id, caption] : fields) {
    SCOPED_TRACE(id);
    AtkObject* acc = gtk_widget_get_accessible(w(id));
    EXPECT_EQ(accessibleName(id), caption);
    // This call hands over a reference, released at the end of the loop body. The relation and its
    // target array belong to the set and must not be freed here or used after that.
    AtkRelationSet* set = atk_object_ref_relation_set(acc);
    AtkRelation* rel = atk_relation_set_get_relation_by_type(set, ATK_RELATION_LABELLED_BY);
    ASSERT_NE(rel, nullptr);
    GPtrArray* targets = atk_relation_get_target(rel);
    ASSERT_EQ(targets->len, 1u);
    AtkObject* label = ATK_OBJECT(g_ptr_array_index(targets, 0));
    // The label is found through the accessibility relation, not by its position, so a caption
    // that merely sits beside its field would not pass.
    EXPECT_STREQ(atk_object_get_name(label), caption);
    g_object_unref(set);
  }
  EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(w("unlock.password"))), ATK_ROLE_PASSWORD_TEXT);
  EXPECT_EQ(gtk_entry_get_invisible_char(entry("unlock.password")), 0x2022u);
  EXPECT_EQ(gtk_entry_get_input_purpose(entry("unlock.password")), GTK_INPUT_PURPOSE_PASSWORD);
  EXPECT_FALSE(gtk_entry_get_visibility(entry("unlock.password")));
  for (auto [id, label] : {std::pair{"unlock.unlock", "Unlock"}, std::pair{"unlock.create", "Create a vault"},
                           std::pair{"unlock.lost", "I lost my password"}}) {
    EXPECT_EQ(accessibleName(id), label);
  }
  // Tab from Password goes down the column.
  setText("unlock.password", "pw");
  gtk_widget_grab_focus(w("unlock.server"));
  gui::pump();
  // The last stop is reachable only because a password was set above: GTK passes over insensitive
  // widgets when Tab moves the focus, and Unlock is off while the password is empty.
  const char* order[] = {"unlock.folder", "unlock.password", "unlock.code", "unlock.unlock"};
  for (const char* id : order) {
    gui::xt_key(GDK_KEY_Tab);
    settle();
    EXPECT_TRUE(gtk_widget_is_focus(w(id))) << id;
  }
}

TEST_F(Screens, UnlockLeadsToOnboardingAndRecoveryAndFitsALowWindow) {
  start("/unlock");
  ASSERT_TRUE(click("unlock.lost"));
  ASSERT_TRUE(gui::pump_until([&] { return router->location() == "/recovery"; }));
  ASSERT_TRUE(click("recovery.back"));
  ASSERT_TRUE(gui::pump_until([&] { return router->location() == "/unlock"; }));
  // The location alone does not prove that the page is on screen. The sizes read below need a
  // mapped widget, so wait for that as well.
  ASSERT_TRUE(gui::pump_until([] {
    GtkWidget* p = gui::find_widget("page.unlock");
    return p && gtk_widget_get_mapped(p);
  }));
  // A low, narrow window: the column scrolls and stays within the window.
  window.resize(360, 320);
  gui::pump_for(200ms);
  GtkWidget* page = w("page.unlock");
  // The window is 320 high and the bound leaves 10 pixels of slack. A column that did not scroll
  // would push the page to its full natural height.
  EXPECT_LE(gtk_widget_get_allocated_height(page), 330);
  EXPECT_LE(gtk_widget_get_allocated_width(w("unlock.password")), 360);
  shoot("low-window");
  window.resize(1000, 760);
  gui::pump_for(200ms);
  // In a window 1000 wide the field still stops at 420, so the column has a maximum width and does
  // not stretch with the window.
  EXPECT_LE(gtk_widget_get_allocated_width(w("unlock.password")), 420);
  shoot("wide-window");
  ASSERT_TRUE(click("unlock.create"));
  ASSERT_TRUE(gui::pump_until([&] { return router->location() == "/onboarding"; }));
}

}  // namespace
}  // namespace screens_test
