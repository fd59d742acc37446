#include "forms/widgets.h"

#include <algorithm>

#include "engine/errors.h"
#include "presentation/pages/page.h"
#include "ui_kit/theme/text.h"

namespace zenquil {

void setAccessibleName(Gtk::Widget& widget, const std::string& name) {
  atk_object_set_name(gtk_widget_get_accessible(widget.gobj()), name.c_str());
}

void styleLabel(Gtk::Label& label, const char* cssClass, bool wrap, LabelWidth width) {
  if (!quorvel::applyTextClass(label, cssClass)) g_warning("no text style or role has the class %s", cssClass);
  label.set_use_markup(false);
  label.set_xalign(0);
  label.set_line_wrap(wrap);
  if (wrap) label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  if (width == LabelWidth::Fill) {
    label.set_halign(Gtk::ALIGN_FILL);
    if (!wrap) label.set_ellipsize(Pango::ELLIPSIZE_END);
    // Without a width request a long label would ask for its whole width.
    label.set_width_chars(1);
    label.set_max_width_chars(1);
  }
}

void styleButton(Gtk::Button& button, const char* cssClass, const std::string& id) {
  button.get_style_context()->add_class(cssClass);
  if (auto* child = dynamic_cast<Gtk::Label*>(button.get_child())) child->set_use_markup(false);
  setWidgetId(button, id);
  setAccessibleName(button, button.get_label());
}

// ---- FormColumn -------------------------------------------------------------

void FormColumn::Clamp::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child()) child->get_preferred_width(minimum, natural);
  minimum = std::min(minimum, maxWidth_);
  natural = std::clamp(natural, minimum, maxWidth_);
}

void FormColumn::Clamp::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child()) child->get_preferred_height_for_width(std::min(width, maxWidth_), minimum, natural);
}

void FormColumn::Clamp::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (const Gtk::Widget* child = get_child()) child->get_preferred_height(minimum, natural);
}

void FormColumn::Clamp::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  Gtk::Widget* child = get_child();
  if (child == nullptr || !child->get_visible()) return;
  int childMin = 0, childNat = 0;
  child->get_preferred_width(childMin, childNat);
  int width = std::max(std::min(allocation.get_width(), maxWidth_), std::min(childMin, allocation.get_width()));
  Gtk::Allocation a(allocation.get_x() + (allocation.get_width() - width) / 2, allocation.get_y(), width,
                    allocation.get_height());
  child->size_allocate(a);
}

FormColumn::FormColumn(int maxWidth, int spacing) : clamp_(maxWidth), box_(Gtk::ORIENTATION_VERTICAL, spacing) {
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  get_style_context()->add_class("zq-page");
  box_.set_margin_top(32);
  box_.set_margin_bottom(32);
  box_.set_margin_start(24);
  box_.set_margin_end(24);
  box_.set_valign(Gtk::ALIGN_START);
  clamp_.add(box_);
  add(clamp_);
}

// ---- LabeledField -----------------------------------------------------------

LabeledField::LabeledField(const std::string& caption, const std::string& id, bool masked, const std::string& hint)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4) {
  styleLabel(caption_, "t-label-large", false);
  caption_.set_text(caption);
  entry_.set_hexpand(true);
  if (!hint.empty()) entry_.set_placeholder_text(hint);
  setWidgetId(entry_, id);
  if (masked) {
    entry_.set_visibility(false);
    entry_.set_invisible_char(0x2022);
    entry_.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
    atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(entry_.gobj())), ATK_ROLE_PASSWORD_TEXT);
  }
  // Focus selects the whole text; a field that loses the focus drops that
  // selection, so no field but the focused one shows a highlight.
  entry_.signal_focus_out_event().connect(
      [this](GdkEventFocus*) {
        int at = entry_.get_position();
        entry_.select_region(at, at);
        return false;
      },
      false);
  // The mnemonic widget gives the caption LABEL_FOR and the entry LABELLED_BY.
  caption_.set_mnemonic_widget(entry_);
  setCaption(caption);
  pack_start(caption_, false, false);
  pack_start(entry_, false, false);
  // Shown here: a form may hide the row with no-show-all, and show_all would
  // then never reach them.
  caption_.show();
  entry_.show();
}

void LabeledField::setCaption(const std::string& caption) {
  caption_.set_text(caption);
  setAccessibleName(entry_, caption);
}

// ---- MultiLineField ---------------------------------------------------------

MultiLineField::MultiLineField(const std::string& caption, const std::string& id)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4) {
  styleLabel(caption_, "t-label-large", false);
  caption_.set_text(caption);
  view_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  view_.set_accepts_tab(false);
  view_.set_left_margin(8);
  view_.set_right_margin(8);
  view_.set_top_margin(6);
  view_.set_bottom_margin(6);
  view_.get_style_context()->add_class("t-mono-sm");
  setWidgetId(view_, id);
  frame_.set_shadow_type(Gtk::SHADOW_IN);
  frame_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  frame_.set_min_content_height(96);
  frame_.add(view_);
  caption_.set_mnemonic_widget(view_);
  setAccessibleName(view_, caption);
  // GTK's own paste turns CR and CRLF into LF; a kit must arrive as printed.
  g_signal_connect(view_.gobj(), "paste-clipboard", G_CALLBACK(+[](GtkTextView* view, gpointer self) {
                     g_signal_stop_emission_by_name(view, "paste-clipboard");
                     engine::guard("ui-forms", "while pasting", [self] {
                       static_cast<MultiLineField*>(self)->pasteVerbatim();
                     });
                   }),
                   this);
  pack_start(caption_, false, false);
  pack_start(frame_, false, false);
  caption_.show();
  frame_.show_all();
}

void MultiLineField::pasteVerbatim() {
  if (!view_.get_editable()) return;
  Glib::RefPtr<Gtk::TextBuffer> buffer = view_.get_buffer();
  auto clipboard = Gtk::Clipboard::get_for_display(view_.get_display(), GDK_SELECTION_CLIPBOARD);
  // The buffer is held by the callback, so a page removed meanwhile is harmless.
  clipboard->request_contents("UTF8_STRING", [buffer](const Gtk::SelectionData& data) {
    if (data.get_length() < 0) return;
    std::string raw = data.get_data_as_string();
    if (raw.empty() || !g_utf8_validate(raw.data(), static_cast<gssize>(raw.size()), nullptr)) return;
    buffer->erase_selection(true, true);
    buffer->insert_interactive_at_cursor(raw, true);
  });
}

std::string MultiLineField::text() const {
  // Hidden characters included, so nothing pasted is dropped.
  auto buffer = const_cast<Gtk::TextView&>(view_).get_buffer();
  return buffer->get_text(buffer->begin(), buffer->end(), true);
}

// ---- ErrorLine --------------------------------------------------------------

ErrorLine::ErrorLine(const std::string& id, LabelWidth width) {
  styleLabel(*this, "t-body", true, width);
  get_style_context()->add_class("c-error");
  if (!id.empty()) setWidgetId(*this, id);
  set_no_show_all(true);
  Gtk::Label::hide();
}

void ErrorLine::show(const std::string& text) {
  set_text(text);
  setAccessibleName(*this, text);
  set_visible(!text.empty());
}

// ---- SelectableText ---------------------------------------------------------

SelectableText::SelectableText(const std::string& id) {
  styleLabel(*this, "t-mono");
  set_selectable(true);
  set_can_focus(false);
  setWidgetId(*this, id);
}

void SelectableText::setText(const std::string& text) {
  if (get_text() == text) return;
  set_text(text);
  // set_text of a selectable label may leave a selection over the new text.
  select_region(0, 0);
}

}  // namespace zenquil
