// No route: the screen shown instead of the application when start-up fails,
// a heading, a line of reassurance and the failure's text, which can be
// selected and copied. No buttons; the person closes the window. It takes
// GTK's default look: no kit stylesheet is installed on this path.
//
// Widget ids: "page.startupError" (the root), "startup.heading",
// "startup.reassurance", "startup.error".
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

namespace zenquil {

inline constexpr const char* kStartupHeading = "Quorvel Vault could not start";
inline constexpr const char* kStartupReassurance =
    "Your secrets are safe. Please send this message to the Quorvel team so we can fix it.";

class StartupErrorScreen : public sigc::trackable {
 public:
  explicit StartupErrorScreen(const std::string& errorText);
  StartupErrorScreen(const StartupErrorScreen&) = delete;
  StartupErrorScreen& operator=(const StartupErrorScreen&) = delete;

  Gtk::Widget& widget() { return root_; }
  Gtk::Label& errorLabel() { return error_; }

 private:
  void onMapped();

  Gtk::Box root_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label heading_, reassurance_, error_;
};

}  // namespace zenquil
