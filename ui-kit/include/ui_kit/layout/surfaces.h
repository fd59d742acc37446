#pragma once
// The kit's surfaces: page, card, app bar and the in-window dialog card, as classes of the generated
// stylesheet, plus an app bar with its title.
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string>

namespace quorvel {

inline constexpr const char* kPageClass = "zq-page";
inline constexpr const char* kCardClass = "zq-card";
inline constexpr const char* kDialogCardClass = "zq-dialog-card";
inline constexpr const char* kScrimClass = "zq-scrim";

void addClass(Gtk::Widget& widget, const char* cssClass);

// A 56 px bar on the canvas with its title at the start in h3.
class AppBar : public Gtk::Box {
 public:
  explicit AppBar(const std::string& title);
  Gtk::Label& title() { return title_; }

 private:
  Gtk::Label title_;
};

}  // namespace quorvel
