#include "presentation/router/vault_router.h"

#include "clipboard/clipboard_guard.h"
#include "engine/errors.h"
#include "presentation/dialogs/dialog_layer.h"
#include "presentation/router/redirect.h"
#include "providers/providers.h"
#include "session/vault_session.h"
#include "ui_kit/theme/theme_host.h"

namespace zenquil {
namespace {

constexpr int kRedirectLimit = 5;
constexpr const char* kRouterLibrary = "ui-router";

bool matches(const std::string& pattern, std::string_view path) {
  if (pattern == ItemRoute::pattern) {
    auto route = routeFromLocation(path);
    return route && std::holds_alternative<ItemRoute>(*route);
  }
  return pattern == path;
}

}  // namespace

const RouteEntry* RouteTable::find(std::string_view location, bool* inShell) const {
  std::string_view path = pathOf(location);
  for (const auto& e : top) {
    if (matches(e.pattern, path)) {
      *inShell = false;
      return &e;
    }
  }
  for (const auto& e : shellChildren) {
    if (matches(e.pattern, path)) {
      *inShell = true;
      return &e;
    }
  }
  *inShell = isSignedInLocation(path);
  return nullptr;
}

VaultRouter::VaultRouter(RouterDeps deps, bool vaultExists)
    : deps_(std::move(deps)),
      session_(deps_.scope.read(vaultSessionProvider)),
      topContext_{deps_.scope, *this, deps_.dialogs} {
  // The window keeps the runner's title; this is the name shown for the
  // application. GLib warns when it is set twice (a second router in one process).
  if (g_strcmp0(g_get_application_name(), "Quorvel Vault") != 0) g_set_application_name("Quorvel Vault");
  // A selectable label or an entry that takes keyboard focus would select its
  // text and put a revealed value, a generated password, the kit or a code
  // typed in clear into PRIMARY.
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-label-select-on-focus", FALSE, "gtk-entry-select-on-focus", FALSE, nullptr);
  }
  const auto& spec = quorvel::QuorvelCustomThemeSpec::app();
  themes_ = std::make_unique<quorvel::ThemeHost>(
      quorvel::QuorvelTheme::fromSpec(spec.copyWith({.brightness = quorvel::Brightness::light})),
      quorvel::QuorvelTheme::fromSpec(spec.copyWith({.brightness = quorvel::Brightness::dark})));
  themes_->install();
  stack_.set_name("router");
  stack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  listener_ = session_->addListener([this] {
    // Coalesced: a storm of notifications in one turn gives one redirect.
    if (refreshQueued_) return;
    refreshQueued_ = true;
    auto token = liveness_.token();
    engine::idle(
        [this, token] {
          if (!token.alive()) return;
          refreshQueued_ = false;
          refresh();
        },
        G_PRIORITY_HIGH_IDLE);
  });
  go(std::string(vaultExists ? UnlockRoute::path : OnboardingRoute::path));
  armAppTimer();
}

VaultRouter::~VaultRouter() {
  liveness_.reset();
  session_->removeListener(listener_);
  // Dropping the shell arms the signed-out timer again, so it goes after:
  // a timer left behind would tick through this router's scope once it is gone.
  dropShell();
  appTimer_.stop();
  if (topPage_) stack_.remove(topPage_->widget());
  topPage_.reset();
}

std::string VaultRouter::redirected(const std::string& location) const {
  std::string at = location;
  for (int i = 0; i < kRedirectLimit; ++i) {
    auto next = redirect(session_->unlocked(), session_->ready(), at);
    if (!next) return at;
    at = *next;
  }
  return at;
}

void VaultRouter::refresh() {
  ++refreshRuns_;
  std::string target = redirected(location_);
  if (target != location_) show(target, false);
}

void VaultRouter::go(const std::string& location) { show(redirected(location), false); }

void VaultRouter::push(const std::string& location) {
  std::string target = redirected(location);
  // A redirected push is a replacement.
  show(target, target == location);
}

bool VaultRouter::canPop() const { return shell_ && shell_->canPop(); }

void VaultRouter::pop() {
  if (!canPop()) return;
  shell_->popPage();
  location_ = shell_->location();
}

Page* VaultRouter::currentPage() const { return shell_ ? shell_->topPage() : topPage_.get(); }

std::unique_ptr<Page> VaultRouter::build(const RouteEntry* entry, const std::string& location, const PageContext& ctx) {
  if (entry == nullptr) return nullptr;
  auto route = routeFromLocation(location);
  Route r = route ? *route : Route(HomeRoute{});
  return buildPage(entry->pageClass, [&] { return entry->build(ctx, r); });
}

void VaultRouter::show(const std::string& location, bool asPush) {
  bool inShell = false;
  const RouteEntry* entry = deps_.routes.find(location, &inShell);
  if (!inShell) {
    dropShell();
    showTop(entry, location);
    return;
  }
  bool stacked = asPush && shell_ != nullptr;
  ensureShell();
  std::unique_ptr<Page> page = build(entry, location, shell_->pageContext());
  if (!page) return;  // reported by the guard; the location does not change
  if (stacked) {
    shell_->pushPage(std::move(page), location);
  } else {
    shell_->replacePages(std::move(page), location);
  }
  location_ = location;
}

void VaultRouter::showTop(const RouteEntry* entry, const std::string& location) {
  std::unique_ptr<Page> page = build(entry, location, topContext_);
  std::unique_ptr<Page> old = std::move(topPage_);
  Gtk::Widget* shown = nullptr;
  if (page) {
    topPage_ = std::move(page);
    shown = &topPage_->widget();
  } else {
    // No page for the location (or it failed to build): an empty screen.
    if (!missing_) missing_ = std::make_unique<Gtk::Label>("");
    shown = missing_.get();
  }
  if (shown->get_parent() == nullptr) stack_.add(*shown);
  shown->show_all();
  stack_.set_visible_child(*shown);
  if (old) {
    stack_.remove(old->widget());
    discardLater(std::move(old));
  }
  if (missing_ && shown != missing_.get() && missing_->get_parent() != nullptr) stack_.remove(*missing_);
  location_ = location;
}

void VaultRouter::ensureShell() {
  if (shell_) return;
  if (topPage_) {
    stack_.remove(topPage_->widget());
    discardLater(std::move(topPage_));
  }
  ShellDeps deps{deps_.scope,
                 *this,
                 deps_.dialogs,
                 deps_.window,
                 deps_.clock,
                 deps_.openSearch,
                 deps_.makeRail ? deps_.makeRail() : nullptr,
                 deps_.timers};
  shell_ = std::make_unique<VaultShell>(std::move(deps));
  stack_.add(shell_->widget());
  shell_->widget().show();
  stack_.set_visible_child(shell_->widget());
  appTimer_.stop();
}

void VaultRouter::dropShell() {
  if (!shell_) return;
  std::unique_ptr<VaultShell> old = std::move(shell_);
  stack_.remove(old->widget());
  old.reset();
  armAppTimer();
}

void VaultRouter::armAppTimer() {
  if (shell_ || appTimer_.armed() || !deps_.scope.read(armIdleTimerProvider)) return;
  const ProviderScope& scope = deps_.scope;
  appTimer_.start(deps_.timers, kRouterLibrary, "while ticking the clipboard guard",
                  [&scope] { scope.read(clipboardGuardProvider)->tick().done([](engine::Unit) {}); });
}

}  // namespace zenquil
