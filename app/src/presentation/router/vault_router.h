// The application frame's router. Created once, at "/unlock" when a vault
// exists and at "/onboarding" otherwise; every navigation and every session
// notification passes the redirect, so no navigation reaches a signed-in page
// while locked. The route table maps locations to page factories; signed-in
// locations are children of the shell route and show inside one VaultShell,
// which lives while they are shown. Session notifications re-run the redirect
// from one coalesced idle, never inside the notification: the page whose
// continuation notified must not be destroyed under it. That idle runs at
// G_PRIORITY_HIGH_IDLE, below the G_PRIORITY_DEFAULT of every future's
// continuation, and the unlock flow relies on the order: the form's own
// continuation (clearing the password and the busy flag) runs on the living
// page before the redirect retires it.
//
// The frame's light and dark themes come from the app's theme spec through
// the kit, following the system's brightness.
//
// While no shell exists, an application timer of 1 s ticks the clipboard
// guard (armed under the same flag as the shell's timer).
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "presentation/pages/page.h"
#include "presentation/router/routes.h"
#include "shell/second_tick.h"
#include "shell/vault_shell.h"

namespace quorvel {
class ThemeHost;
}

namespace zenquil {

class DialogLayer;
class VaultSession;

struct RouteEntry {
  std::string pattern;    // a location, or "/items/:id"
  std::string pageClass;  // for the build context, e.g. "HomePage"
  PageFactory build;
};

// The top level (unlock, onboarding, recovery) and the children of the shell
// route; the application's is startup/route_table.cpp.
struct RouteTable {
  std::vector<RouteEntry> top;
  std::vector<RouteEntry> shellChildren;
  // The entry matching a path, and whether it is a shell child.
  const RouteEntry* find(std::string_view path, bool* inShell) const;
};

// The entry that builds P at pattern; a page built with an id (the item page)
// gets the ItemRoute's.
template <class P>
RouteEntry pageRoute(std::string_view pattern, const char* pageClass) {
  return RouteEntry{std::string(pattern), pageClass, [](const PageContext& ctx, const Route& r) {
                      if constexpr (std::is_constructible_v<P, const PageContext&, std::string>) {
                        const auto* item = std::get_if<ItemRoute>(&r);
                        return std::unique_ptr<Page>(std::make_unique<P>(ctx, item ? item->id : ""));
                      } else {
                        return std::unique_ptr<Page>(std::make_unique<P>(ctx));
                      }
                    }};
}

struct RouterDeps {
  const ProviderScope& scope;
  DialogLayer& dialogs;
  Gtk::Window* window = nullptr;
  const engine::Clock& clock;
  RouteTable routes;
  std::function<void(const PageContext&)> openSearch;
  std::function<std::unique_ptr<RailView>()> makeRail;
  engine::Timers& timers = engine::main_loop_timers();  // runs both 1 s ticks
};

class VaultRouter final : public Navigator {
 public:
  VaultRouter(RouterDeps deps, bool vaultExists);
  ~VaultRouter() override;

  Gtk::Widget& widget() { return stack_; }

  void go(const std::string& location) override;
  void push(const std::string& location) override;
  bool canPop() const override;
  void pop() override;

  const std::string& location() const { return location_; }
  VaultShell* shell() const { return shell_.get(); }
  Page* currentPage() const;
  bool appTimerArmed() const { return appTimer_.armed(); }
  size_t redirectRuns() const { return refreshRuns_; }

 private:
  std::string redirected(const std::string& location) const;
  void show(const std::string& location, bool asPush);
  void showTop(const RouteEntry* entry, const std::string& location);
  void ensureShell();
  void dropShell();
  void refresh();
  void armAppTimer();
  std::unique_ptr<Page> build(const RouteEntry* entry, const std::string& location, const PageContext& ctx);

  RouterDeps deps_;
  VaultSession* session_;
  PageContext topContext_;
  Gtk::Stack stack_;
  std::unique_ptr<Page> topPage_;
  std::unique_ptr<Gtk::Label> missing_;
  std::unique_ptr<VaultShell> shell_;
  std::string location_;
  uint64_t listener_ = 0;
  bool refreshQueued_ = false;
  size_t refreshRuns_ = 0;
  SecondTick appTimer_;
  std::unique_ptr<quorvel::ThemeHost> themes_;
  engine::Liveness liveness_;
};

}  // namespace zenquil
