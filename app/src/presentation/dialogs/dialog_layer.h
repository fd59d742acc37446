// In-window dialogs, in a layer above the whole frame. A separate GTK dialog
// window cannot close on a press outside it, so each dialog is a barrier (30 %
// near-black, closing the dialog with no answer when pressed) and a centred
// card with 420 px of content, both overlays of the frame.
//
// Keyboard modality is ours: GTK passes keys to the window's focus widget and
// its focus traversal ignores grabs, so while a dialog is open Tab cycles
// inside its card and focus that lands outside is moved back. Escape closes
// the top dialog with no answer, and focus returns to the control that had it
// when the dialog opened. The frame is not an ancestor of the layer, so its
// shortcuts and its presses never see the dialog's keys and presses.
//
// Dialogs and file dialogs opened from signed-in pages close together (with
// no answer) when the signed-in shell goes.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/file_chooser.h"

namespace zenquil {

class DialogLayer {
 public:
  class Dialog;
  // The layer wraps frame content set with setFrame().
  DialogLayer();
  ~DialogLayer();
  DialogLayer(const DialogLayer&) = delete;
  DialogLayer& operator=(const DialogLayer&) = delete;

  Gtk::Widget& widget() { return overlay_; }
  void setFrame(Gtk::Widget* frame);

  // Shows content (the caller keeps owning it, and must keep it alive while
  // the dialog is open). onDismiss runs once when the dialog closes with no
  // answer: the barrier, Escape, or the shell going. close() on the handle
  // closes without running it.
  std::shared_ptr<Dialog> open(const std::string& title, Gtk::Widget& content, std::function<void()> onDismiss,
                               bool signedIn = true);

  bool isOpen() const { return !dialogs_.empty(); }
  size_t openCount() const { return dialogs_.size(); }
  // Closes every dialog and file dialog a signed-in page opened, with no answer.
  void closeSignedIn();
  void trackFileDialog(std::shared_ptr<engine::PendingDialog> dialog, bool signedIn = true);

  // The layer of the application's window (the last one created).
  static DialogLayer* current();

  class Dialog {
   public:
    void close();  // no answer, onDismiss not run
    bool isOpen() const { return layer_ != nullptr; }
    Gtk::Widget& card() { return *card_; }

   private:
    friend class DialogLayer;
    DialogLayer* layer_ = nullptr;
    std::unique_ptr<Gtk::EventBox> barrier_;
    std::unique_ptr<Gtk::Box> card_;
    Gtk::Widget* content_ = nullptr;
    std::function<void()> onDismiss_;
    GtkWidget* opener_ = nullptr;  // weak pointer: cleared if the opener dies
    bool signedIn_ = true;
  };

 private:
  void remove(Dialog& d, bool dismissed);
  void dismissTop();
  bool onWindowFocus(Gtk::DirectionType direction);
  void onWindowSetFocus(Gtk::Widget* widget);
  void attachWindow();

  Gtk::Overlay overlay_;
  Gtk::Widget* frame_ = nullptr;
  std::vector<std::shared_ptr<Dialog>> dialogs_;
  std::vector<std::pair<std::weak_ptr<engine::PendingDialog>, bool>> fileDialogs_;
  Gtk::Window* window_ = nullptr;
  sigc::connection focusConn_, setFocusConn_;
  bool refocusQueued_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace zenquil
