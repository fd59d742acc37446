#include "bench_support.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "bridge/core_lib.h"

// Last: Xlib's macros (Success, None) would clash with the names above.
#include <X11/Xlib.h>

extern char** environ;

namespace ui_bench {

namespace {
Display* as_display(void* d) { return static_cast<Display*>(d); }
}  // namespace

MapWatch::MapWatch() {
  // A server still busy with the last run's clients can refuse a moment.
  for (int attempt = 0; attempt < 50 && display_ == nullptr; ++attempt) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) usleep(20'000);
  }
  if (display_ != nullptr) {
    Display* d = as_display(display_);
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
  }
}

MapWatch::~MapWatch() {
  if (display_ != nullptr) XCloseDisplay(as_display(display_));
}

bool MapWatch::wait_map(int timeout_ms) {
  Display* d = as_display(display_);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(d)) return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left));
  }
}

double MapWatch::spawn_until_mapped(const std::string& program, char* const* envp, int timeout_ms) {
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp != nullptr ? envp : environ) != 0)
    return -1;
  const bool mapped = wait_map(timeout_ms);
  const double elapsed = seconds_since(start);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return mapped ? elapsed : -2;
}

double median_ms(std::vector<double> seconds) {
  if (seconds.empty()) return 0;
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2] * 1e3;
}

bool init_real_core() {
  static bool ok = [] {
    engine::init_ui_context();
    setenv("COBALT_BRIDGE_DIR", COBALT_BRIDGE_DIR_REAL, 1);
    return await(zenquil::bridge::CoreLib::instance().init());
  }();
  return ok;
}

void wait_painted(GtkWidget* w) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(w);
  int painted = 0;
  gulong id = g_signal_connect(clock, "after-paint",
                               G_CALLBACK(+[](GdkFrameClock*, gpointer n) { ++*static_cast<int*>(n); }), &painted);
  gtk_widget_queue_draw(w);
  pump_until([&] { return painted > 0; });
  g_signal_handler_disconnect(clock, id);
}

GtkWidget* find_named(GtkWidget* w, const char* name) {
  if (g_strcmp0(gtk_widget_get_name(w), name) == 0) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
  GtkWidget* found = nullptr;
  for (GList* k = kids; k && !found; k = k->next) found = find_named(GTK_WIDGET(k->data), name);
  g_list_free(kids);
  return found;
}

}  // namespace ui_bench
