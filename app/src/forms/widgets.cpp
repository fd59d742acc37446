#include "forms/widgets.h"

#include <algorithm>

#include "engine/errors.h"
#include "forms/widget_id.h"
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

void styleButton(Gtk::Button& button, quorvel::ButtonKind kind, const std::string& id) {
  quorvel::styleButton(button, kind);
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
  if (const Gtk::Widget* child = get_child())
    child->get_preferred_height_for_width(std::min(width, maxWidth_), minimum, natural);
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

// ---- text views -------------------------------------------------------------

SecretText secretOf(const quorvel::TextField& field) { return SecretText(field.view()); }

SecretText textOf(const Gtk::TextView& view) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(const_cast<GtkTextView*>(view.gobj()));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* raw = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  std::string_view text(raw);
  SecretText out(text);
  wipeBytes(raw, text.size());
  g_free(raw);
  return out;
}

namespace {

// Inserts the clipboard's UTF-8 text exactly, line breaks as they are.
void pasteVerbatim(GtkTextView* view) {
  if (!gtk_text_view_get_editable(view)) return;
  Glib::RefPtr<Gtk::TextBuffer> buffer = Glib::wrap(gtk_text_view_get_buffer(view), true);
  auto clipboard = Gtk::Clipboard::get_for_display(Glib::wrap(gtk_widget_get_display(GTK_WIDGET(view)), true),
                                                   GDK_SELECTION_CLIPBOARD);
  // The buffer is held by the callback, so a page removed meanwhile is harmless.
  clipboard->request_contents("UTF8_STRING", [buffer](const Gtk::SelectionData& data) {
    int length = data.get_length();
    const auto* raw = reinterpret_cast<const gchar*>(data.get_data());
    if (length <= 0 || raw == nullptr || !g_utf8_validate(raw, length, nullptr)) return;
    buffer->erase_selection(true, true);
    gtk_text_buffer_insert_interactive_at_cursor(buffer->gobj(), raw, length, TRUE);
  });
}

}  // namespace

void keepPastedLineBreaks(Gtk::TextView& view) {
  g_signal_connect(view.gobj(), "paste-clipboard", G_CALLBACK(+[](GtkTextView* v, gpointer) {
                     g_signal_stop_emission_by_name(v, "paste-clipboard");
                     engine::guard("ui-forms", "while pasting", [v] { pasteVerbatim(v); });
                   }),
                   nullptr);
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
  // A kit must arrive as printed.
  keepPastedLineBreaks(view_);
  pack_start(caption_, false, false);
  pack_start(frame_, false, false);
  caption_.show();
  frame_.show_all();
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

void showLineText(Gtk::Label& line, const std::string& text) {
  line.set_text(text);
  setAccessibleName(line, text);
  line.set_visible(!text.empty());
}

void ErrorLine::show(const std::string& text) { showLineText(*this, text); }

// ---- SelectableText ---------------------------------------------------------

SelectableText::SelectableText(const std::string& id) {
  styleLabel(*this, "t-mono");
  set_selectable(true);
  set_can_focus(false);
  setWidgetId(*this, id);
}

void SelectableText::setText(std::string_view text) {
  if (std::string_view(gtk_label_get_text(gobj())) == text) return;
  SecretText copy(text);  // a terminated copy that is wiped
  gtk_label_set_text(gobj(), copy.c_str());
  // set_text of a selectable label may leave a selection over the new text.
  select_region(0, 0);
}

}  // namespace zenquil
