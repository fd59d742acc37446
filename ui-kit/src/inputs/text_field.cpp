#include "ui_kit/inputs/text_field.h"

#include "ui_kit/theme/context.h"
#include "ui_kit/theme/text.h"

namespace quorvel {

TextField::TextField(const std::string& label, const std::string& hint)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4), caption_(label), error_() {
  caption_.set_halign(Gtk::ALIGN_START);
  caption_.get_style_context()->add_class("zq-field-label");
  // The input decoration's label and error styles: label and caption.
  const auto typography = quorvelTypography(nullptr);
  applyTextMetrics(caption_, typography->styles->label);
  // The caption names the entry for assistive tools (GTK adds the labelled-by relation).
  caption_.set_mnemonic_widget(entry_);
  entry_.set_placeholder_text(hint);
  error_.set_halign(Gtk::ALIGN_START);
  error_.set_line_wrap(true);
  error_.get_style_context()->add_class("zq-field-error");
  applyTextMetrics(error_, typography->styles->caption);
  error_.set_no_show_all(true);
  pack_start(caption_, false, false);
  pack_start(entry_, false, false);
  pack_start(error_, false, false);
}

void TextField::setError(const std::string& text) {
  error_.set_text(text);
  error_.set_visible(!text.empty());
  if (text.empty())
    entry_.get_style_context()->remove_class("error");
  else
    entry_.get_style_context()->add_class("error");
}

}  // namespace quorvel
