/*
 * Stacks dialogs over the frame in one Gtk::Overlay and keeps keyboard focus in the newest. open()
 * builds a barrier and a card, appends the Dialog to dialogs_, whose back is the top, and moves
 * focus into the card. The handle, the barrier, Escape and closeSignedIn() all close through
 * remove(), which takes the widgets down, settles the focus and may run onDismiss. Two handlers
 * that attachWindow() puts on the window hold Tab inside the top card and bring back focus that
 * strays.
 */
#include "presentation/dialogs/dialog_layer.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>

#include "engine/async.h"
#include "engine/errors.h"

namespace zenquil {
namespace {

constexpr int kCardContentWidth = 420;
DialogLayer* gCurrent = nullptr;

const char* kLayerCss =
    ".zq-dialog-barrier { background-color: rgba(10, 10, 10, 0.3); }\n"
    ".zq-dialog-card { background-color: @theme_bg_color; padding: 24px; border-radius: 12px; }\n";

void addLayerCss(Gtk::Widget& w) {
  static Glib::RefPtr<Gtk::CssProvider> provider = [] {
    auto p = Gtk::CssProvider::create();
    p->load_from_data(kLayerCss);
    return p;
  }();
  // Just under the application's theme, whose dialog class wins where it styles the card.
  w.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION - 1);
}

bool inside(Gtk::Widget* w, Gtk::Widget& container) {
  for (; w != nullptr; w = w->get_parent()) {
    if (w == &container) return true;
  }
  return false;
}

}  // namespace

DialogLayer::DialogLayer() {
  overlay_.set_name("dialog-layer");
  overlay_.signal_hierarchy_changed().connect([this](Gtk::Widget*) { attachWindow(); });
  gCurrent = this;
}

DialogLayer::~DialogLayer() {
  focusConn_.disconnect();
  setFocusConn_.disconnect();
  while (!dialogs_.empty()) remove(*dialogs_.back(), false);
  if (gCurrent == this) gCurrent = nullptr;
}

DialogLayer* DialogLayer::current() { return gCurrent; }

void DialogLayer::setFrame(Gtk::Widget* frame) {
  if (frame_ != nullptr) overlay_.remove();
  frame_ = frame;
  if (frame_ != nullptr) {
    overlay_.add(*frame_);
    frame_->show();
  }
}

// Runs on hierarchy changes and again from open(); the early return keeps one window from being
// connected twice. Outside a window the cast gives null and no handler stays connected.
void DialogLayer::attachWindow() {
  auto* window = dynamic_cast<Gtk::Window*>(overlay_.get_toplevel());
  if (window == window_) return;
  focusConn_.disconnect();
  setFocusConn_.disconnect();
  window_ = window;
  if (window_ == nullptr) return;
  focusConn_ = window_->signal_focus().connect(
      [this](Gtk::DirectionType d) {
        bool handled = false;
        engine::guard("ui-dialogs", "while moving focus", [&] { handled = onWindowFocus(d); });
        return handled;
      },
      false);
  setFocusConn_ = window_->signal_set_focus().connect(
      [this](Gtk::Widget* w) { engine::guard("ui-dialogs", "while moving focus", [&] { onWindowSetFocus(w); }); });
}

std::shared_ptr<DialogLayer::Dialog> DialogLayer::open(const std::string& title, Gtk::Widget& content,
                                                       std::function<void()> onDismiss, bool signedIn) {
  attachWindow();
  auto d = std::make_shared<Dialog>();
  d->layer_ = this;
  d->content_ = &content;
  d->onDismiss_ = std::move(onDismiss);
  d->signedIn_ = signedIn;
  // Read before the focus is cleared below. GLib nulls opener_ through its address when the widget
  // dies, so the Dialog must not move until remove() unregisters the pointer.
  if (window_ != nullptr && window_->get_focus() != nullptr) {
    d->opener_ = window_->get_focus()->gobj();
    g_object_add_weak_pointer(G_OBJECT(d->opener_), reinterpret_cast<gpointer*>(&d->opener_));
  }

  d->barrier_ = std::make_unique<Gtk::EventBox>();
  d->barrier_->set_name("dialog.barrier");
  d->barrier_->get_style_context()->add_class("zq-dialog-barrier");
  addLayerCss(*d->barrier_);
  d->barrier_->set_hexpand(true);
  d->barrier_->set_vexpand(true);
  // Raw, because a shared pointer held by the barrier's own handler would keep the Dialog alive in
  // a cycle. It is matched against the open dialogs before use.
  Dialog* raw = d.get();
  d->barrier_->signal_button_press_event().connect([this, raw](GdkEventButton*) {
    engine::guard("ui-dialogs", "while closing a dialog", [&] {
      for (auto& open : dialogs_) {
        if (open.get() == raw) {
          remove(*raw, true);
          break;
        }
      }
    });
    return true;
  });

  d->card_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  d->card_->set_name("dialog.card");
  d->card_->get_style_context()->add_class("zq-dialog-card");
  d->card_->get_style_context()->add_class("dialog");
  d->card_->get_style_context()->add_class("background");
  addLayerCss(*d->card_);
  d->card_->set_halign(Gtk::ALIGN_CENTER);
  d->card_->set_valign(Gtk::ALIGN_CENTER);
  content.set_size_request(kCardContentWidth, -1);
  d->card_->pack_start(content, true, true);
  d->card_->signal_key_press_event().connect(
      [this](GdkEventKey* e) {
        if (e->keyval != GDK_KEY_Escape) return false;
        engine::guard("ui-dialogs", "while closing a dialog", [&] { dismissTop(); });
        return true;
      },
      false);
  AtkObject* acc = gtk_widget_get_accessible(GTK_WIDGET(d->card_->gobj()));
  atk_object_set_role(acc, ATK_ROLE_DIALOG);
  atk_object_set_name(acc, title.c_str());

  overlay_.add_overlay(*d->barrier_);
  overlay_.add_overlay(*d->card_);
  d->barrier_->show_all();
  d->card_->show_all();
  // Added before the focus moves: onWindowSetFocus() compares with the back of dialogs_ and would
  // otherwise judge the new card by the dialog below it.
  dialogs_.push_back(d);

  if (window_ != nullptr) window_->unset_focus();
  d->card_->child_focus(Gtk::DIR_TAB_FORWARD);
  return d;
}

void DialogLayer::Dialog::close() {
  if (layer_ != nullptr) layer_->remove(*this, false);
}

// A dialog no longer in the list is ignored, so a second close does nothing. keep holds the Dialog
// once erase() drops the list's reference, since d is used to the end.
void DialogLayer::remove(Dialog& d, bool dismissed) {
  auto it = std::find_if(dialogs_.begin(), dialogs_.end(), [&](const auto& p) { return p.get() == &d; });
  if (it == dialogs_.end()) return;
  std::shared_ptr<Dialog> keep = *it;
  dialogs_.erase(it);
  d.layer_ = nullptr;
  if (d.content_ != nullptr && d.content_->get_parent() == d.card_.get()) d.card_->remove(*d.content_);
  d.content_ = nullptr;
  // The cast reaches Container::remove(Widget&), which Gtk::Bin's remove() without arguments
  // hides.
  static_cast<Gtk::Container&>(overlay_).remove(*d.card_);
  static_cast<Gtk::Container&>(overlay_).remove(*d.barrier_);
  d.card_.reset();
  d.barrier_.reset();
  GtkWidget* opener = d.opener_;
  if (opener != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(opener), reinterpret_cast<gpointer*>(&d.opener_));
    d.opener_ = nullptr;
  }
  // The opener gets focus back only when no dialog remains. With A and then B open, closing B
  // moves focus into A's card, whatever B's opener was.
  if (dialogs_.empty()) {
    if (opener != nullptr && gtk_widget_get_mapped(opener)) gtk_widget_grab_focus(opener);
  } else if (window_ != nullptr) {
    window_->unset_focus();
    dialogs_.back()->card_->child_focus(Gtk::DIR_TAB_FORWARD);
  }
  // Comes last, after the list and focus are settled, because the callback may open or close
  // dialogs itself. Without a dismissal it is just dropped.
  auto onDismiss = std::move(d.onDismiss_);
  if (dismissed && onDismiss) onDismiss();
}

void DialogLayer::dismissTop() {
  if (!dialogs_.empty()) remove(*dialogs_.back(), true);
}

void DialogLayer::closeSignedIn() {
  for (auto it = dialogs_.rbegin(); it != dialogs_.rend();) {
    if ((*it)->signedIn_) {
      std::shared_ptr<Dialog> d = *it;
      remove(*d, true);
      // remove() erases from the vector and onDismiss may change it too, so the walk restarts at
      // the top. With A signed out and B, C signed in, C closes, then B, and A stays.
      it = dialogs_.rbegin();
    } else {
      ++it;
    }
  }
  auto files = std::move(fileDialogs_);
  fileDialogs_.clear();
  for (auto& [weak, signedIn] : files) {
    if (!signedIn) {
      fileDialogs_.emplace_back(weak, signedIn);
    } else if (auto d = weak.lock()) {
      d->close();
    }
  }
}

void DialogLayer::trackFileDialog(std::shared_ptr<engine::PendingDialog> dialog, bool signedIn) {
  std::erase_if(fileDialogs_, [](const auto& e) { return e.first.expired(); });
  fileDialogs_.emplace_back(dialog, signedIn);
}

// Connected ahead of GTK's own handler, so true stops the window's normal traversal while a dialog
// is open. With three controls, Tab on the third makes the first child_focus() fail and the second
// one start over.
bool DialogLayer::onWindowFocus(Gtk::DirectionType direction) {
  if (dialogs_.empty()) return false;
  Gtk::Box& card = *dialogs_.back()->card_;
  if (card.child_focus(direction)) return true;
  // The end of the card's chain: wrap around to its other end.
  window_->unset_focus();
  card.child_focus(direction);
  return true;
}

// Null is let through because the layer itself clears the focus before moving it. refocusQueued_
// folds several strays into one idle call.
void DialogLayer::onWindowSetFocus(Gtk::Widget* widget) {
  if (dialogs_.empty() || widget == nullptr || inside(widget, *dialogs_.back()->card_) || refocusQueued_) return;
  // Not from inside the focus change itself: GTK is still busy with it.
  refocusQueued_ = true;
  std::weak_ptr<int> alive = alive_;
  engine::idle([this, alive] {
    // The layer may be gone by now, so the token is tested before any member is touched.
    if (alive.expired()) return;
    refocusQueued_ = false;
    if (dialogs_.empty() || window_ == nullptr) return;
    Gtk::Widget* focus = window_->get_focus();
    if (focus != nullptr && inside(focus, *dialogs_.back()->card_)) return;
    window_->unset_focus();
    dialogs_.back()->card_->child_focus(Gtk::DIR_TAB_FORWARD);
  });
}

}  // namespace zenquil
