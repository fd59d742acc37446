// From pressing Unlock on a local vault of 10,000 items until the home list
// holding them is painted: the application root as the entry point builds it
// (fonts, the real core, the session, the clipboard guard, the app's pages and
// router) in a window of its own. The vault is the core benchmarks'
// fixture (qv_vault_fixture) on real disk, so BM_UnlockLocal/10000 is the floor.
// Run under the display wrapper: tests/gui-harness/run-gui-test build/bench/ui/ui_bench
#include <benchmark/benchmark.h>
#include <gtkmm.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench_support.h"
#include "bridge/api.h"
#include "clipboard/clipboard_guard.h"
#include "presentation/pages/home/home_page.h"
#include "presentation/router/vault_router.h"
#include "providers/providers.h"
#include "session/vault_session.h"
#include "startup/zenquil_app.h"
#include "ui_kit/theme/fonts.h"
#include "vault_fixture.h"

namespace zenquil {
namespace {

namespace fs = std::filesystem;
using ui_bench::Clock;
using ui_bench::pump_until;

constexpr char kPassword[] = "correct horse battery staple";

// The fixture's folder, on disk as the core benchmarks' is; removed at exit.
struct Folder {
  fs::path root;
  ~Folder() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

// What start-up makes, as the entry point makes it, over the real core.
struct Running {
  CoreVaultSession session{bridge::coreLibApi()};
  ClipboardGuard clipboard{gtkClipboardOps(engine::system_clock())};
  Gtk::Window window;
  std::unique_ptr<ZenquilApp> app;
};

// The application root started once per process over a vault of `items`
// items in XDG_DATA_HOME/quorvel-vault; null with `why` set when it cannot be.
// The core is the shared one of the UI benchmarks, so another benchmark of
// this process may have started it first.
Running* startApp(size_t items, std::string& why) {
  static Folder folder;
  static Running* running = nullptr;
  static size_t built = 0;
  if (running != nullptr) {
    if (built != items) why = "the application already runs over another vault";
    return built == items ? running : nullptr;
  }
  folder.root = vault_core::bench::disk_scratch_base() / ("qv-ui-bench-" + std::to_string(::getpid()));
  const fs::path data = folder.root / "data";
  if (!vault_core::bench::build_local_vault(data / "quorvel-vault", items, kPassword)) {
    why = "could not build the fixture vault in " + folder.root.string();
    return nullptr;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    why = "no X display: run under tests/gui-harness/run-gui-test";
    return nullptr;
  }
  Gtk::Main::init_gtkmm_internals();
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  if (!ui_bench::init_real_core()) {
    why = "the core library did not initialise";
    return nullptr;
  }
  const fs::path assets = fs::path(ZENQUIL_EXE).parent_path().parent_path() / "bundle" / "data";
  if (auto failure = quorvel::loadQuorvelFonts(assets.string())) {
    why = failure->message;
    return nullptr;
  }
  g_object_set(gtk_settings_get_default(), "gtk-label-select-on-focus", FALSE, nullptr);
  // The process keeps the application until it ends.
  running = new Running;
  running->window.set_default_size(1280, 720);
  running->app =
      std::make_unique<ZenquilApp>(running->session, running->clipboard, vaultExistsOnDisk(), &running->window);
  running->window.add(running->app->widget());
  running->window.show_all();
  built = items;
  return running;
}

GtkWidget* shownWidget(Running& r, const char* name) {
  GtkWidget* w = ui_bench::find_named(GTK_WIDGET(r.window.gobj()), name);
  return w != nullptr && gtk_widget_get_mapped(w) && gtk_widget_get_allocated_height(w) > 1 ? w : nullptr;
}

// With QV_BENCH_SHOTS naming a folder, a PNG of the window (<step>.png) there,
// to see what was measured.
void saveShot(GtkWidget* window, const char* step) {
  const char* dir = std::getenv("QV_BENCH_SHOTS");
  if (dir == nullptr || *dir == '\0') return;
  GdkWindow* w = gtk_widget_get_window(window);
  if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w))) {
    gdk_pixbuf_save(shot, (fs::path(dir) / (std::string(step) + ".png")).c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
  }
}

HomePage* homeWith(Running& r, size_t items) {
  auto* home = dynamic_cast<HomePage*>(r.app->router().currentPage());
  return home != nullptr && home->items().size() == items ? home : nullptr;
}

void BM_UnlockToHome(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  std::string why;
  Running* r = startApp(n, why);
  if (r == nullptr) {
    state.SkipWithError(why.c_str());
    return;
  }
  GtkWidget* window = GTK_WIDGET(r->window.gobj());
  std::vector<double> runs;
  for (auto _ : state) {
    // The unlock page on the screen with the password typed.
    pump_until([&] { return shownWidget(*r, "unlock.password") != nullptr; });
    gtk_entry_set_text(GTK_ENTRY(shownWidget(*r, "unlock.password")), kPassword);
    ui_bench::wait_painted(window);
    if (runs.empty()) saveShot(window, "unlock");

    const auto start = Clock::now();
    gtk_button_clicked(GTK_BUTTON(shownWidget(*r, "unlock.unlock")));
    // The rows are in; then a frame drawn after them.
    pump_until([&] { return homeWith(*r, n) != nullptr || shownWidget(*r, "unlock.error") != nullptr; });
    if (homeWith(*r, n) == nullptr) {
      state.SkipWithError("the unlock failed");
      return;
    }
    ui_bench::wait_painted(window);
    const double elapsed = ui_bench::seconds_since(start);
    state.SetIterationTime(elapsed);
    runs.push_back(elapsed);
    if (runs.size() == 1) saveShot(window, "home");

    if (!ui_bench::await(r->session.lock())) {
      state.SkipWithError("the lock failed");
      return;
    }
    pump_until([&] { return r->app->router().location() == "/unlock"; });
  }
  state.counters["median_ms"] = ui_bench::median_ms(runs);
}
BENCHMARK(BM_UnlockToHome)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace zenquil
