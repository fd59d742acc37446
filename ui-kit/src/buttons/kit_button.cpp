#include "ui_kit/buttons/kit_button.h"

namespace quorvel {

const char* cssClass(ButtonKind kind) {
  switch (kind) {
    case ButtonKind::filled: return "zq-filled";
    case ButtonKind::elevated: return "zq-elevated";
    case ButtonKind::outlined: return "zq-outlined";
    case ButtonKind::text: return "zq-text-btn";
    case ButtonKind::icon: return "zq-icon-btn";
  }
  return "zq-filled";
}

void styleButton(Gtk::Button& button, ButtonKind kind) {
  auto ctx = button.get_style_context();
  for (ButtonKind k :
       {ButtonKind::filled, ButtonKind::elevated, ButtonKind::outlined, ButtonKind::text, ButtonKind::icon})
    ctx->remove_class(cssClass(k));
  ctx->add_class(cssClass(kind));
}

}  // namespace quorvel
