// What another X client can read of the secrets on the entry pages: PRIMARY
// only when the person selects on purpose, and a copy marked as a secret for
// clipboard managers. The other client is a second X connection of its own.
#include <gdk/gdkkeysyms.h>

#include <algorithm>

#include "presentation/dialogs/item_dialogs.h"
#include "support/screens_fixture.h"

// After every other header: Xlib's macros clash with the C++ headers' names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace screens_test {
namespace {

// A window GDK knows on its own connection, i.e. one of this process.
bool appWindow(Window w) {
  return w != 0 && gdk_x11_window_lookup_for_display(gdk_display_get_default(), w) != nullptr;
}

class OtherClient {
 public:
  OtherClient() : d_(XOpenDisplay(nullptr)) {
    EXPECT_NE(d_, nullptr);
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
  }
  ~OtherClient() {
    XDestroyWindow(d_, w_);
    XCloseDisplay(d_);
  }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  // The owner as the server sees it once the app's requests have reached it.
  Window primaryOwner() {
    XSync(gui::xdisplay(), 0);
    XSync(d_, 0);
    return XGetSelectionOwner(d_, XA_PRIMARY);
  }

  // Asks CLIPBOARD's owner for target, keeping the app's loop running until
  // the answer; the property's bytes, or none when the owner refused.
  std::optional<std::vector<unsigned char>> convert(const char* target, Atom* type = nullptr) {
    Atom clipboard = XInternAtom(d_, "CLIPBOARD", 0);
    Atom prop = XInternAtom(d_, "QV_TEST_CONVERT", 0);
    XConvertSelection(d_, clipboard, XInternAtom(d_, target, 0), prop, w_, CurrentTime);
    XFlush(d_);
    XEvent ev{};
    bool answered = gui::pump_until([&] { return XCheckTypedWindowEvent(d_, w_, SelectionNotify, &ev) != 0; });
    EXPECT_TRUE(answered) << target;
    if (!answered || ev.xselection.property == 0) return std::nullopt;
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d_, w_, prop, 0, 1 << 20, 1, AnyPropertyType, &actual, &format, &n, &after, &data);
    if (type) *type = actual;
    size_t bytes = n * static_cast<size_t>(format == 32 ? sizeof(long) : format / 8);
    std::vector<unsigned char> out(data, data + bytes);
    if (data) XFree(data);
    return out;
  }

  std::vector<std::string> targets() {
    std::vector<std::string> names;
    std::optional<std::vector<unsigned char>> raw = convert("TARGETS");
    if (!raw) return names;
    const auto* atoms = reinterpret_cast<const Atom*>(raw->data());
    for (size_t i = 0; i < raw->size() / sizeof(Atom); ++i) {
      char* name = XGetAtomName(d_, atoms[i]);
      names.emplace_back(name ? name : "");
      if (name) XFree(name);
    }
    return names;
  }

 private:
  Display* d_;
  Window w_ = 0;
};

// Moves the keyboard focus away and back the way a person does (Shift+Tab,
// Tab) and waits until the field reports it.
void refocusByKeyboard(GtkWidget* field) {
  gtk_widget_grab_focus(field);
  gui::pump();
  gui::xt_key(GDK_KEY_Tab, {GDK_KEY_Shift_L});
  ASSERT_TRUE(gui::pump_until([&] { return !gtk_widget_has_focus(field); })) << gtk_widget_get_name(field);
  gui::xt_key(GDK_KEY_Tab);
  ASSERT_TRUE(gui::pump_until([&] { return gtk_widget_has_focus(field); })) << gtk_widget_get_name(field);
  gui::pump();
}

// Holding text and focused by keyboard, the field owns no PRIMARY; the
// positive control, a selection made on purpose, does make the app the owner.
void expectPrimaryOnlyOnPurpose(const std::string& id, const std::string& typed,
                                const std::function<void(const std::string&)>& shoot) {
  OtherClient other;
  GtkWidget* field = gui::find_widget(id);
  ASSERT_NE(field, nullptr) << id;
  ASSERT_TRUE(gtk_entry_get_visibility(GTK_ENTRY(field))) << id;  // in clear
  gtk_entry_set_text(GTK_ENTRY(field), typed.c_str());
  refocusByKeyboard(field);
  EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(field)), typed);
  EXPECT_FALSE(appWindow(other.primaryOwner())) << id << ": PRIMARY is the app's after the focus";
  shoot("focused");
  EXPECT_FALSE(appWindow(other.primaryOwner())) << id << ": PRIMARY is the app's after a restyle";
  gtk_editable_select_region(GTK_EDITABLE(field), 0, -1);
  gui::pump();
  EXPECT_TRUE(appWindow(other.primaryOwner())) << id << ": a deliberate selection";
}

TEST_F(Screens, UnlockAuthenticatorCodeReachesPrimaryOnlyWhenSelected) {
  start("/unlock");
  expectPrimaryOnlyOnPurpose("unlock.code", "424242", [this](const std::string& step) { shoot(step); });
}

TEST_F(Screens, OnboardingRetypedSecretKeyReachesPrimaryOnlyWhenSelected) {
  session.setPendingKit("account_id: 1\nsecret_key: QV1-ABCD\n", false);  // the retype form
  start("/onboarding");
  ASSERT_TRUE(visible("onboarding.retype"));
  expectPrimaryOnlyOnPurpose("onboarding.retype", "QV1-ABCD", [this](const std::string& step) { shoot(step); });
}

TEST_F(Screens, RecoveryCodeReachesPrimaryOnlyWhenSelected) {
  start("/recovery");
  expectPrimaryOnlyOnPurpose("recovery.code", "123456", [this](const std::string& step) { shoot(step); });
}

TEST_F(Screens, ACopyIsMarkedAsASecretAndStillClearedWhenUnchanged) {
  start("/unlock");
  OtherClient other;
  bool written = false;
  guard.copy(SecretText("hunter2-copied")).done([&](Unit) { written = true; });
  ASSERT_TRUE(gui::pump_until([&] { return written; }));
  std::vector<std::string> targets = other.targets();
  EXPECT_NE(std::find(targets.begin(), targets.end(), "x-kde-passwordManagerHint"), targets.end());
  EXPECT_NE(std::find(targets.begin(), targets.end(), "UTF8_STRING"), targets.end());
  std::optional<std::vector<unsigned char>> hint = other.convert("x-kde-passwordManagerHint");
  ASSERT_TRUE(hint.has_value());
  EXPECT_EQ(std::string(hint->begin(), hint->end()), "secret");
  std::optional<std::vector<unsigned char>> text = other.convert("UTF8_STRING");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(std::string(text->begin(), text->end()), "hunter2-copied");
  shoot("copied");

  // Unchanged after 30 s: the guard clears it.
  clock.advance(std::chrono::seconds(30));
  bool ticked = false;
  guard.tick().done([&](Unit) { ticked = true; });
  ASSERT_TRUE(gui::pump_until([&] { return ticked; }));
  text = other.convert("UTF8_STRING");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(std::string(text->begin(), text->end()), "");
  EXPECT_FALSE(guard.holding());
}

TEST_F(Screens, TheEditorsMaskedSecretHasThePasswordPurpose) {
  start("/unlock");
  zenquil::EditorDialog editor(zenquil::PageContext{scope, *router, layer}, [](bool) {});
  gui::pump();
  GtkWidget* secret = w("editor.secret");
  ASSERT_NE(secret, nullptr);
  EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(secret)));
  EXPECT_EQ(gtk_entry_get_input_purpose(GTK_ENTRY(secret)), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_text(GTK_ENTRY(secret), "hunter2");
  shoot("editor");
}

}  // namespace
}  // namespace screens_test
