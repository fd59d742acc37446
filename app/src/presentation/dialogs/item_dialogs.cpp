/*
 * Two forms shown through DialogLayer, each owning its widgets as members and lending content_ to
 * the layer. EditorDialog turns kind, name and secret into one putItem() call and closes on
 * success. GeneratorDialog fetches a password, keeps it in held_ and hands it to the clipboard
 * guard on Copy. Results arrive later in callbacks tied to liveness_, which both destructors reset
 * before anything else. Closing by handle skips the dismiss callback given to open(), so each
 * finish() calls the owner itself.
 */
#include "presentation/dialogs/item_dialogs.h"

#include <cmath>

#include "bridge/core_lib_api.h"
#include "clipboard/clipboard_guard.h"
#include "providers/providers.h"
#include "session/item_kind.h"
#include "ui_kit/buttons/kit_button.h"

namespace zenquil {

using quorvel::ButtonKind;
using quorvel::styleButton;

namespace {
void buttonRow(Gtk::Box& row) { row.set_halign(Gtk::ALIGN_END); }
}  // namespace

EditorDialog::EditorDialog(const PageContext& ctx, std::function<void(bool)> onAnswer)
    : session_(ctx.scope.read(vaultSessionProvider)), onAnswer_(std::move(onAnswer)) {
  // Rows follow the order of kItemKinds, because kind() uses the row number as an index into it.
  for (const auto& k : kItemKinds) kind_.append(std::string(k.label));
  kind_.set_active(0);
  setWidgetId(kind_, "editor.kind");
  kind_.get_accessible()->set_name("Kind");
  setWidgetId(name_.entry(), "editor.name");
  setWidgetId(secret_.entry(), "editor.secret");
  setWidgetId(error_, "editor.error");
  setWidgetId(cancel_, "editor.cancel");
  setWidgetId(save_, "editor.save");
  auto& secret = secret_.entry();
  secret.set_visibility(false);
  secret.set_invisible_char(U'•');
  // A pasted key or note keeps its line breaks.
  secret.property_truncate_multiline() = false;
  secret.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  secret.set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK);
  // Set once by hand: the first row was chosen before the handler below was connected.
  secret_.setCaption(std::string(secretFieldFor(kind())));
  kind_.signal_changed().connect([this] { secret_.setCaption(std::string(secretFieldFor(kind()))); });
  styleButton(cancel_, ButtonKind::text);
  styleButton(save_, ButtonKind::filled);
  cancel_.signal_clicked().connect([this] { finish(false); });
  save_.signal_clicked().connect([this] { save(); });
  buttonRow(buttons_);
  buttons_.pack_start(cancel_, false, false);
  buttons_.pack_start(save_, false, false);
  addDialogTitle(content_, "New item");
  content_.pack_start(kind_, false, false);
  content_.pack_start(name_, false, false);
  content_.pack_start(secret_, false, false);
  content_.pack_start(error_, false, false);
  content_.pack_start(buttons_, false, false);
  content_.show_all();
  handle_ = ctx.dialogs.open("New item", content_, [this] {
    // Dismissed: no answer, the state goes with the dialog.
    secret_.entry().set_text("");
  });
}

EditorDialog::~EditorDialog() {
  liveness_.reset();
  if (isOpen()) handle_->close();
}

// With no active row GTK gives -1, which fails the range check and yields code 1.
int EditorDialog::kind() const {
  int i = kind_.get_active_row_number();
  return i >= 0 && i < static_cast<int>(kItemKinds.size()) ? kItemKinds[static_cast<size_t>(i)].code : 1;
}

// saving_ turns away further clicks until an answer comes. A failure resets it and leaves the
// fields filled, so Save can be pressed again.
void EditorDialog::save() {
  if (saving_) return;
  saving_ = true;
  int k = kind();
  SecretText value(gtk_entry_get_text(secret_.entry().gobj()));  // no plain copy
  session_->putItem(k, name_.entry().get_text().raw(), std::string(secretFieldFor(k)), value)
      .done(
          liveness_.token(),
          [this](std::string) {
            saving_ = false;
            // finish() closes without the dismiss callback that empties this field, so it is
            // emptied first.
            secret_.entry().set_text("");
            finish(true);
          },
          [this](std::exception_ptr e) {
            saving_ = false;
            error_.show(e);
          });
}

void EditorDialog::finish(bool answer) {
  if (isOpen()) handle_->close();
  if (onAnswer_) onAnswer_(answer);
}

GeneratorDialog::GeneratorDialog(const PageContext& ctx, std::function<void()> onClosed)
    : guard_(ctx.scope.read(clipboardGuardProvider)),
      client_(ctx.scope.read(bridgeClientProvider)),
      onClosed_(std::move(onClosed)) {
  styleLabel(length_, "t-body-strong", false, LabelWidth::Fill);
  length_.set_text("Length 20");
  setWidgetId(length_, "gen.length");
  // Starts at 20, runs from 12 to 128 in steps of 1. The page size of 0 matters: GTK stops at
  // upper minus page size, so 10 would end the slider at 118.
  slider_.set_adjustment(Gtk::Adjustment::create(20, 12, 128, 1, 1, 0));
  slider_.set_digits(0);
  slider_.set_round_digits(0);
  slider_.set_draw_value(true);
  slider_.set_value(20);
  setWidgetId(slider_, "gen.slider");
  slider_.get_accessible()->set_name("Length");
  slider_.signal_value_changed().connect([this] { length_.set_text("Length " + std::to_string(length())); });
  styleLabel(password_, "t-mono", true, LabelWidth::Fill);
  password_.set_selectable(true);
  // open() calls show_all() on the card, which would otherwise reveal this label while it is still
  // empty.
  password_.set_no_show_all(true);
  setWidgetId(password_, "gen.password");
  setWidgetId(error_, "gen.error");
  setWidgetId(generate_, "gen.generate");
  setWidgetId(copy_, "gen.copy");
  setWidgetId(close_, "gen.close");
  styleButton(generate_, ButtonKind::text);
  styleButton(copy_, ButtonKind::filled);
  styleButton(close_, ButtonKind::text);
  copy_.set_sensitive(false);
  generate_.signal_clicked().connect([this] { generate(); });
  copy_.signal_clicked().connect([this] { copy(); });
  close_.signal_clicked().connect([this] { finish(); });
  buttonRow(buttons_);
  buttons_.pack_start(generate_, false, false);
  buttons_.pack_start(copy_, false, false);
  buttons_.pack_start(close_, false, false);
  addDialogTitle(content_, "Generator");
  content_.pack_start(length_, false, false);
  content_.pack_start(slider_, false, false);
  content_.pack_start(password_, false, false);
  content_.pack_start(error_, false, false);
  content_.pack_start(buttons_, false, false);
  content_.show_all();
  password_.hide();
  // Stands in for finish() on a dismissal. finish() closes by handle, which skips this, so one
  // closing calls onClosed_ once.
  handle_ = ctx.dialogs.open("Generator", content_, [this] {
    setPassword(std::nullopt);
    if (onClosed_) onClosed_();
  });
}

GeneratorDialog::~GeneratorDialog() {
  liveness_.reset();
  setPassword(std::nullopt);
  if (isOpen()) handle_->close();
}

// Rounds rather than truncates: 19.6 gives 20, where a bare cast gives 19. The slider's range
// keeps the result within the uint16_t that generate() passes.
int GeneratorDialog::length() const { return static_cast<int>(std::lround(slider_.get_value())); }

// The one place that changes held_, so the Copy button and the label follow whether a password is
// held.
void GeneratorDialog::setPassword(std::optional<SecretText> password) {
  held_ = std::move(password);
  copy_.set_sensitive(held_.has_value());
  if (held_) {
    password_.set_text(std::string(held_->view()));
    password_.show();
  } else {
    password_.set_text("");
    password_.hide();
  }
}

void GeneratorDialog::generate() {
  client_->coreApiVaultGeneratePassword(static_cast<uint16_t>(length()))
      .done(
          liveness_.token(),
          [this](SecretText password) {
            error_.clear();
            setPassword(std::move(password));
          },
          [this](std::exception_ptr e) { error_.show(e); });
}

// The password leaves the dialog only once the copy has succeeded; after a failure it is still
// held for another try.
void GeneratorDialog::copy() {
  if (!held_) return;
  guard_->copy(*held_).done(
      liveness_.token(),
      [this](engine::Unit) {
        error_.clear();
        setPassword(std::nullopt);
      },
      [this](std::exception_ptr e) { error_.show(e); });
}

void GeneratorDialog::finish() {
  setPassword(std::nullopt);
  if (isOpen()) handle_->close();
  if (onClosed_) onClosed_();
}

}  // namespace zenquil
