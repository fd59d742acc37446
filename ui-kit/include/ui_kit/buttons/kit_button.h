#pragma once
// The kit's button kinds: a class of the generated stylesheet on a plain Gtk::Button.
#include <gtkmm/button.h>

namespace quorvel {

enum class ButtonKind { filled, elevated, outlined, text, icon };

const char* cssClass(ButtonKind kind);
// Styles an existing button; a button carries one kind at a time.
void styleButton(Gtk::Button& button, ButtonKind kind);

}  // namespace quorvel
