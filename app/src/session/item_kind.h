// The item kinds the UI offers, in the editor's order, with each kind's label
// and the name of its one secret field.
#pragma once

#include <array>
#include <string_view>

namespace zenquil {

struct ItemKind {
  int code;
  std::string_view label;
  std::string_view secretField;
};

inline constexpr std::array<ItemKind, 7> kItemKinds{{
    {1, "Password", "password"},
    {2, "API credential", "key"},
    {3, "SSH key", "private_key"},
    {6, "Database", "password"},
    {7, "Cloud credential", "secret_access_key"},
    {10, "Secure note", "body"},
    {17, "Env var set", "value"},
}};

// "Item" for a code outside the table.
std::string_view typeLabel(int code);
// "password" for a code outside the table.
std::string_view secretFieldFor(int code);

}  // namespace zenquil
