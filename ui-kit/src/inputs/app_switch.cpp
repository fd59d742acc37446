#include "ui_kit/inputs/app_switch.h"

#include <glibmm/main.h>

#include "ui_kit/theme/context.h"
#include "ui_kit/theme/text.h"

namespace quorvel {

AppSwitch::AppSwitch(bool value, std::function<void(bool)> onChanged, std::string label, WidgetStates states)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL),
      value_(value),
      onChanged_(std::move(onChanged)),
      states_(states),
      ring_(tRadii(nullptr).smBr()) {
  set_spacing(int(tSpace(nullptr).s3));
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
  label_.set_text(label);
  label_.set_valign(Gtk::ALIGN_CENTER);
  applyTextStyle(label_, quorvelTypography(nullptr)->styles->body);
  switch_.get_style_context()->add_class(kSwitchClass);
  switch_.set_focus_on_click(false);
  switch_.set_valign(Gtk::ALIGN_CENTER);
  hoverBox_.add(switch_);
  ring_.add(hoverBox_);
  ring_.set_valign(Gtk::ALIGN_CENTER);
  pack_start(label_, false, false);
  pack_start(ring_, false, false);
  stateSet_ = switch_.signal_state_set().connect(sigc::mem_fun(*this, &AppSwitch::onStateSet), false);
  setLabel(label);
  apply();
  show_all_children();
}

void AppSwitch::setValue(bool value) {
  value_ = value;
  apply();
}

void AppSwitch::setOnChanged(std::function<void(bool)> onChanged) {
  onChanged_ = std::move(onChanged);
  apply();
}

void AppSwitch::setLabel(const std::string& label) {
  label_.set_text(label);
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(switch_.gobj())), label.c_str());
}

void AppSwitch::setStates(WidgetStates states) {
  states_ = states;
  apply();
}

void AppSwitch::apply() {
  const bool disabled = states_.has(WidgetState::disabled) || !onChanged_;
  switch_.set_sensitive(!disabled);
  auto style = hoverBox_.get_style_context();
  if (states_.has(WidgetState::hovered) && !disabled) style->add_class(kHoverClass);
  else style->remove_class(kHoverClass);
  ring_.setShowRing(states_.has(WidgetState::focused));
  resync();
}

bool AppSwitch::onStateSet(bool state) {
  if (onChanged_) {
    // A copy: the callback may replace it.
    auto onChanged = onChanged_;
    onChanged(state);
  }
  // GTK has already moved the handle; put it back once this emission is over. Without the block the
  // resync itself would be reported as a second toggle.
  resync_.disconnect();
  resync_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &AppSwitch::resync));
  return true;
}

bool AppSwitch::resync() {
  const bool shown = shownValue();
  stateSet_.block();
  if (switch_.get_active() != shown) switch_.set_active(shown);
  if (switch_.get_state() != shown) switch_.set_state(shown);
  stateSet_.unblock();
  return false;
}

}  // namespace quorvel
