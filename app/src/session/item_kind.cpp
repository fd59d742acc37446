#include "session/item_kind.h"

namespace zenquil {

std::string_view typeLabel(int code) {
  for (const ItemKind& k : kItemKinds) {
    if (k.code == code) return k.label;
  }
  return "Item";
}

std::string_view secretFieldFor(int code) {
  for (const ItemKind& k : kItemKinds) {
    if (k.code == code) return k.secretField;
  }
  return "password";
}

}  // namespace zenquil
