// The question before a create or a join writes over a vault, on the three
// buttons that lead there, against a fake session.
#include <gdk/gdkkeysyms.h>

#include <fstream>

#include "support/screens_fixture.h"

namespace screens_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kText =
    "This folder already holds a vault. Creating a new one deletes it and every item in it. This cannot be undone.";

class Replace : public Screens {
 protected:
  bool asking() {
    return gui::pump_until([&] {
      GtkWidget* cancel = gui::find_widget("replace.cancel");
      return layer.isOpen() && cancel && gtk_widget_get_mapped(cancel) && gtk_widget_get_allocated_height(cancel) > 1;
    });
  }
  bool closed() {
    return gui::pump_until([&] { return !layer.isOpen(); });
  }
  size_t calls(const std::string& op) const {
    size_t n = 0;
    for (const auto& c : session.calls) n += c.op == op;
    return n;
  }
};

struct Trigger {
  const char* name;
  const char* route;
  const char* button;
  const char* op;
  // Fills the form so that the button is enabled, with the vault folder given.
  std::function<void(const std::string& folder)> fill;
  size_t folderArg;  // where the call carries the folder
};

TEST_F(Replace, AFolderWithAVaultAsksFirstAndOnlyReplaceGoesOn) {
  const Trigger triggers[] = {
      {"local create", "/onboarding", "onboarding.createLocal", "createLocal",
       [](const std::string&) {
         setText("onboarding.password", "correct horse");
         setText("onboarding.confirm", "correct horse");
       },
       0},
      {"account create", "/onboarding", "onboarding.create", "createAccount",
       [](const std::string& folder) {
         ASSERT_TRUE(click("onboarding.toServer"));
         setText("onboarding.folder", folder);
         setText("onboarding.email", "me@example.org");
         setText("onboarding.password", "pw");
       },
       1},
      {"join", "/recovery", "recovery.join", "joinWithKit",
       [](const std::string& folder) {
         setText("recovery.email", "x@y");
         setText("recovery.password", "pw");
         gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w("recovery.kit"))), "kit", -1);
         setText("recovery.code", "000000");
         setText("recovery.folder", folder);
       },
       1},
  };
  // The local vault always lives in the default folder; the other two use
  // the typed one, which gets the same files.
  const fs::path folder = zenquil::defaultVaultDirectory();
  fs::create_directories(folder);
  { std::ofstream(folder / "notes.txt") << "mine"; }

  bool first = true;
  for (const Trigger& t : triggers) {
    SCOPED_TRACE(t.name);
    fs::remove(folder / "vault.db");
    session.calls.clear();
    session.units.clear();
    if (first) {
      start(t.route);
      first = false;
    } else {
      router->go(t.route);
      ASSERT_TRUE(gui::pump_until([&] {
        GtkWidget* page = gui::find_widget("page." + std::string(t.route + 1));
        return page && gtk_widget_get_mapped(page);
      }));
      settle();
    }
    t.fill(folder.string());
    ASSERT_TRUE(sensitive(t.button));

    // Files of the person's but no vault.db: no question.
    ASSERT_TRUE(press(t.button));
    EXPECT_FALSE(layer.isOpen());
    ASSERT_EQ(calls(t.op), 1u);
    EXPECT_EQ(session.calls.back().args[t.folderArg], folder.string());
    session.fail("permission denied");
    settle();

    { std::ofstream(folder / "vault.db") << "x"; }
    ASSERT_TRUE(press(t.button));
    ASSERT_TRUE(asking());
    EXPECT_EQ(calls(t.op), 1u) << "the call went out before the answer";
    EXPECT_EQ(text("replace.text"), kText);
    EXPECT_TRUE(gtk_widget_is_focus(w("replace.cancel")));
    EXPECT_TRUE(gtk_widget_has_default(w("replace.cancel")));
    AtkObject* card = gtk_widget_get_accessible(w("dialog.card"));
    EXPECT_STREQ(atk_object_get_name(card), "Replace the vault in this folder?");
    EXPECT_EQ(atk_object_get_role(card), ATK_ROLE_DIALOG);
    if (std::string(t.op) == "createLocal") shoot("replace-dialog");

    // Escape, a press outside, Enter on the default and "Cancel" change nothing.
    gui::xt_key(GDK_KEY_Escape);
    ASSERT_TRUE(closed());
    ASSERT_TRUE(press(t.button));
    ASSERT_TRUE(asking());
    auto [x, y] = gui::root_position(w("dialog.barrier"), 8, 8);
    gui::xt_click_at(x, y);
    ASSERT_TRUE(closed());
    ASSERT_TRUE(press(t.button));
    ASSERT_TRUE(asking());
    gui::xt_key(GDK_KEY_Return);
    ASSERT_TRUE(closed());
    ASSERT_TRUE(press(t.button));
    ASSERT_TRUE(asking());
    ASSERT_TRUE(press("replace.cancel"));
    ASSERT_TRUE(closed());
    settle();
    EXPECT_EQ(calls(t.op), 1u);
    EXPECT_TRUE(sensitive(t.button));

    ASSERT_TRUE(press(t.button));
    ASSERT_TRUE(asking());
    ASSERT_TRUE(press("replace.replace"));
    ASSERT_TRUE(closed());
    ASSERT_EQ(calls(t.op), 2u);
    EXPECT_EQ(session.calls.back().args[t.folderArg], folder.string());
    EXPECT_FALSE(sensitive(t.button));  // busy while the call runs
    session.fail("permission denied");
    settle();
  }
}

// A page that goes while it asks takes its question with it.
TEST_F(Replace, TheQuestionGoesWithItsPage) {
  const fs::path folder = zenquil::defaultVaultDirectory();
  fs::create_directories(folder);
  { std::ofstream(folder / "vault.db") << "x"; }
  start("/onboarding");
  setText("onboarding.password", "correct horse");
  setText("onboarding.confirm", "correct horse");
  ASSERT_TRUE(press("onboarding.createLocal"));
  ASSERT_TRUE(asking());
  router->go("/unlock");
  ASSERT_TRUE(closed());
  EXPECT_EQ(calls("createLocal"), 0u);
}

}  // namespace
}  // namespace screens_test
