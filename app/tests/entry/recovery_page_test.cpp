// The recovery page against a fake session.
#include <gdk/gdkkeysyms.h>

#include "support/screens_fixture.h"

namespace screens_test {
namespace {

// Fills in the recovery page, then releases the fake session's answers by hand and checks what the
// page sent, shows and clears. A join stays pending until succeed() or fail(), so the busy state
// can be inspected in between. This helper reads the kit's text view, for which the fixture's
// text() would return an empty string; GTK returns a newly allocated copy, so it is freed after
// being copied into the result.
std::string kitText() {
  GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(gui::find_widget("recovery.kit")));
  GtkTextIter s, e;
  gtk_text_buffer_get_bounds(b, &s, &e);
  char* t = gtk_text_buffer_get_text(b, &s, &e, TRUE);
  std::string out(t);
  g_free(t);
  return out;
}

TEST_F(Screens, RecoveryCodeTableAndAByteForByteKit) {
  start("/recovery");
  EXPECT_TRUE(gtk_widget_is_focus(w("recovery.email")));
  EXPECT_EQ(accessibleName("recovery.kit"), "Emergency Kit");
  setText("recovery.email", "x@y");
  setText("recovery.password", "pw");
  // The kit arrives by a paste from the clipboard, CR and CRLF included.
  const std::string kit = "account_id: a1\r\nsecret_key: QV1-K\r\nserver: s\rlast  \n";
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(cb, kit.data(), static_cast<int>(kit.size()));
  gtk_widget_grab_focus(w("recovery.kit"));
  g_signal_emit_by_name(w("recovery.kit"), "paste-clipboard");
  // The result is not checked here, because the comparison that follows also prints the text that
  // differs.
  gui::pump_until([&] { return kitText() == kit; });
  ASSERT_EQ(kitText(), kit);
  // The length must be six in UTF-16 units, whatever the characters are: letters and spaces pass,
  // and so do three emoji, which are 3 code points and 12 UTF-8 bytes but 3 x 2 = 6 units.
  struct Row {
    const char* code;
    bool enabled;
  } rows[] = {{"12345", false}, {"123456", true}, {"1234567", false},
              {"abcdef", true}, {"      ", true}, {"\U0001F600\U0001F600\U0001F600", true}};
  for (const Row& r : rows) {
    setText("recovery.code", r.code);
    EXPECT_EQ(sensitive("recovery.join"), r.enabled) << r.code;
  }
  // The code left by the last row is still valid, so only the email without an "@" can disable the
  // button.
  setText("recovery.email", "xy");
  EXPECT_FALSE(sensitive("recovery.join"));
  setText("recovery.email", "x@y");
  setText("recovery.code", "123456");
  shoot("filled");

  // Enter in the Vault folder field joins; the folder may be empty.
  gtk_widget_grab_focus(w("recovery.folder"));
  gui::pump();
  gui::xt_key(GDK_KEY_Return);
  settle();
  ASSERT_EQ(session.calls.size(), 1u);
  EXPECT_EQ(session.calls[0].op, "joinWithKit");
  // The order is server, folder, email, password, kit, code. The empty folder is passed on as it
  // is, and the kit keeps its CR characters.
  EXPECT_EQ(session.calls[0].args, (std::vector<std::string>{zenquil::kDefaultServer, "", "x@y", "pw", kit, "123456"}));
  EXPECT_FALSE(sensitive("recovery.join"));
  EXPECT_TRUE(sensitive("recovery.back"));
  // The rejection is only queued here; settle() runs the loop so that the page receives it.
  session.fail("usage error");
  settle();
  EXPECT_EQ(text("recovery.error"), "usage error");
  EXPECT_EQ(kitText(), kit);
  EXPECT_EQ(text("recovery.code"), "123456");
  shoot("failed");
  // The error stays through edits and goes when the next join starts.
  setText("recovery.folder", "/tmp/x");
  EXPECT_EQ(text("recovery.error"), "usage error");
  gtk_widget_grab_focus(w("recovery.code"));
  gui::pump();
  // Enter in the code field starts a join as well, as it did in the folder field.
  gui::xt_key(GDK_KEY_Return);
  settle();
  ASSERT_EQ(session.calls.size(), 2u);
  EXPECT_FALSE(visible("recovery.error"));
  session.succeed();
  ASSERT_TRUE(gui::pump_until([&] { return router->location() == "/home"; }));
}

TEST_F(Screens, RecoverySuccessClearsTheSecretsBeforeLeaving) {
  start("/recovery");
  setText("recovery.email", "x@y");
  setText("recovery.password", "pw");
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w("recovery.kit"))), "kit", -1);
  setText("recovery.code", "000000");
  setText("recovery.folder", "/tmp/f");
  ASSERT_TRUE(click("recovery.join"));
  // The code is cleared last: read every field at that moment, while the page
  // is still the router's.
  std::vector<std::string> seen;
  // Connected after the code was filled in and the join pressed, so the first change it sees is
  // the page's own clearing.
  onChange("recovery.code", [&] {
    seen = {text("recovery.email"), text("recovery.password"), kitText(),
            text("recovery.code"),  text("recovery.folder"),   router->location()};
  });
  session.succeed();
  ASSERT_TRUE(gui::pump_until([&] { return !seen.empty(); }));
  // Password, kit and code are already empty while the route is still "/recovery"; the email and
  // the folder stay as typed.
  EXPECT_EQ(seen, (std::vector<std::string>{"x@y", "", "", "", "/tmp/f", "/recovery"}));
  ASSERT_TRUE(gui::pump_until([&] { return router->location() == "/home"; }));
}

}  // namespace
}  // namespace screens_test
