// Import and export files: readers for other managers' exports ("env", "1pux",
// "bitwarden") and for this system's own export ("vault"), and the writer of
// that export document. Every string read from a file is decoded straight into
// a wiping buffer (the JSON formats through text/json_tree.h), and the export
// document is built in one wiping buffer of its exact size.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "keys/secure.h"
#include "text/json_tree.h"

namespace vault_core::exchange {

using error::Result;
using text::Json;

// One item read from or written to a file. Secret values wipe themselves when
// the item is released; keys and the overview are not secret.
struct ExportedItem {
  std::map<std::string, std::string> overview;
  std::map<std::string, keys::SecretText> secrets;
  uint16_t type_id = 0;
};

// Reads one file in the named format ("env", "1pux", "vault", "bitwarden",
// compared exactly): Usage for any other keyword, SchemaInvalid for malformed input.
Result<std::vector<ExportedItem>> parse_import(std::string_view format, std::span<const uint8_t> bytes);

// Absent or not an object: empty. An object: its members in key order (a
// repeated key keeps its last value); SchemaInvalid when a value is not a string.
Result<std::map<std::string, keys::SecretText>> string_map(const Json* value);

// The export document {"items":[...]}: compact, members in byte order of their
// keys. Temporary when a text is not valid UTF-8.
Result<keys::SecretBytes> encode_vault_json(const std::vector<ExportedItem>& items);

}  // namespace vault_core::exchange
