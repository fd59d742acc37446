#include "ui_kit/inputs/text_field.h"

#include "ui_kit/layout/widget_id.h"
#include "ui_kit/theme/context.h"
#include "ui_kit/theme/text.h"

namespace quorvel {

TextField::TextField(const std::string& label, TextFieldOptions options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4), error_() {
  caption_.set_use_markup(false);
  caption_.set_halign(Gtk::ALIGN_START);
  caption_.get_style_context()->add_class("zq-field-label");
  // The input decoration's label and error styles: label and caption.
  const auto typography = quorvelTypography(nullptr);
  applyTextMetrics(caption_, typography->styles->label);
  if (!options.hint.empty()) entry_.set_placeholder_text(options.hint);
  if (!options.id.empty()) setWidgetId(entry_, options.id);
  if (options.masked) {
    entry_.set_visibility(false);
    entry_.set_invisible_char(0x2022);
    entry_.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
    atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(entry_.gobj())), ATK_ROLE_PASSWORD_TEXT);
  }
  // Focus selects nothing (the app turns gtk-entry-select-on-focus off); a field that loses the focus drops a
  // selection made in it, so no field but the focused one shows a highlight and none holds PRIMARY.
  entry_.signal_focus_out_event().connect(
      [this](GdkEventFocus*) {
        int at = entry_.get_position();
        entry_.select_region(at, at);
        return false;
      },
      false);
  // The mnemonic widget gives the caption LABEL_FOR and the entry LABELLED_BY.
  caption_.set_mnemonic_widget(entry_);
  setCaption(label);
  error_.set_halign(Gtk::ALIGN_START);
  error_.set_line_wrap(true);
  error_.get_style_context()->add_class("zq-field-error");
  applyTextMetrics(error_, typography->styles->caption);
  error_.set_no_show_all(true);
  pack_start(caption_, false, false);
  pack_start(entry_, false, false);
  pack_start(error_, false, false);
  // Shown here: a form may hide the field with no-show-all, and show_all would then never reach them.
  caption_.show();
  entry_.show();
}

void TextField::setCaption(const std::string& label) {
  caption_.set_text(label);
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(entry_.gobj())), label.c_str());
}

void TextField::setError(const std::string& text) {
  error_.set_text(text);
  error_.set_visible(!text.empty());
  if (text.empty()) entry_.get_style_context()->remove_class("error");
  else entry_.get_style_context()->add_class("error");
}

}  // namespace quorvel
