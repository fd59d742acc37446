#pragma once
// A text field as the theme's input decoration describes it, within GTK 3's entry: the label becomes a
// caption above the field (also the entry's accessible name), the hint the placeholder, and the error text
// a caption below it in the error colour, with the entry's border in the error colour.
#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include <string>

namespace quorvel {

class TextField : public Gtk::Box {
 public:
  TextField(const std::string& label, const std::string& hint = "");

  Gtk::Entry& entry() { return entry_; }
  Gtk::Label& caption() { return caption_; }
  // An empty text clears the error.
  void setError(const std::string& text);
  std::string error() const { return error_.get_text(); }

 private:
  Gtk::Label caption_;
  Gtk::Entry entry_;
  Gtk::Label error_;
};

}  // namespace quorvel
