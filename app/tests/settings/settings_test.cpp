// The settings page in a real window: a fake session and a scripted bridge
// whose answers complete through the main loop, the real opt-in file under a
// temporary MORDREL_PATH, and real files for the import file's checks.
#include <fcntl.h>
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bridge/api.h"
#include "bridge/bridge_errors.h"
#include "clipboard/clipboard_guard.h"
#include "gui_harness/harness.h"
#include "presentation/dialogs/dialog_layer.h"
#include "presentation/pages/settings/settings_page.h"
#include "presentation/router/vault_router.h"
#include "providers/providers.h"
#include "providers/vault_settings.h"
#include "support/fake_api.h"
#include "support/fake_session.h"
#include "support/themes.h"
#include "ui_kit/theme/context.h"

namespace zenquil {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the settings page through widgets found by name and checks label texts, file contents,
// pixels and the calls recorded by the fakes behind it. SetUp prepares the environment, the
// providers and the default answers but builds no page, so a test can still store a preference or
// change an answer before open() creates and shows one. Actions run at once, while answers and
// redraws come through the main loop, so tests pump or wait before they check those. One test
// leaves open() out and lets a router build the page inside the shell.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::init_ui_context();
    page_themes::installAppThemes();
    // XDG_DATA_HOME must be set before the test runs, because a path cannot be built from the null
    // that getenv gives otherwise.
    prefs = fs::path(std::getenv("XDG_DATA_HOME")) / "prefs";
    fs::create_directories(prefs);
    // The last argument replaces a value that is already set, so one inherited from the
    // environment cannot send the test's writes to another folder.
    setenv("MORDREL_PATH", prefs.c_str(), 1);
    // The providers get plain pointers to members of the fixture, which keeps ownership; api,
    // session and settings must therefore outlive the page.
    scope.provide<bridge::CoreLibApi*>(bridgeClientProvider, &api);
    api.onVaultConflicts = [] { return engine::make_ready(std::vector<std::string>{}); };
    session.setVaultPath("/vaults/one");
    // Reads keystore when the page asks, not when SetUp runs, so a test can still assign
    // "available" as long as it does so before open(). The folder asked for is recorded.
    api.onVaultKeystoreStatus = [this](const std::string& dir) {
      keystoreDirs.push_back(dir);
      return engine::make_ready(keystore);
    };
    scope.provide<VaultSession*>(vaultSessionProvider, &session);
    scope.provide<VaultSettings*>(vaultSettingsProvider, &settings);
    // Counts changes of the settings; 0 after open() shows that filling the combo box did not
    // write a value back.
    notifications = settings.addListener([this] { ++idleChanges; });
  }
  // Call it once the test's preparations are done: the page reads the opt-in file and asks for the
  // keystore status on the way. The closing pump lets answers that are ready arrive, so the
  // keystore line can be checked right after.
  void open() {
    page = std::make_unique<SettingsPage>(PageContext{scope, nav, layer});
    layer.setFrame(&page->widget());
    window.set_default_size(900, 1100);
    window.add(layer.widget());
    window.show_all();
    gui::pump();
  }
  // The page goes first, while the session, settings and api it works with still exist. In the
  // shell test page is null and the reset does nothing. The listener is removed because its lambda
  // holds this.
  void TearDown() override {
    page.reset();
    layer.setFrame(nullptr);
    settings.removeListener(notifications);
    gui::pump();
  }
  // Searches anew on each call, so no pointer goes stale between steps. text() and shown() pass
  // the result on unchecked and need a name that exists.
  GtkWidget* w(const std::string& name) { return gui::find_widget(name); }
  std::string text(const std::string& name) { return gtk_label_get_text(GTK_LABEL(w(name))); }
  // Tells the widget's own visible flag, whatever its parents' state, which is what showing or
  // hiding a single line changes.
  bool shown(const std::string& name) { return gtk_widget_get_visible(w(name)); }
  // GTK returns a new string that the caller frees, or null when no row is active; null becomes an
  // empty string here.
  std::string autoLockText() {
    gchar* t = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(w("settings.autoLock")));
    std::string s = t ? t : "";
    g_free(t);
    return s;
  }
  void setPaste(const std::string& t) {
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w("settings.paste"))), t.c_str(), -1);
  }
  // Ends as soon as either line is visible, so a line left over from an earlier step would end the
  // wait too early; callers hide it first. A failed ASSERT leaves this helper only, and the test
  // goes on.
  void importFrom(const std::string& path) {
    gtk_entry_set_text(GTK_ENTRY(w("settings.importFile")), path.c_str());
    gtk_button_clicked(GTK_BUTTON(w("settings.import")));
    ASSERT_TRUE(gui::pump_until([&] { return shown("settings.error") || shown("settings.info"); }, 10s));
  }

  // Members are destroyed in reverse order: page, window and layer go before scope, and scope
  // before the settings, session and api it points to. Keep that order when adding one.
  fs::path prefs;
  bridge::fake::FakeApi api;
  std::string keystore = "unavailable";
  std::vector<std::string> keystoreDirs;
  FakeSession session;
  VaultSettings settings;
  uint64_t notifications = 0;
  int idleChanges = 0;
  NoNavigation nav;
  ProviderScope scope;
  DialogLayer layer;
  Gtk::Window window;
  std::unique_ptr<SettingsPage> page;
};

TEST_F(Settings, OpeningWritesNothingAndTogglesWriteInOrder) {
  open();
  // No idle time has been set, so the combo box shows the default, 300 s.
  EXPECT_EQ(autoLockText(), "5 minutes");
  EXPECT_EQ(idleChanges, 0);
  EXPECT_FALSE(fs::exists(prefs / "telemetry-opt-in"));
  EXPECT_FALSE(gtk_switch_get_active(GTK_SWITCH(w("settings.telemetry"))));
  EXPECT_EQ(keystoreDirs, std::vector<std::string>{"/vaults/one"});
  // Without a Secret Service: the line, no button.
  EXPECT_TRUE(shown("settings.keystoreLine"));
  EXPECT_FALSE(shown("settings.remember"));
  page_themes::screenshotBoth(window, "opened");

  gtk_switch_set_active(GTK_SWITCH(w("settings.telemetry")), TRUE);
  // Read without a pump in between: the write has to be finished when the toggle returns.
  EXPECT_EQ(readFile(prefs / "telemetry-opt-in"), "on\n");
  // Starting from on, each of the 50 calls flips the switch: i = 0 turns it off and i = 49 turns
  // it on again. The file must end as "on\n"; a write overtaken by an earlier one could leave
  // "off\n".
  for (int i = 0; i < 50; ++i) gtk_switch_set_active(GTK_SWITCH(w("settings.telemetry")), i % 2 == 0 ? FALSE : TRUE);
  gui::pump();
  EXPECT_EQ(readFile(prefs / "telemetry-opt-in"), "on\n");
  gtk_switch_set_active(GTK_SWITCH(w("settings.telemetry")), FALSE);
  gui::pump();
  EXPECT_EQ(readFile(prefs / "telemetry-opt-in"), "off\n");
}

// The kit's labelled switch: the label in front, 8 px, then the switch in its
// ring. A click toggles it without moving the focus, so no ring shows; Tab
// brings the focus and the ring. In both brightnesses.
TEST_F(Settings, TelemetrySwitchShowsItsRingOnTabAndNotOnAClick) {
  open();
  GtkWidget* sw = w("settings.telemetry");
  ASSERT_TRUE(GTK_IS_SWITCH(sw));
  // The ring is two parents above the switch, and the ring's own parent is the row, holding just
  // the caption and the ring. A change to the kit's nesting has to be followed here.
  GtkWidget* ring = gtk_widget_get_parent(gtk_widget_get_parent(sw));
  GList* row = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(ring)));
  ASSERT_EQ(g_list_length(row), 2u);
  GtkWidget* caption = GTK_WIDGET(row->data);
  // Frees the list's nodes but not the widgets, so caption stays valid.
  g_list_free(row);
  ASSERT_TRUE(GTK_IS_LABEL(caption));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(caption)), "Send crash and timing reports");
  GtkAllocation a{}, r{};
  gtk_widget_get_allocation(caption, &a);
  gtk_widget_get_allocation(ring, &r);
  // Both allocations share one coordinate space: a caption at x = 20 that is 200 wide puts the
  // ring at 228.
  EXPECT_EQ(r.x - (a.x + a.width), 8);
  EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(sw)), "Send crash and timing reports");
  // Real clicks and keys follow, and keys reach the window only while it has the focus.
  ASSERT_TRUE(gui::focus_window(GTK_WIDGET(window.gobj())));

  quorvel::ThemeHost& host = page_themes::installAppThemes();
  // Carries over from the light round to the dark one: the first click turns the switch on and the
  // file reads "on\n", the second turns it off again.
  bool on = false;
  for (quorvel::Brightness b : {quorvel::Brightness::light, quorvel::Brightness::dark}) {
    const std::string name = b == quorvel::Brightness::dark ? "dark" : "light";
    SCOPED_TRACE(name);
    host.setBrightness(b);
    gui::pump_for(300ms);
    // Fetched after setBrightness, so that c holds the colours of this round's theme.
    const quorvel::QuorvelColors& c = quorvel::tColors(host.current().get());
    const int mid = gtk_widget_get_allocated_height(ring) / 2;
    // GTK focuses the first focusable widget of a new window; start with none.
    window.unset_focus();
    gui::pump_for(100ms);

    ASSERT_TRUE(gui::click(sw));
    on = !on;
    ASSERT_TRUE(gui::pump_until([&] { return readFile(prefs / "telemetry-opt-in") == (on ? "on\n" : "off\n"); }));
    ASSERT_TRUE(gui::pump_until([&] { return gtk_switch_get_active(GTK_SWITCH(sw)) == on; }));
    gui::pump_for(100ms);
    EXPECT_FALSE(gtk_widget_is_focus(sw));
    // Three pixels left of the ring's widget, at half its height, the canvas shows through as long
    // as no ring is drawn.
    EXPECT_EQ(gui::probe(ring, -3, mid), c.bgCanvas) << std::hex << gui::probe(ring, -3, mid);
    gui::screenshot(GTK_WIDGET(window.gobj()), "clicked-" + name);

    // With no widget focused, a single Tab has to land on the switch, which makes it the first
    // stop on the page.
    gui::xt_key(GDK_KEY_Tab);
    ASSERT_TRUE(gui::pump_until([&] { return gtk_widget_is_focus(sw); }));
    EXPECT_TRUE(gui::pump_until([&] { return gui::probe(ring, -3, mid) == c.focusRing; }))
        << std::hex << gui::probe(ring, -3, mid) << " " << c.focusRing;
    // Fixes the ring's outer edge: with the widget's left edge at x = 100, pixels 97 and 96 have
    // the ring colour and 95 is canvas again.
    EXPECT_EQ(gui::probe(ring, -4, mid), c.focusRing);
    EXPECT_EQ(gui::probe(ring, -5, mid), c.bgCanvas);
    gui::screenshot(GTK_WIDGET(window.gobj()), "tabbed-" + name);
  }
  // The host is not owned by the fixture, so a dark setting left here could carry over into later
  // tests.
  host.setBrightness(quorvel::Brightness::light);
}

TEST_F(Settings, StoredOptInShowsAndIsNotRewritten) {
  // The temporary stream closes at the end of this statement, so the text is on disk before open()
  // reads it.
  std::ofstream(prefs / "telemetry-opt-in") << "on";
  keystore = "available";
  open();
  EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(w("settings.telemetry"))));
  EXPECT_EQ(readFile(prefs / "telemetry-opt-in"), "on");  // no write: still without its line break
  EXPECT_TRUE(shown("settings.remember"));
  EXPECT_FALSE(shown("settings.keystoreLine"));
}

TEST_F(Settings, FifteenMinutesSetsTheIdleTime) {
  open();
  // The row's id is in minutes and the setting in seconds: 15 × 60 = 900.
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(w("settings.autoLock")), "15");
  gui::pump();
  EXPECT_EQ(settings.idle(), std::chrono::seconds(900));
  EXPECT_EQ(autoLockText(), "15 minutes");
  settings.setIdle(std::chrono::seconds(60));  // a change elsewhere shows, and writes nothing back
  gui::pump();
  EXPECT_EQ(autoLockText(), "1 minute");
  EXPECT_EQ(settings.idle(), std::chrono::seconds(60));
}

// Chosen on the page, 15 minutes is what the real shell's auto-lock then waits
// for: ticked on a fake clock, it locks at 900 s, neither at the default 300 s
// nor at 899 s.
TEST_F(Settings, FifteenMinutesMakesTheShellLockAtNineHundredSeconds) {
  // Declared before guard and router, so it is destroyed after both, which were given it.
  engine::FakeClock clock;
  ClipboardGuard guard{gtkClipboardOps(clock)};
  scope.provide<ClipboardGuard*>(clipboardGuardProvider, &guard);
  scope.provide(armIdleTimerProvider, false);  // the test ticks
  RouteTable routes;
  // The router creates the page from this route, so the fixture's own page stays null in this
  // test.
  routes.shellChildren.push_back(pageRoute<SettingsPage>(SettingsRoute::path, "SettingsPage"));
  RouterDeps deps{scope, layer, &window, clock, std::move(routes), [](const PageContext&) {}, nullptr};
  auto router = std::make_unique<VaultRouter>(std::move(deps), true);
  layer.setFrame(&router->widget());
  window.set_default_size(1200, 960);
  window.add(layer.widget());
  window.show_all();
  session.signIn();
  gui::pump();
  router->go("/settings");
  ASSERT_TRUE(gui::pump_until([&] {
    GtkWidget* combo = w("settings.autoLock");
    // The combo box does not exist until the route's page is built, hence the null check before
    // the mapped one.
    return combo != nullptr && gtk_widget_get_mapped(combo);
  }));
  ASSERT_NE(router->shell(), nullptr);
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(w("settings.autoLock")), "15");
  gui::pump();
  page_themes::screenshotBoth(window, "fifteen-minutes-in-shell");

  // Usable only until the lock: at 900 s the router drops its shell and shell() gives null, so
  // nothing below touches this reference after the second tick.
  VaultShell& shell = *router->shell();
  // The fake clock has stood still since sign-in, so the idle time counts from there: 899 s is one
  // second short, and the next advance reaches 900.
  clock.advance(899s);
  shell.tick();
  gui::pump();
  EXPECT_EQ(session.locks, 0);
  EXPECT_TRUE(session.unlocked());
  EXPECT_EQ(router->location(), "/settings");
  clock.advance(1s);
  shell.tick();
  gui::pump();
  EXPECT_EQ(session.locks, 1);
  EXPECT_FALSE(session.unlocked());
  EXPECT_EQ(router->location(), "/unlock");
  EXPECT_EQ(router->shell(), nullptr);
  // The layer lets go of the router's widget before the router is destroyed. TearDown would be too
  // late, since the test's locals, router included, are gone by then.
  layer.setFrame(nullptr);
  router.reset();
}

TEST_F(Settings, DeleteNeedsExactlyDelete) {
  open();
  // Wrong case, a trailing space and a leading space must each keep the button disabled, so the
  // text is neither trimmed nor folded. The accepted word comes last and leaves the button enabled
  // for the click below.
  for (const auto& [typed, enabled] : std::vector<std::pair<std::string, bool>>{
           {"", false}, {"Delete", false}, {"delete ", false}, {" delete", false}, {"delete", true}}) {
    gtk_entry_set_text(GTK_ENTRY(w("settings.confirmation")), typed.c_str());
    gui::pump();
    EXPECT_EQ(gtk_widget_is_sensitive(w("settings.delete")), enabled) << "'" << typed << "'";
  }
  gtk_button_clicked(GTK_BUTTON(w("settings.delete")));
  gui::pump();
  EXPECT_EQ(session.deletes.size(), 1u);
  page_themes::screenshotBoth(window, "delete-enabled");
}

TEST_F(Settings, PasteWinsAndInfoAndErrorCoexist) {
  bridge::Bytes got;
  api.onVaultImportBytes = [&](const std::string& format, const bridge::Bytes& bytes) {
    EXPECT_EQ(format, "env");
    got = bytes;
    // The number in the info line comes from this answer and is not counted from the pasted lines.
    return engine::make_ready<uint32_t>(2);
  };
  api.onVaultRememberDevice = [](const std::string&) { return engine::make_ready(Unit{}); };
  keystore = "available";
  open();
  // Both sources are filled, so the bytes received tell which one the page took.
  std::ofstream(prefs / "file.env") << "FROM_FILE=1\n";
  setPaste("A=1\nB=2\n");
  importFrom((prefs / "file.env").string());
  EXPECT_EQ(std::string(got.begin(), got.end()), "A=1\nB=2\n");
  EXPECT_EQ(text("settings.info"), "Imported 2 items");

  // An empty paste and an empty path: the file system's text.
  setPaste("");
  gtk_widget_hide(w("settings.info"));
  importFrom("");
  // The empty path stands between "cannot read " and the colon, which is why a space comes before
  // it.
  EXPECT_EQ(text("settings.error"), "cannot read : No such file or directory");
  gtk_button_clicked(GTK_BUTTON(w("settings.remember")));
  gui::pump();
  EXPECT_EQ(text("settings.info"), "This device can unlock until reboot or 14 days");
  // Remembering the device wrote the info line without clearing the import's error: the two lines
  // are set independently.
  EXPECT_TRUE(shown("settings.error"));
  EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(w("settings.importFile"))), std::string(""));
  page_themes::screenshotBoth(window, "info-and-error");
}

// T must be named by the caller, as it cannot be deduced from the text. The failure carries a
// CoreError, whose text the tests expect on the page unchanged.
template <class T>
engine::Future<T> coreFails(const std::string& text) {
  return engine::make_failed<T>(std::make_exception_ptr(bridge::CoreError(text)));
}

// "Export" passes the path as typed: a failure shows the core's text and
// leaves the info line; a success shows "Exported" and clears the error.
TEST_F(Settings, ExportShowsExportedOrTheCoresText) {
  std::vector<std::string> paths;
  bool fail = true;
  api.onVaultExportTo = [&](const std::string& path) {
    paths.push_back(path);
    // fail is captured by reference, so the test switches from failure to success between two
    // clicks without a new lambda.
    return fail ? coreFails<Unit>("permission denied") : engine::make_ready(Unit{});
  };
  api.onVaultImportBytes = [](const std::string&, const bridge::Bytes&) { return engine::make_ready<uint32_t>(1); };
  open();
  // An import puts a text in the info line first, so that there is something for the failed export
  // to leave alone.
  setPaste("A=1\n");
  gtk_button_clicked(GTK_BUTTON(w("settings.import")));
  ASSERT_TRUE(gui::pump_until([&] { return shown("settings.info"); }));
  // The leading space and the one inside must reach the core unchanged, which rules out trimming.
  gtk_entry_set_text(GTK_ENTRY(w("settings.exportFile")), " /no/such folder/out.json");
  gtk_button_clicked(GTK_BUTTON(w("settings.export")));
  ASSERT_TRUE(gui::pump_until([&] { return shown("settings.error"); }));
  EXPECT_EQ(text("settings.error"), "permission denied");
  EXPECT_EQ(text("settings.info"), "Imported 1 items");
  EXPECT_TRUE(shown("settings.info"));
  page_themes::screenshotBoth(window, "export-failed");

  fail = false;
  gtk_button_clicked(GTK_BUTTON(w("settings.export")));
  // The error is still visible from the first export, so its disappearing marks the arrival of the
  // second answer.
  ASSERT_TRUE(gui::pump_until([&] { return !shown("settings.error"); }));
  EXPECT_EQ(text("settings.info"), "Exported");
  EXPECT_EQ(paths, (std::vector<std::string>{" /no/such folder/out.json", " /no/such folder/out.json"}));
  EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(w("settings.exportFile"))), std::string(" /no/such folder/out.json"));
  page_themes::screenshotBoth(window, "exported");
}

// A failing "Remember unlock" shows the core's text under the page, for the
// open vault's folder, and no info.
TEST_F(Settings, AFailingRememberShowsTheCoresText) {
  std::vector<std::string> dirs;
  api.onVaultRememberDevice = [&](const std::string& dir) {
    dirs.push_back(dir);
    return coreFails<Unit>("temporary failure");
  };
  keystore = "available";
  open();
  ASSERT_TRUE(gui::pump_until([&] { return shown("settings.remember"); }));
  gtk_button_clicked(GTK_BUTTON(w("settings.remember")));
  ASSERT_TRUE(gui::pump_until([&] { return shown("settings.error"); }));
  EXPECT_EQ(text("settings.error"), "temporary failure");
  EXPECT_FALSE(shown("settings.info"));
  EXPECT_EQ(dirs, std::vector<std::string>{"/vaults/one"});
  // The button stays after the failure, so the user can try again.
  EXPECT_TRUE(shown("settings.remember"));
  page_themes::screenshotBoth(window, "remember-failed");
}

// The delete button's error colours are the theme's in use, also after the
// brightness changes while the page is open.
TEST_F(Settings, DeleteColoursFollowTheBrightness) {
  quorvel::ThemeHost& host = page_themes::installAppThemes();
  host.setBrightness(quorvel::Brightness::light);
  open();
  gtk_entry_set_text(GTK_ENTRY(w("settings.confirmation")), "delete");
  GtkWidget* button = w("settings.delete");
  ASSERT_TRUE(
      gui::pump_until([&] { return gtk_widget_get_mapped(button) && gtk_widget_get_allocated_height(button) > 1; }));
  // Drops the alpha byte, so that only red, green and blue are compared: 0xFF112233 becomes
  // 0x112233.
  auto rgb = [](uint32_t argb) { return argb & 0xFFFFFFu; };
  // Near the button's left edge, inside its rounded corners and clear of its label.
  auto fill = [&] { return rgb(gui::probe(button, 6, gtk_widget_get_allocated_height(button) / 2)); };
  // Light comes twice, so the way back from dark is tested as well as the way there.
  for (quorvel::Brightness b : {quorvel::Brightness::light, quorvel::Brightness::dark, quorvel::Brightness::light}) {
    host.setBrightness(b);
    const uint32_t want = rgb(host.current()->scheme.error);
    // The repaint follows in the main loop, so the colour is polled instead of read once.
    EXPECT_TRUE(gui::pump_until([&] { return fill() == want; }, 2s))
        << (b == quorvel::Brightness::dark ? "dark" : "light") << ": " << std::hex << fill() << " is not " << want;
    // The label is drawn in the on-error colour: some pixel of it is.
    const uint32_t onError = rgb(host.current()->scheme.onError);
    GdkPixbuf* shot = gui::capture(button);
    int ox = 0, oy = 0;
    // The captured picture is addressed in the window's coordinates: with the button at (40, 600),
    // its pixel (3, 4) is found at (43, 604).
    gtk_widget_translate_coordinates(button, gtk_widget_get_toplevel(button), 0, 0, &ox, &oy);
    bool found = false;
    // Smoothed glyph edges blend both colours, so one exact match is enough, and found ends both
    // loops there.
    for (int y = 0; y < gtk_widget_get_allocated_height(button) && !found; ++y)
      for (int x = 0; x < gtk_widget_get_allocated_width(button) && !found; ++x)
        found = rgb(gui::pixel(shot, ox + x, oy + y)) == onError;
    g_object_unref(shot);
    EXPECT_TRUE(found) << "no pixel of the label is " << std::hex << onError;
  }
  page_themes::screenshotBoth(window, "delete-colours");
}

// Anything but a regular file of at most 64 MiB fails with a text naming the
// path, without blocking the window.
TEST_F(Settings, ImportFileMustBeASmallRegularFile) {
  // Were a file accepted by mistake, the info line would end the wait in importFrom and the
  // comparison of the error text would fail.
  api.onVaultImportBytes = [](const std::string&, const bridge::Bytes&) { return engine::make_ready<uint32_t>(0); };
  open();
  fs::path fifo = prefs / "fifo";
  // Nobody writes to this pipe, so a plain blocking open for reading would wait without end.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::path big = prefs / "big";
  {
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // 64 × 1,048,576 + 1 = 67,108,865 bytes, the smallest size over the limit.
    ASSERT_EQ(ftruncate(fd, (64ll << 20) + 1), 0);  // sparse
    ::close(fd);
  }
  // /dev/zero has no end, so reading it until end of file would never finish; the kind of file has
  // to be checked before its contents are read.
  for (const auto& [path, why] :
       std::vector<std::pair<std::string, std::string>>{{fifo.string(), "not a regular file"},
                                                        {"/dev/zero", "not a regular file"},
                                                        {prefs.string(), "it is a folder"},
                                                        {big.string(), "larger than 64 MiB"}}) {
    gtk_widget_hide(w("settings.error"));
    importFrom(path);
    EXPECT_EQ(text("settings.error"), "cannot read " + path + ": " + why);
  }
}

// Ctrl+V into "Or paste" keeps the clipboard's line breaks as they are.
TEST_F(Settings, PastedLineBreaksArriveAsCopied) {
  bridge::Bytes got;
  api.onVaultImportBytes = [&](const std::string&, const bridge::Bytes& bytes) {
    got = bytes;
    return engine::make_ready<uint32_t>(2);
  };
  open();
  // Mixes CR LF, a lone CR and a lone LF, so turning any of them into another would change the
  // bytes.
  const std::string copied = "A=1\r\nB=2\r\nC=3\rD=4\n";
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), copied.c_str(), -1);
  ASSERT_TRUE(gui::focus_window(GTK_WIDGET(window.gobj())));
  GtkWidget* paste = w("settings.paste");
  gtk_widget_grab_focus(paste);
  ASSERT_TRUE(gui::pump_until([&] { return gtk_widget_has_focus(paste); }));
  gui::xt_key(GDK_KEY_v, {GDK_KEY_Control_L});
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(paste));
  // The clipboard's text arrives through the main loop, after the key press; importing before that
  // would send an empty paste.
  ASSERT_TRUE(gui::pump_until([&] { return gtk_text_buffer_get_char_count(buffer) > 0; }));
  gtk_button_clicked(GTK_BUTTON(w("settings.import")));
  ASSERT_TRUE(gui::pump_until([&] { return shown("settings.info"); }));
  EXPECT_EQ(std::string(got.begin(), got.end()), copied);
  page_themes::screenshotBoth(window, "pasted");
}

}  // namespace
}  // namespace zenquil
