#pragma once
// A text field as the theme's input decoration describes it, within GTK 3's entry: the label becomes a
// caption above the field (also the entry's accessible name), the hint the placeholder, and the error text
// a caption below it in the error colour, with the entry's border in the error colour. A masked field
// shows "•", has the password input purpose and the password-text role. Texts are set as plain text.
#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include <string>
#include <string_view>

namespace quorvel {

struct TextFieldOptions {
  std::string hint = "";
  // The entry's widget name and accessible id, the name tests and assistive tools find it by.
  std::string id = "";
  bool masked = false;
};

class TextField : public Gtk::Box {
 public:
  explicit TextField(const std::string& label, TextFieldOptions options = {});
  TextField(const std::string& label, const char* hint) : TextField(label, TextFieldOptions{hint, {}, false}) {}

  Gtk::Entry& entry() { return entry_; }
  const Gtk::Entry& entry() const { return entry_; }
  Gtk::Label& caption() { return caption_; }
  const Gtk::Label& caption() const { return caption_; }
  // Relabels the caption and the accessible name together.
  void setCaption(const std::string& label);

  std::string text() const { return entry_.get_text(); }
  // The entry's own text, copied nowhere; valid until the text changes.
  std::string_view view() const { return gtk_entry_get_text(const_cast<GtkEntry*>(entry_.gobj())); }
  void setText(const std::string& text) { entry_.set_text(text); }
  void clear() { entry_.set_text(""); }
  bool empty() const { return entry_.get_text_length() == 0; }

  // An empty text clears the error.
  void setError(const std::string& text);
  std::string error() const { return error_.get_text(); }

 private:
  Gtk::Label caption_;
  Gtk::Entry entry_;
  Gtk::Label error_;
};

}  // namespace quorvel
