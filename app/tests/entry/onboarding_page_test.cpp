// The onboarding page against a fake session and a fake kit saver.
#include <gdk/gdkkeysyms.h>

#include "support/screens_fixture.h"

namespace screens_test {
namespace {

// Plays the user on the onboarding page through both create forms and the kit step that follows.
// The fake session records each operation with its arguments and answers only when the test tells
// it to, so the state while a call is pending can be checked as well. Kit saves work the same way
// through the lists of pending saves and their PDF bytes. The steps build on each other: create,
// save the kit, confirm the key, and only then home.
constexpr const char* kKit = "account_id: 0f1e2d3c\nsecret_key: QV1-ABCD-EFGH-IJKL\nserver: local\nemail: local\n";

TEST_F(Screens, OnboardingLocalFormEnablingTable) {
  start("/onboarding");
  EXPECT_EQ(text("onboarding.title"), "Create a vault on this computer");
  EXPECT_TRUE(gtk_widget_is_focus(w("onboarding.password")));  // the first empty field
  EXPECT_EQ(accessibleName("onboarding.password"), "Master password");
  EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(w("onboarding.confirm"))), ATK_ROLE_PASSWORD_TEXT);
  // The minimum is 8 UTF-16 units, not characters: four emoji are 4 * 2 = 8 and pass, seven
  // letters and one emoji are 7 + 2 = 9, and seven digits fail. The mismatch note needs text in
  // both fields, so a confirmation not yet typed disables the button without showing the note.
  struct Row {
    const char *password, *confirm;
    bool enabled, mismatch;
  } rows[] = {
      {"1234567", "1234567", false, false},
      {"12345678", "12345678", true, false},
      {"\U0001F600\U0001F600\U0001F600\U0001F600", "\U0001F600\U0001F600\U0001F600\U0001F600", true, false},
      {"abcdefg\U0001F600", "abcdefg\U0001F600", true, false},
      {"12345678", "12345679", false, true},
      {"12345678", "", false, false},
      {"", "12345678", false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.password) + " / " + r.confirm);
    setText("onboarding.password", r.password);
    setText("onboarding.confirm", r.confirm);
    EXPECT_EQ(sensitive("onboarding.createLocal"), r.enabled);
    EXPECT_EQ(visible("onboarding.mismatch"), r.mismatch);
  }
  setText("onboarding.password", "12345678");
  setText("onboarding.confirm", "1234567");
  shoot("local-mismatch");
}

TEST_F(Screens, OnboardingServerFormKeepsThePasswordAndPassesTheFolderAsTyped) {
  start("/onboarding");
  setText("onboarding.password", "secret pw");
  setText("onboarding.confirm", "secret pw");
  ASSERT_TRUE(click("onboarding.toServer"));
  EXPECT_EQ(text("onboarding.password"), "secret pw");
  EXPECT_EQ(accessibleName("onboarding.password"), "Password");
  EXPECT_FALSE(visible("onboarding.confirm"));
  EXPECT_EQ(text("onboarding.server"), zenquil::kDefaultServer);
  EXPECT_EQ(text("onboarding.folder"), "");
  EXPECT_FALSE(sensitive("onboarding.create"));
  // An "@" anywhere is enough for the form, even on its own. "nobody" below has none and disables
  // the button again.
  for (const char* email : {"@", "a@", "@b", "a@b.c"}) {
    setText("onboarding.email", email);
    EXPECT_TRUE(sensitive("onboarding.create")) << email;
  }
  setText("onboarding.email", "nobody");
  EXPECT_FALSE(sensitive("onboarding.create"));
  setText("onboarding.email", "me@example.org");
  shoot("server-form");

  // Enter in Password, the form's last field, runs "Create vault".
  gtk_widget_grab_focus(w("onboarding.password"));
  // Lets the focus change take effect before the key is sent, since the key goes to whichever
  // widget has the focus.
  gui::pump();
  gui::xt_key(GDK_KEY_Return);
  settle();
  ASSERT_EQ(session.calls.size(), 1u);
  EXPECT_EQ(session.calls[0].op, "createAccount");
  // The empty second argument is the folder field passed on as it stands; the page does not
  // substitute a default directory for it.
  EXPECT_EQ(session.calls[0].args,
            (std::vector<std::string>{zenquil::kDefaultServer, "", "me@example.org", "secret pw"}));
  // The button is off while the call is unanswered, which keeps a second click from starting
  // another create.
  EXPECT_FALSE(sensitive("onboarding.create"));
  session.fail("offline");
  settle();
  EXPECT_EQ(text("onboarding.error"), "offline");
  // A failed create keeps what was typed, so the user can retry without entering it again.
  EXPECT_EQ(text("onboarding.password"), "secret pw");
  EXPECT_EQ(text("onboarding.email"), "me@example.org");
  shoot("server-failed");

  // Back to the local form: the password and its confirmation are still there.
  ASSERT_TRUE(click("onboarding.toLocal"));
  EXPECT_EQ(text("onboarding.password"), "secret pw");
  EXPECT_EQ(text("onboarding.confirm"), "secret pw");
  EXPECT_TRUE(sensitive("onboarding.createLocal"));
}

TEST_F(Screens, OnboardingLocalCreateAndTheSaveCycle) {
  start("/onboarding");
  // The local create must ignore this text: the recorded call below carries the default vault
  // directory.
  setText("onboarding.folder", "typed-but-unused");
  setText("onboarding.password", "correct horse");
  setText("onboarding.confirm", "correct horse");
  gtk_widget_grab_focus(w("onboarding.confirm"));
  gui::pump();
  gui::xt_key(GDK_KEY_Return);
  settle();
  ASSERT_EQ(session.calls.size(), 1u);
  EXPECT_EQ(session.calls[0].op, "createLocal");
  EXPECT_EQ(session.calls[0].args, (std::vector<std::string>{zenquil::defaultVaultDirectory(), "correct horse"}));
  session.fail("permission denied");
  settle();
  EXPECT_EQ(text("onboarding.error"), "permission denied");
  EXPECT_EQ(text("onboarding.confirm"), "correct horse");

  ASSERT_TRUE(click("onboarding.createLocal"));
  EXPECT_FALSE(visible("onboarding.error"));  // cleared when the create starts
  // The last argument decides the kit step: true leads to the "stored" button here, while the
  // retype test passes false and gets the entry field.
  session.succeed(std::string(kKit), false, true);
  ASSERT_TRUE(gui::pump_until([&] { return text("onboarding.title") == "Emergency Kit"; }));
  // Once the vault exists, both password fields are emptied, in contrast to the failed attempt
  // above.
  EXPECT_EQ(text("onboarding.password"), "");
  EXPECT_EQ(text("onboarding.confirm"), "");
  EXPECT_EQ(text("onboarding.kit"), kKit);
  // The kit label takes no keyboard focus and reports no selection, so it is for reading only.
  EXPECT_FALSE(gtk_widget_get_can_focus(w("onboarding.kit")));
  int start = -1, end = -1;
  EXPECT_FALSE(gtk_label_get_selection_bounds(GTK_LABEL(w("onboarding.kit")), &start, &end));
  // Confirming stays locked until a save has succeeded, so the user cannot leave the step without
  // a stored kit.
  EXPECT_FALSE(sensitive("onboarding.stored"));
  shoot("save-kit");

  // true enables "I've stored it"; a later cancel disables it again.
  ASSERT_TRUE(click("onboarding.saveKit"));
  // The PDF reaches the saver some time after the click, so the test waits for the request before
  // it looks at the bytes.
  ASSERT_TRUE(gui::pump_until([&] { return !saves.empty(); }, 10s));
  ASSERT_GT(saved[0].size(), 4u);
  EXPECT_EQ(std::string(saved[0].begin(), saved[0].begin() + 4), "%PDF");
  saves[0].resolve(true);
  settle();
  EXPECT_TRUE(sensitive("onboarding.stored"));
  shoot("kit-saved");
  ASSERT_TRUE(click("onboarding.saveKit"));
  ASSERT_TRUE(gui::pump_until([&] { return saves.size() == 2; }, 10s));
  saves[1].resolve(false);
  settle();
  EXPECT_FALSE(sensitive("onboarding.stored"));
  // A failing save shows its text and leaves "kit saved" as it was.
  ASSERT_TRUE(click("onboarding.saveKit"));
  ASSERT_TRUE(gui::pump_until([&] { return saves.size() == 3; }, 10s));
  saves[2].reject("the chosen path is a directory");
  settle();
  EXPECT_EQ(text("onboarding.error"), "the chosen path is a directory");
  // Still off because the cancel before this save had switched it off; the failure itself changes
  // nothing.
  EXPECT_FALSE(sensitive("onboarding.stored"));
  ASSERT_TRUE(click("onboarding.saveKit"));
  EXPECT_FALSE(visible("onboarding.error"));
  ASSERT_TRUE(gui::pump_until([&] { return saves.size() == 4; }, 10s));
  saves[3].resolve(true);
  settle();

  // "I've stored it" sends the kit's key; false has its own text.
  ASSERT_TRUE(click("onboarding.stored"));
  ASSERT_EQ(session.calls.back().op, "confirmSecretKey");
  // The page takes the key out of the kit text, from its "secret_key:" line without the
  // surrounding space, and sends that instead of the whole kit.
  EXPECT_EQ(session.calls.back().args[0], "QV1-ABCD-EFGH-IJKL");
  session.answerConfirm(false);
  settle();
  EXPECT_EQ(text("onboarding.error"), "Could not confirm the Emergency Kit");
  shoot("not-confirmed");
  // The kit stays and may be confirmed again; true leads home.
  EXPECT_EQ(router->location(), "/onboarding");
  EXPECT_EQ(text("onboarding.kit"), kKit);
  ASSERT_TRUE(sensitive("onboarding.stored"));
  ASSERT_TRUE(click("onboarding.stored"));
  ASSERT_EQ(session.calls.back().op, "confirmSecretKey");
  session.answerConfirm(true);
  ASSERT_TRUE(gui::pump_until([&] { return router->location() == "/home"; }));
}

TEST_F(Screens, OnboardingKitWithoutAKey) {
  // Set before the page starts, so it opens at the kit step directly, without a create.
  session.setPendingKit("account_id: 1\nsecret_key:   \n", true);
  start("/onboarding");
  EXPECT_EQ(text("onboarding.title"), "Emergency Kit");
  ASSERT_TRUE(click("onboarding.saveKit"));
  ASSERT_TRUE(gui::pump_until([&] { return !saves.empty(); }, 10s));
  saves[0].resolve(true);
  settle();
  ASSERT_TRUE(click("onboarding.stored"));
  EXPECT_EQ(text("onboarding.error"), "Emergency Kit is incomplete");
  // The missing key is noticed by the page itself: the error appears and the session is not asked
  // to confirm anything.
  for (const auto& c : session.calls) EXPECT_NE(c.op, "confirmSecretKey");
}

TEST_F(Screens, OnboardingRetypeFormSendsTheTextUntrimmed) {
  start("/onboarding");
  ASSERT_TRUE(click("onboarding.toServer"));
  setText("onboarding.email", "me@example.org");
  setText("onboarding.password", "pw");
  ASSERT_TRUE(click("onboarding.create"));
  // With false as the last argument, the user has to retype the key, and the "stored" button is
  // hidden.
  session.succeed(std::string(kKit), false, false);
  ASSERT_TRUE(gui::pump_until([&] { return text("onboarding.title") == "Emergency Kit"; }));
  EXPECT_EQ(text("onboarding.password"), "");
  EXPECT_TRUE(visible("onboarding.retype"));
  EXPECT_FALSE(visible("onboarding.stored"));
  EXPECT_FALSE(sensitive("onboarding.continue"));
  EXPECT_EQ(accessibleName("onboarding.retype"), "Retype the Secret Key");
  type("onboarding.retype", " QV1-X ");
  EXPECT_TRUE(sensitive("onboarding.continue"));
  shoot("retype");
  gui::xt_key(GDK_KEY_Return);
  settle();
  ASSERT_EQ(session.calls.back().op, "confirmSecretKey");
  // The spaces on both sides arrive unchanged: the page does not trim, and judging the key is left
  // to the session.
  EXPECT_EQ(session.calls.back().args[0], " QV1-X ");
  session.answerConfirm(false);
  settle();
  // A different text from the one after a refused "stored" click, because here the user's own
  // typing can be the cause.
  EXPECT_EQ(text("onboarding.error"), "Secret Key does not match");
  shoot("retype-mismatch");
  // The typed text stays for a correction; a confirmed key leads home.
  EXPECT_EQ(router->location(), "/onboarding");
  EXPECT_EQ(text("onboarding.retype"), " QV1-X ");
  setText("onboarding.retype", "QV1-ABCD-EFGH-IJKL");
  ASSERT_TRUE(click("onboarding.continue"));
  ASSERT_EQ(session.calls.back().args[0], "QV1-ABCD-EFGH-IJKL");
  session.answerConfirm(true);
  ASSERT_TRUE(gui::pump_until([&] { return router->location() == "/home"; }));
}

}  // namespace
}  // namespace screens_test
