// The UI kit: loading the bundled fonts, building both themes, and a theme change in a kit-styled window.
#include <benchmark/benchmark.h>
#include <gtkmm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "ui_kit/theme/fonts.h"
#include "ui_kit/theme/text.h"
#include "ui_kit/theme/theme.h"
#include "ui_kit/theme/theme_css.h"
#include "ui_kit/theme/theme_host.h"

namespace {

using Clock = std::chrono::steady_clock;

// The build's bundle/data folder, found beside the program (build/bench/ui/ui_bench).
std::string assetsDir() {
  if (const char* env = std::getenv("QV_BUNDLE_DATA")) return env;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (exe.parent_path().parent_path().parent_path() / "bundle" / "data").string();
}

bool gtkReady() {
  static const bool ready = [] {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    Gtk::Main::init_gtkmm_internals();
    return true;
  }();
  return ready;
}

void BM_LoadFonts(benchmark::State& state) {
  const std::string assets = assetsDir();
  for (auto _ : state) {
    auto error = quorvel::loadQuorvelFonts(assets);
    if (error) {
      state.SkipWithError(error->message.c_str());
      break;
    }
  }
}
BENCHMARK(BM_LoadFonts)->Unit(benchmark::kMillisecond);

void BM_ThemeBuild(benchmark::State& state) {
  const auto& spec = quorvel::QuorvelCustomThemeSpec::app();
  for (auto _ : state) {
    auto light = quorvel::QuorvelTheme::fromSpec(spec.copyWith({.brightness = quorvel::Brightness::light}));
    auto dark = quorvel::QuorvelTheme::fromSpec(spec);
    std::string a = quorvel::generateStylesheet(*light);
    std::string b = quorvel::generateStylesheet(*dark);
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_ThemeBuild)->Unit(benchmark::kMillisecond);

void pumpFor(int ms) {
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    while (gtk_events_pending()) gtk_main_iteration_do(false);
    g_usleep(1000);
  }
}

// A window of `count` kit-styled widgets: every button kind, entries, labels in each text style, switches,
// and a column of rail-like toggle entries.
void fill(Gtk::Window& window, int count) {
  auto* grid = Gtk::make_managed<Gtk::FlowBox>();
  grid->set_max_children_per_line(12);
  grid->get_style_context()->add_class("zq-page");
  const char* buttonKinds[] = {"zq-filled", "zq-elevated", "zq-outlined", "zq-text-btn"};
  std::vector<const quorvel::TextStyle*> styles;
  quorvel::QuorvelTextStyles::dark().forEach([&](const char*, const quorvel::TextStyle& s) { styles.push_back(&s); });
  for (int i = 0; i < count; ++i) {
    Gtk::Widget* w = nullptr;
    switch (i % 5) {
      case 0: {
        auto* b = Gtk::make_managed<Gtk::Button>("Button");
        b->get_style_context()->add_class(buttonKinds[(i / 5) % 4]);
        w = b;
        break;
      }
      case 1: {
        auto* e = Gtk::make_managed<Gtk::Entry>();
        e->set_text("entry");
        w = e;
        break;
      }
      case 2: {
        auto* l = Gtk::make_managed<Gtk::Label>("Label 123");
        quorvel::applyTextStyle(*l, *styles[(i / 5) % styles.size()]);
        w = l;
        break;
      }
      case 3: {
        auto* s = Gtk::make_managed<Gtk::Switch>();
        s->set_active(i % 2 == 0);
        w = s;
        break;
      }
      default: {
        auto* t = Gtk::make_managed<Gtk::ToggleButton>("Rail");
        t->get_style_context()->add_class("zq-text-btn");
        t->set_active(i % 3 == 0);
        w = t;
        break;
      }
    }
    grid->add(*w);
  }
  window.add(*grid);
  window.set_default_size(1200, 760);
  window.show_all();
}

void BM_ThemeSwitch(benchmark::State& state) {
  if (!gtkReady()) {
    state.SkipWithError("needs a display");
    return;
  }
  if (auto error = quorvel::loadQuorvelFonts(assetsDir())) {
    state.SkipWithError(error->message.c_str());
    return;
  }
  const auto& spec = quorvel::QuorvelCustomThemeSpec::app();
  quorvel::ThemeHost host(quorvel::QuorvelTheme::fromSpec(spec.copyWith({.brightness = quorvel::Brightness::light})),
                          quorvel::QuorvelTheme::fromSpec(spec));
  host.install();
  Gtk::Window window;
  fill(window, int(state.range(0)));
  pumpFor(300);

  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  struct Frames {
    std::vector<Clock::time_point> at;
  } frames;
  gulong handler = g_signal_connect(
      clock, "after-paint",
      G_CALLBACK(+[](GdkFrameClock*, gpointer p) { static_cast<Frames*>(p)->at.push_back(Clock::now()); }), &frames);
  double worstFrameMs = 0;
  for (auto _ : state) {
    frames.at.clear();
    host.setBrightness(host.brightness() == quorvel::Brightness::dark ? quorvel::Brightness::light
                                                                      : quorvel::Brightness::dark);
    while (frames.at.empty()) gtk_main_iteration_do(true);
    state.PauseTiming();
    // The rest of the transition: the longest gap between painted frames after the first.
    pumpFor(quorvel::kThemeAnimationMs + 80);
    auto previous = frames.at.front();
    for (auto t : frames.at) {
      worstFrameMs = std::max(worstFrameMs, std::chrono::duration<double, std::milli>(t - previous).count());
      previous = t;
    }
    state.ResumeTiming();
  }
  g_signal_handler_disconnect(clock, handler);
  state.counters["worst_frame_ms"] = worstFrameMs;
}
BENCHMARK(BM_ThemeSwitch)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
