// A screen's busy flag, error text and info text. The lines are the page's own
// labels: a text shows as the line's text and accessible name, and the line
// hides while it is empty. A page without an info line or without calls that
// make it busy just leaves those parts unused.
#pragma once

#include <gtkmm.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "engine/async.h"

namespace zenquil {

class ScreenState {
 public:
  struct Parts {
    Gtk::Label& error;
    Gtk::Label* info = nullptr;
    // Runs after every change of the busy flag (sensitivity follows it).
    std::function<void()> rebuild = {};
    // Takes the focus when a button held it as the page turns busy: a focused
    // button that turns insensitive would otherwise hand the focus to the
    // first field.
    Gtk::Widget* focusWhileBusy = nullptr;
    // A failure shown on the error line also goes to the uncaught-error handling.
    bool reportFailures = false;
  };

  explicit ScreenState(Parts parts) : parts_(std::move(parts)) {}
  ScreenState(const ScreenState&) = delete;
  ScreenState& operator=(const ScreenState&) = delete;

  bool busy() const { return busy_; }
  bool errorShown() const { return !parts_.error.get_text().empty(); }

  void showError(const std::string& text);
  // The failure's text unchanged.
  void showError(std::exception_ptr failure);
  void clearError();
  void showInfo(const std::string& text);

  // For an error line shared by several actions: the next success of the
  // action that failed last clears it; another action's success leaves it.
  template <class Action>
  requires std::is_enum_v<Action>
  void failed(Action action, std::exception_ptr failure) {
    failedAction_ = static_cast<int>(action);
    showError(std::move(failure));
  }
  template <class Action>
  requires std::is_enum_v<Action>
  void succeeded(Action action) {
    if (failedAction_ != static_cast<int>(action)) return;
    failedAction_.reset();
    clearError();
  }

  // A call that makes the page busy: busy is set and the error cleared while
  // it runs; at its end, while the token lives, onSuccess gets the value or
  // onFailure runs and the failure's text is shown, then busy is cleared.
  template <class Start, class OnSuccess>
  void run(engine::Liveness::Token token, Start&& start, OnSuccess onSuccess, std::function<void()> onFailure = {}) {
    using T = typename std::invoke_result_t<Start>::value_type;
    begin();
    std::invoke_result_t<Start> call = start();
    call.done(
        token,
        [this, onSuccess = std::move(onSuccess)](T value) mutable {
          onSuccess(std::move(value));
          end();
        },
        [this, onFailure = std::move(onFailure)](std::exception_ptr failure) {
          if (onFailure) onFailure();
          showError(std::move(failure));
          end();
        });
  }
  template <class Start>
  void run(engine::Liveness::Token token, Start&& start) {
    run(std::move(token), std::forward<Start>(start), [](auto&&) {});
  }

 private:
  void begin();
  void end();

  Parts parts_;
  bool busy_ = false;
  std::optional<int> failedAction_;
};

}  // namespace zenquil
