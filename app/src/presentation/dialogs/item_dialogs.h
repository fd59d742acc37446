// The item editor and the password generator, both in the frame's dialog
// layer, so they close and drop their state when the signed-in shell goes.
//
// Ids: editor.kind, editor.name, editor.secret, editor.cancel, editor.save,
// editor.error; gen.length, gen.slider, gen.password, gen.generate, gen.copy,
// gen.close, gen.error.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>

#include "presentation/dialogs/dialog_layer.h"
#include "presentation/pages/page.h"
#include "presentation/widgets/screen_parts.h"
#include "secret/secret_text.h"
#include "ui_kit/inputs/text_field.h"

namespace zenquil {

class ClipboardGuard;
namespace bridge {
class CoreLibApi;
}

class EditorDialog {
 public:
  // onAnswer gets true after a save, false on Cancel; a dismissal gives none.
  EditorDialog(const PageContext& ctx, std::function<void(bool)> onAnswer);
  ~EditorDialog();
  bool isOpen() const { return handle_ && handle_->isOpen(); }

 private:
  void save();
  void finish(bool answer);
  int kind() const;

  VaultSession* session_;
  std::function<void(bool)> onAnswer_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::ComboBoxText kind_;
  quorvel::TextField name_{"Name"};
  quorvel::TextField secret_{"password"};
  ScreenErrorLine error_;
  Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button cancel_{"Cancel"}, save_{"Save"};
  bool saving_ = false;
  std::shared_ptr<DialogLayer::Dialog> handle_;
  engine::Liveness liveness_;
};

class GeneratorDialog {
 public:
  GeneratorDialog(const PageContext& ctx, std::function<void()> onClosed);
  ~GeneratorDialog();
  bool isOpen() const { return handle_ && handle_->isOpen(); }

 private:
  int length() const;
  void generate();
  void copy();
  void setPassword(std::optional<SecretText> password);
  void finish();

  ClipboardGuard* guard_;
  bridge::CoreLibApi* client_;
  std::function<void()> onClosed_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Label length_;
  Gtk::Scale slider_;
  Gtk::Label password_;
  ScreenErrorLine error_;
  Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button generate_{"Generate"}, copy_{"Copy"}, close_{"Close"};
  std::optional<SecretText> held_;
  std::shared_ptr<DialogLayer::Dialog> handle_;
  engine::Liveness liveness_;
};

// A dialog object that drops itself, from the main loop, once it has closed.
template <class D>
void dropLater(std::unique_ptr<D>& slot) {
  if (!slot) return;
  std::shared_ptr<D> gone(std::move(slot));
  engine::idle([gone] {});
}

}  // namespace zenquil
