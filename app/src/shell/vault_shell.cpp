#include "shell/vault_shell.h"

#include <gdk/gdkkeysyms.h>

#include "bridge/core_lib_api.h"
#include "clipboard/clipboard_guard.h"
#include "engine/errors.h"
#include "presentation/dialogs/dialog_layer.h"
#include "providers/providers.h"
#include "providers/vault_settings.h"
#include "session/vault_session.h"

namespace zenquil {
namespace {

constexpr const char* kShellLibrary = "ui-shell";

// Continuations hold only these long-lived objects, never the shell: the
// lock's completion is what removes it.
void runTick(const ProviderScope& scope, const engine::Clock& clock, AutoLock autoLock) {
  VaultSession* session = scope.read(vaultSessionProvider);
  VaultSettings* settings = scope.read(vaultSettingsProvider);
  ClipboardGuard* guard = scope.read(clipboardGuardProvider);
  if (session->unlocked() && autoLock.shouldLock(clock.steady_now(), settings->idle())) {
    session->lock().then([guard](engine::Unit) { return guard->tick(); }).done([](engine::Unit) {});
  } else {
    guard->tick().done([](engine::Unit) {});
  }
}

}  // namespace

VaultShell::VaultShell(ShellDeps deps)
    : deps_(std::move(deps)),
      pageContext_{deps_.scope, deps_.navigator, deps_.dialogs},
      autoLock_{deps_.clock.steady_now()} {
  if (!deps_.rail) deps_.rail = makeKitRail();
  root_.set_name("shell");
  root_.set_above_child(false);
  root_.add(row_);
  row_.pack_start(deps_.rail->widget(), false, false);
  row_.pack_start(content_, true, true);
  setWidgetId(content_, "shell.content");
  content_.set_can_focus(true);
  setWidgetId(band_, "shell.reviewConflicts");
  band_.set_no_show_all(true);
  band_.hide();
  content_.pack_start(band_, false, false);
  pages_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  pages_.set_hexpand(true);
  pages_.set_vexpand(true);
  content_.pack_start(pages_, true, true);

  deps_.rail->setOnSelect(
      [this](const std::string& id) { std::visit([this](const auto& r) { r.go(deps_.navigator); }, railRoute(id)); });
  deps_.rail->setItems(railPrimaryItems(0), railFooterItems(0));

  band_.signal_clicked().connect([this] {
    engine::guard(kShellLibrary, "while opening the conflicts", [&] { ConflictsRoute{}.go(deps_.navigator); });
  });

  // Every press anywhere in the shell is activity; the capture phase sees it
  // before the control under it, which still gets it.
  presses_ = Gtk::GestureMultiPress::create(root_);
  presses_->set_button(0);
  presses_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  presses_->signal_pressed().connect(
      [this](int, double, double) { autoLock_.lastActivity = deps_.clock.steady_now(); });

  root_.signal_key_press_event().connect([this](GdkEventKey* e) {
    bool handled = false;
    engine::guard(kShellLibrary, "while handling a shortcut", [&] { handled = onKey(e); });
    return handled;
  });
  mapConn_ = content_.signal_map().connect([this] { content_.grab_focus(); });

  watchWindow();

  if (deps_.scope.read(armIdleTimerProvider)) {
    timer_.start(deps_.timers, kShellLibrary, "while ticking", [this] { tick(); });
  }

  // A failing load is not caught here: it reaches the dispatcher handler.
  bridgeClient(deps_.scope).coreApiVaultConflicts().done(liveness_.token(), [this](std::vector<std::string> conflicts) {
    if (!conflicts.empty()) band_.show();
  });
  root_.show_all();
}

VaultShell::~VaultShell() {
  liveness_.reset();
  timer_.stop();
  stateConn_.disconnect();
  unmapConn_.disconnect();
  deleteConn_.disconnect();
  mapConn_.disconnect();
  // Nothing a signed-in page opened outlives the shell.
  deps_.dialogs.closeSignedIn();
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    pages_.remove(it->page->widget());
    discardLater(std::move(it->page));
  }
  entries_.clear();
}

void VaultShell::watchWindow() {
  if (deps_.window == nullptr) return;
  stateConn_ = deps_.window->signal_window_state_event().connect([this](GdkEventWindowState* e) {
    if (e->new_window_state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) lockNow();
    return false;
  });
  unmapConn_ = deps_.window->signal_unmap().connect([this] { lockNow(); });
  deleteConn_ = deps_.window->signal_delete_event().connect(
      [this](GdkEventAny*) {
        closing_ = true;
        return false;
      },
      false);
}

void VaultShell::lockNow() {
  // One hide brings both an unmap and a withdrawn state: one lock is enough,
  // and its completion removes this shell.
  if (closing_ || lockRequested_) return;
  lockRequested_ = true;
  engine::guard(kShellLibrary, "while locking",
                [&] { deps_.scope.read(vaultSessionProvider)->lock().done([](engine::Unit) {}); });
}

bool VaultShell::onKey(GdkEventKey* e) {
  if (gdk_keyval_to_lower(e->keyval) != GDK_KEY_k) return false;
  GdkModifierType mods = static_cast<GdkModifierType>(e->state & gtk_accelerator_get_default_mod_mask());
  if (!(mods & (GDK_CONTROL_MASK | GDK_SUPER_MASK | GDK_META_MASK)) || (mods & (GDK_SHIFT_MASK | GDK_MOD1_MASK))) {
    return false;
  }
  // Never a second dialog.
  if (deps_.dialogs.isOpen()) return true;
  if (deps_.openSearch) deps_.openSearch(pageContext_);
  return true;
}

void VaultShell::tick() { runTick(deps_.scope, deps_.clock, autoLock_); }

void VaultShell::replacePages(std::unique_ptr<Page> page, const std::string& location) {
  std::vector<Entry> old = std::move(entries_);
  entries_.clear();
  entries_.push_back({std::move(page), location});
  show(location);
  for (auto it = old.rbegin(); it != old.rend(); ++it) {
    pages_.remove(it->page->widget());
    discardLater(std::move(it->page));
  }
}

void VaultShell::pushPage(std::unique_ptr<Page> page, const std::string& location) {
  entries_.push_back({std::move(page), location});
  show(location);
}

void VaultShell::popPage() {
  if (!canPop()) return;
  Entry top = std::move(entries_.back());
  entries_.pop_back();
  show(entries_.back().location);
  pages_.remove(top.page->widget());
  discardLater(std::move(top.page));
}

const std::string& VaultShell::location() const {
  static const std::string none;
  return entries_.empty() ? none : entries_.back().location;
}

Page* VaultShell::topPage() const { return entries_.empty() ? nullptr : entries_.back().page.get(); }

void VaultShell::show(const std::string& location) {
  Gtk::Widget& w = entries_.back().page->widget();
  if (w.get_parent() == nullptr) pages_.add(w);
  w.show_all();
  pages_.set_visible_child(w);
  int index = railIndex(location);
  deps_.rail->setItems(railPrimaryItems(index), railFooterItems(index));
}

}  // namespace zenquil
