#pragma once
// One rail destination: an icon above a one-line label, in a button that never takes focus on click and
// whose accessible exposes the selected state (a plain GTK button only knows pressed and checked).
#include <functional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include "ui_kit/layout/keyboard_focus_ring.h"
#include "ui_kit/shell/shell_rail.h"
#include "ui_kit/theme/tokens/states.h"

namespace quorvel {

// The button itself: a type of its own, for its accessible and its width.
class RailButton : public Gtk::Button {
 public:
  RailButton();

  static constexpr int kWidth = 64;
  static constexpr int kMinWidth = 44;
  static constexpr int kMinHeight = 44;

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
};

// The entry with its focus ring and outer padding: what goes into the rail's column.
class RailEntry : public KeyboardFocusRing {
 public:
  // states: disabled, selected, hovered, pressed and focused, as a caller forces them; the rail passes none.
  RailEntry(const ShellNavItem& item, std::function<void(const std::string&)> onSelect, WidgetStates states = {});

  void setItem(const ShellNavItem& item);
  void setStates(WidgetStates states);
  const ShellNavItem& item() const { return item_; }
  bool shownSelected() const { return item_.selected || states_.has(WidgetState::selected); }
  Gtk::Button& button() { return button_; }
  Gtk::Label& label() { return label_; }
  Gtk::Image& icon() { return icon_; }

 private:
  void apply();

  ShellNavItem item_;
  std::function<void(const std::string&)> onSelect_;
  WidgetStates states_;
  // Children after their containers, so that they go first.
  RailButton button_;
  Gtk::Box content_;
  Gtk::Image icon_;
  Gtk::Label label_;
};

}  // namespace quorvel
