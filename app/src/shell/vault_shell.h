// The frame around every signed-in page: the rail on the left, a "Review
// conflicts" band when the first conflict load found any, and the page stack
// (the shell keeps its own, so a push and a pop return to the same page
// object). It drives the idle auto-lock and the clipboard guard from one 1 s
// timer, armed only when armIdleTimerProvider says so, and locks at once when
// the window is iconified, withdrawn or unmapped (closing it does not lock).
//
// Widget ids: page roots as their pages give them; "shell.content",
// "shell.reviewConflicts"; rail entries "shell-rail-item-<id>".
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/async.h"
#include "presentation/pages/page.h"
#include "shell/rail.h"
#include "shell/second_tick.h"

namespace zenquil {

class DialogLayer;

// Idle auto-lock on the steady clock: due at lastActivity + idle.
struct AutoLock {
  std::chrono::steady_clock::time_point lastActivity;
  bool shouldLock(std::chrono::steady_clock::time_point now, std::chrono::seconds idle) const {
    return now >= lastActivity + idle;
  }
};

struct ShellDeps {
  const ProviderScope& scope;
  Navigator& navigator;
  DialogLayer& dialogs;
  Gtk::Window* window = nullptr;  // watched for iconify, withdraw and unmap
  const engine::Clock& clock;
  std::function<void(const PageContext&)> openSearch;
  std::unique_ptr<RailView> rail;                       // the kit rail when none
  engine::Timers& timers = engine::main_loop_timers();  // runs the 1 s tick
};

class VaultShell {
 public:
  explicit VaultShell(ShellDeps deps);
  ~VaultShell();
  VaultShell(const VaultShell&) = delete;
  VaultShell& operator=(const VaultShell&) = delete;

  Gtk::Widget& widget() { return root_; }
  const PageContext& pageContext() const { return pageContext_; }

  void replacePages(std::unique_ptr<Page> page, const std::string& location);
  void pushPage(std::unique_ptr<Page> page, const std::string& location);
  bool canPop() const { return entries_.size() > 1; }
  void popPage();
  const std::string& location() const;
  Page* topPage() const;
  size_t depth() const { return entries_.size(); }

  // One timer tick (the timer calls it; tests call it with a fake clock).
  void tick();
  bool timerArmed() const { return timer_.armed(); }
  const AutoLock& autoLock() const { return autoLock_; }
  bool conflictsBandShown() const { return band_.get_visible(); }
  engine::Liveness::Token alive() const { return liveness_.token(); }

 private:
  struct Entry {
    std::unique_ptr<Page> page;
    std::string location;
  };
  void show(const std::string& location);
  bool onKey(GdkEventKey* event);
  void watchWindow();
  void lockNow();

  ShellDeps deps_;
  PageContext pageContext_;
  AutoLock autoLock_;
  Gtk::EventBox root_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Button band_{"Review conflicts"};
  Gtk::Stack pages_;
  Glib::RefPtr<Gtk::GestureMultiPress> presses_;
  std::vector<Entry> entries_;
  SecondTick timer_;
  sigc::connection stateConn_, unmapConn_, deleteConn_, mapConn_;
  bool closing_ = false;
  bool lockRequested_ = false;
  engine::Liveness liveness_;
};

}  // namespace zenquil
