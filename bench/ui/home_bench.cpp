// The home list and the import preview with 10,000 rows in a real window,
// each measured until the window's frame clock has painted the change. A fake
// session answers from the main loop.
#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "engine/async.h"
#include "presentation/dialogs/dialog_layer.h"
#include "presentation/pages/home/home_page.h"
#include "presentation/pages/import_folder/import_folder_page.h"
#include "providers/providers.h"
#include "session/vault_session.h"
#include "support/test_session.h"
#include "ui_kit/theme/theme.h"
#include "ui_kit/theme/theme_host.h"

namespace zenquil {
namespace {

using ui_bench::Clock;

// Titles "Item 00000".."Item 09998" and "Ite end", so that one more typed
// character changes the hits: "Ite" all 10,000, "Item" 9,999; "Item 00"
// 1,000, "Item 000" 100.
std::vector<ItemSummary> makeItems(int n) {
  std::vector<ItemSummary> items;
  items.reserve(static_cast<size_t>(n));
  char title[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(title, sizeof title, i + 1 == n ? "Ite end" : "Item %05d", i);
    items.push_back({"id-" + std::to_string(i), i % 17 + 1, title});
  }
  return items;
}

class FakeSession final : public TestSession {
 public:
  std::vector<ItemSummary> items;
  engine::Promise<FolderPreview> preview;

  Future<std::vector<ItemSummary>> listItems() override { return engine::make_ready(items); }
  Future<std::vector<ItemSummary>> search(const std::string& q) override {
    std::vector<ItemSummary> hits;
    std::copy_if(items.begin(), items.end(), std::back_inserter(hits),
                 [&](const ItemSummary& it) { return it.title.find(q) != std::string::npos; });
    return engine::make_ready(std::move(hits));
  }
  Future<FolderPreview> previewImportFolder(const std::string&, const std::string&, bool, bool) override {
    preview = {};
    return preview.future();
  }
};

using ui_bench::pump_until;
using ui_bench::seconds_since;
void waitPainted(Gtk::Widget& w) { ui_bench::wait_painted(w.gobj()); }
GtkWidget* findNamed(Gtk::Widget& in, const char* name) { return ui_bench::find_named(in.gobj(), name); }

// GTK and the app's light theme, once, before any widget exists.
bool initGui() {
  static bool ok = [] {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    Gtk::Main::init_gtkmm_internals();
    engine::init_ui_context();
    static quorvel::ThemeHost themes(quorvel::QuorvelTheme::fromSpec(quorvel::QuorvelCustomThemeSpec::app().copyWith(
                                         {.brightness = quorvel::Brightness::light})),
                                     quorvel::QuorvelTheme::fromSpec(quorvel::QuorvelCustomThemeSpec::app()));
    themes.install();
    themes.setBrightness(quorvel::Brightness::light);
    return true;
  }();
  return ok;
}

// One mapped window under the app's light theme, a fake session of n items.
struct Bench {
  bool gui = initGui();
  FakeSession session;
  ProviderScope scope;
  NoNavigation nav;
  DialogLayer layer;
  Gtk::Window window;
  std::unique_ptr<Page> page;

  explicit Bench(int n) {
    session.items = makeItems(n);
    scope.provide<VaultSession*>(vaultSessionProvider, &session);
    scope.provide<FolderPicker>(importFolderPickerProvider,
                                [] { return engine::make_ready(std::optional<std::string>("/srv/project")); });
    window.set_default_size(1024, 720);
    window.show_all();
    pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window.gobj())); });
    waitPainted(window);
  }
  ~Bench() { close(); }

  template <class P>
  P& open() {
    page = std::make_unique<P>(PageContext{scope, nav, layer});
    layer.setFrame(&page->widget());
    if (layer.widget().get_parent() == nullptr) window.add(layer.widget());
    window.show_all();
    return static_cast<P&>(*page);
  }
  void close() {
    if (!page) return;
    layer.setFrame(nullptr);
    page.reset();
    waitPainted(window);
  }
  Gtk::TreeView& homeList() { return *Glib::wrap(GTK_TREE_VIEW(findNamed(window, "home.list"))); }
};

void BM_HomeList(benchmark::State& state) {
  Bench b(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto start = Clock::now();
    HomePage& home = b.open<HomePage>();
    pump_until([&] { return home.items().size() == b.session.items.size(); });
    waitPainted(b.window);
    state.SetIterationTime(seconds_since(start));
    b.close();
  }
}
BENCHMARK(BM_HomeList)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void reportSteps(benchmark::State& state, std::vector<double> steps) {
  if (steps.empty()) return;
  std::sort(steps.begin(), steps.end());
  state.counters["median_ms"] = steps[steps.size() / 2] * 1e3;
  state.counters["worst_ms"] = steps.back() * 1e3;
}

void BM_HomeScroll(benchmark::State& state) {
  Bench b(static_cast<int>(state.range(0)));
  HomePage& home = b.open<HomePage>();
  pump_until([&] { return home.items().size() == b.session.items.size(); });
  waitPainted(b.window);
  Glib::RefPtr<Gtk::Adjustment> adj = b.homeList().get_vadjustment();
  std::vector<double> steps;
  for (auto _ : state) {
    double next = adj->get_value() + adj->get_page_size();
    if (next > adj->get_upper() - adj->get_page_size()) next = 0;  // wrap to the top at the end
    auto start = Clock::now();
    adj->set_value(next);
    waitPainted(b.window);
    steps.push_back(seconds_since(start));
    state.SetIterationTime(steps.back());
  }
  reportSteps(state, std::move(steps));
}
BENCHMARK(BM_HomeScroll)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// range(1): the hits wanted, about 100 or all.
void BM_SearchAsYouType(benchmark::State& state) {
  Bench b(static_cast<int>(state.range(0)));
  HomePage& home = b.open<HomePage>();
  bool few = state.range(1) < state.range(0);
  const char* before = few ? "Item 00" : "Ite";
  const char* after = few ? "Item 000" : "Item";
  auto hits = [&](const char* q) { return b.session.search(q); };
  size_t beforeHits = 0, afterHits = 0;
  hits(before).done([&](std::vector<ItemSummary> v) { beforeHits = v.size(); });
  hits(after).done([&](std::vector<ItemSummary> v) { afterHits = v.size(); });
  pump_until([&] { return beforeHits && afterHits && home.items().size() == b.session.items.size(); });
  Gtk::Entry& entry = *Glib::wrap(GTK_ENTRY(findNamed(b.window, "home.search")));
  std::vector<double> steps;
  for (auto _ : state) {
    state.PauseTiming();
    entry.set_text(before);
    pump_until([&] { return home.items().size() == beforeHits; });
    waitPainted(b.window);
    state.ResumeTiming();
    auto start = Clock::now();
    entry.set_text(after);
    pump_until([&] { return home.items().size() == afterHits; });
    waitPainted(b.window);
    steps.push_back(seconds_since(start));
    state.SetIterationTime(steps.back());
  }
  state.counters["hits"] = static_cast<double>(afterHits);
  reportSteps(state, std::move(steps));
}
BENCHMARK(BM_SearchAsYouType)
    ->Args({10000, 100})
    ->Args({10000, 10000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

FolderPreview makePreview(int n) {
  FolderPreview p;
  p.rows.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    p.rows.push_back(
        {"config/service-" + std::to_string(i % 100) + "/secret-" + std::to_string(i) + ".txt", 100 + i, "", false});
  return p;
}

void BM_ImportPreview(benchmark::State& state) {
  Bench b(0);
  FolderPreview preview = makePreview(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    ImportFolderPage& page = b.open<ImportFolderPage>();
    waitPainted(b.window);
    gtk_button_clicked(GTK_BUTTON(findNamed(b.window, "import.choose")));
    pump_until([&] { return page.busy(); });
    FolderPreview answer = preview;
    state.ResumeTiming();
    auto start = Clock::now();
    b.session.preview.resolve(std::move(answer));
    pump_until([&] { return !page.busy(); });
    waitPainted(b.window);
    state.SetIterationTime(seconds_since(start));
    state.PauseTiming();
    b.close();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportPreview)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace zenquil
