// The form pieces every screen is built from: a centred column that scrolls,
// the wiping read of the kit's text field, a multi-line field, an error line,
// selectable mono text and the app's way to style a kit button. Texts are set
// as plain text, never as Pango markup.
#pragma once

#include <gtkmm.h>

#include <string>
#include <string_view>

#include "secret/secret_text.h"
#include "ui_kit/buttons/kit_button.h"
#include "ui_kit/inputs/text_field.h"

namespace zenquil {

// A column at most maxWidth pixels wide, centred, scrolling vertically when the
// window is lower than its content. The page's widgets go into box().
class FormColumn : public Gtk::ScrolledWindow {
 public:
  explicit FormColumn(int maxWidth, int spacing = 12);
  Gtk::Box& box() { return box_; }

 private:
  class Clamp : public Gtk::Bin {
   public:
    explicit Clamp(int maxWidth) : maxWidth_(maxWidth) {}

   protected:
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
    void on_size_allocate(Gtk::Allocation& allocation) override;

   private:
    int maxWidth_;
  };
  Clamp clamp_;
  Gtk::Box box_;
};

// A text field's text, read straight into a wiping buffer.
SecretText secretOf(const quorvel::TextField& field);

// A text view's whole text (hidden characters included), read straight into
// a wiping buffer.
SecretText textOf(const Gtk::TextView& view);
// Pastes into the view insert the clipboard's UTF-8 text exactly, CR and CRLF
// included (GTK's own paste turns them into LF).
void keepPastedLineBreaks(Gtk::TextView& view);

// A caption above a framed multi-line text view, in clear. Pasted text keeps
// its line breaks, CR included.
class MultiLineField : public Gtk::Box {
 public:
  MultiLineField(const std::string& caption, const std::string& id);
  Gtk::TextView& view() { return view_; }
  std::string text() const;
  SecretText secret() const { return textOf(view_); }
  void setText(const std::string& text) { view_.get_buffer()->set_text(text); }
  void clear() { setText(""); }
  bool empty() const { return view_.get_buffer()->size() == 0; }
  Glib::SignalProxy<void> signalChanged() { return view_.get_buffer()->signal_changed(); }

 private:
  Gtk::Label caption_;
  Gtk::ScrolledWindow frame_;
  Gtk::TextView view_;
};

// How a label asks for width: Natural, its whole text's; Fill, next to none,
// filling the width it gets (a one-line label ellipsizes there, a wrapping one
// wraps to it), so a long text never widens its column.
enum class LabelWidth { Natural, Fill };

// Shows a text on a line of state (an error or info line): as its text and its
// accessible name, so assistive tools read it; the line hides while empty.
void showLineText(Gtk::Label& line, const std::string& text);

// The error text in the theme's error colour, wrapping; hidden while empty.
// Its text is also its accessible name, so assistive tools read it; id is its
// widget name.
class ErrorLine : public Gtk::Label {
 public:
  explicit ErrorLine(const std::string& id, LabelWidth width = LabelWidth::Natural);
  void show(const std::string& text);
  void clearText() { show(""); }
  bool shown() const { return !get_text().empty(); }
};

// Selectable mono text that never takes focus and starts with nothing
// selected, so showing it puts nothing into the PRIMARY selection.
class SelectableText : public Gtk::Label {
 public:
  explicit SelectableText(const std::string& id);
  // Sets the text only when it differs, comparing and copying in place, so a
  // secret shown here leaves no plain copy behind.
  void setText(std::string_view text);
};

// A literal (never markup) label in one of the theme's text styles or roles,
// named by its class ("t-headline-medium", "t-body" …): the class and the
// role's line height. Every label of the app gets its text role here.
void styleLabel(Gtk::Label& label, const char* cssClass, bool wrap = true, LabelWidth width = LabelWidth::Natural);
// A button of one of the kit's kinds with a plain-text label, the label as
// its accessible name, and id as its widget id.
void styleButton(Gtk::Button& button, quorvel::ButtonKind kind, const std::string& id);
// Sets the accessible name.
void setAccessibleName(Gtk::Widget& widget, const std::string& name);

}  // namespace zenquil
