/*
 * Keeps a page's state lines and busy flag in step: begin() and end() bracket a call, and rebuild
 * runs after the flag has changed.
 */
#include "forms/screen_state.h"

#include "engine/errors.h"
#include "forms/widgets.h"

namespace zenquil {

void ScreenState::showError(const std::string& text) { showLineText(parts_.error, text); }

void ScreenState::showError(std::exception_ptr failure) {
  showError(engine::describe(failure).text);
  if (parts_.reportFailures) engine::report_uncaught(failure);
}

void ScreenState::clearError() {
  // Forgets the failed action too, so its later success cannot wipe an error that another call has
  // shown since.
  failedAction_.reset();
  showLineText(parts_.error, "");
}

void ScreenState::showInfo(const std::string& text) {
  if (parts_.info != nullptr) showLineText(*parts_.info, text);
}

void ScreenState::begin() {
  // The focus has to move before rebuild can make the button insensitive.
  if (parts_.focusWhileBusy != nullptr) {
    auto* window = dynamic_cast<Gtk::Window*>(parts_.focusWhileBusy->get_toplevel());
    if (window != nullptr && dynamic_cast<Gtk::Button*>(window->get_focus()) != nullptr) {
      parts_.focusWhileBusy->grab_focus();
    }
  }
  busy_ = true;
  clearError();
  if (parts_.rebuild) parts_.rebuild();
}

void ScreenState::end() {
  busy_ = false;
  if (parts_.rebuild) parts_.rebuild();
}

}  // namespace zenquil
