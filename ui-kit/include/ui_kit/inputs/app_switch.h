#pragma once
// AppSwitch: a label in the body style, a gap of 8, then an on/off switch inside a focus ring. The switch
// never moves by itself: a person's toggle calls onChanged once with the new value and the switch returns to
// value until the caller sets a new one (setValue). Without onChanged the switch is insensitive.
#include <functional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>

#include "ui_kit/layout/keyboard_focus_ring.h"
#include "ui_kit/theme/tokens/states.h"

namespace quorvel {

class AppSwitch : public Gtk::Box {
 public:
  // states: disabled, selected (shown as on), hovered (the hover box) and focused (the ring forced on).
  AppSwitch(bool value, std::function<void(bool)> onChanged, std::string label, WidgetStates states = {});

  void setValue(bool value);
  void setOnChanged(std::function<void(bool)> onChanged);
  void setLabel(const std::string& label);
  void setStates(WidgetStates states);

  bool value() const { return value_; }
  Gtk::Switch& switchWidget() { return switch_; }
  Gtk::Label& labelWidget() { return label_; }
  KeyboardFocusRing& ring() { return ring_; }
  // The box behind the switch that shows the hover colour.
  Gtk::Box& hoverBox() { return hoverBox_; }

  static constexpr const char* kHoverClass = "zq-switch-hover";
  static constexpr const char* kSwitchClass = "zq-app-switch";

 private:
  bool onStateSet(bool state);
  bool resync();
  void apply();
  bool shownValue() const { return states_.has(WidgetState::selected) || value_; }

  bool value_;
  std::function<void(bool)> onChanged_;
  WidgetStates states_;
  Gtk::Label label_;
  KeyboardFocusRing ring_;
  Gtk::Box hoverBox_;
  Gtk::Switch switch_;
  sigc::connection stateSet_;
  sigc::connection resync_;
};

}  // namespace quorvel
