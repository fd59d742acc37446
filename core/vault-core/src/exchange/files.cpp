#include "exchange/files.h"

#include "model/item_type.h"
#include "text/json_map.h"
#include "text/unicode.h"

namespace vault_core::exchange {

using error::VaultError;
using keys::SecretBytes;
using keys::SecretText;

namespace {

using SecretTextMap = std::map<std::string, SecretText>;
using Items = std::vector<ExportedItem>;

std::string_view as_text(std::span<const uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

Result<Json> read_document(std::span<const uint8_t> bytes) {
  auto doc = text::read_json(bytes);
  if (!doc) return VaultError::SchemaInvalid;
  return std::move(*doc);
}

std::string text_or(const Json* v, std::string_view fallback) {
  const SecretText* s = v ? v->string() : nullptr;
  return std::string(s ? s->view() : fallback);
}

const Json::Array* array_member(const Json& v, std::string_view key) {
  const Json* m = v.member(key);
  return m ? m->array() : nullptr;
}

// ---- the four readers ----

Result<Items> read_env(std::span<const uint8_t> bytes) {
  std::string_view all = as_text(bytes);
  if (!text::is_valid_utf8(all)) return VaultError::SchemaInvalid;

  std::vector<std::string_view> key_list;
  SecretTextMap secrets;
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t lf = all.find('\n', pos);
    std::string_view line = all.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    pos = lf == std::string_view::npos ? all.size() + 1 : lf + 1;
    if (!line.empty() && line.back() == '\r' && lf != std::string_view::npos) line.remove_suffix(1);

    line = text::trim_white_space(line);
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return VaultError::SchemaInvalid;
    std::string_view key = line.substr(0, eq);
    if (key.empty() || key.find(' ') != std::string_view::npos) return VaultError::SchemaInvalid;
    key_list.push_back(key);
    secrets.insert_or_assign(std::string(key), SecretText(line.substr(eq + 1)));
  }
  if (key_list.empty()) return VaultError::SchemaInvalid;

  std::string entries;
  for (size_t i = 0; i < key_list.size(); ++i) {
    if (i != 0) entries.push_back('\n');
    entries.append(key_list[i]);
  }
  Items out;
  out.push_back(ExportedItem{{{"name", "Imported environment"}, {"entries", std::move(entries)}},
                             std::move(secrets),
                             model::item_type::kEnvVarSet});
  return out;
}

Result<Items> read_1pux(std::span<const uint8_t> bytes) {
  QV_TRY_ASSIGN(Json doc, read_document(bytes));
  Items out;
  const Json::Array* accounts = array_member(doc, "accounts");
  if (!accounts) return VaultError::SchemaInvalid;
  for (const Json& account : *accounts) {
    const Json::Array* vaults = array_member(account, "vaults");
    if (!vaults) return VaultError::SchemaInvalid;
    for (const Json& vault : *vaults) {
      const Json::Array* items = array_member(vault, "items");
      if (!items) return VaultError::SchemaInvalid;
      for (const Json& entry : *items) {
        ExportedItem item;
        item.type_id = model::item_type::kPassword;
        item.overview["name"] = text_or(entry.at_pointer("/overview/title"), "Imported login");
        const Json* fields = entry.at_pointer("/details/loginFields");
        if (!fields || !fields->array()) return VaultError::SchemaInvalid;
        for (const Json& field : *fields->array()) {
          const Json* designation = field.member("designation");
          const SecretText* d = designation ? designation->string() : nullptr;
          if (!d) continue;
          const Json* value = field.member("value");
          const SecretText* v = value ? value->string() : nullptr;
          if (*d == "username") item.overview["username"] = std::string(v ? v->view() : "");
          else if (*d == "password") item.secrets.insert_or_assign("password", v ? v->clone() : SecretText());
        }
        out.push_back(std::move(item));
      }
    }
  }
  return out;
}

Result<Items> read_bitwarden(std::span<const uint8_t> bytes) {
  QV_TRY_ASSIGN(Json doc, read_document(bytes));
  const Json* encrypted = doc.member("encrypted");
  if (encrypted && encrypted->is_true()) return VaultError::SchemaInvalid;
  const Json::Array* items = array_member(doc, "items");
  if (!items) return VaultError::SchemaInvalid;

  Items out;
  for (const Json& entry : *items) {
    ExportedItem item;
    item.overview["name"] = text_or(entry.member("name"), "Imported");
    const Json* type = entry.member("type");
    if (type && type->unsigned_integer() == 2u) {
      item.type_id = model::item_type::kSecureNote;
      const Json* notes = entry.member("notes");
      if (notes && notes->string()) item.secrets.emplace("body", notes->string()->clone());
    } else {
      item.type_id = model::item_type::kPassword;
      const Json* user = entry.at_pointer("/login/username");
      if (user && user->string()) item.overview["username"] = std::string(user->string()->view());
      const Json* pass = entry.at_pointer("/login/password");
      if (pass && pass->string()) item.secrets.emplace("password", pass->string()->clone());
    }
    out.push_back(std::move(item));
  }
  return out;
}

Result<Items> read_vault(std::span<const uint8_t> bytes) {
  QV_TRY_ASSIGN(Json doc, read_document(bytes));
  const Json::Array* items = array_member(doc, "items");
  if (!items) return VaultError::SchemaInvalid;

  Items out;
  for (const Json& entry : *items) {
    const Json* type = entry.member("type_id");
    std::optional<uint64_t> id = type ? type->unsigned_integer() : std::nullopt;
    if (!id || *id > UINT16_MAX || !model::item_type::is_valid(static_cast<uint32_t>(*id)))
      return VaultError::SchemaInvalid;
    ExportedItem item;
    item.type_id = static_cast<uint16_t>(*id);
    QV_TRY_ASSIGN(SecretTextMap overview, string_map(entry.member("overview")));
    for (const auto& [k, v] : overview) item.overview.emplace(k, std::string(v.view()));
    QV_TRY_ASSIGN(item.secrets, string_map(entry.member("secrets")));
    out.push_back(std::move(item));
  }
  return out;
}

// ---- export writing ----

// Two sinks for one writer: the first counts, the second fills a buffer of
// exactly that size, so the document is never copied while it grows.
struct Counter {
  size_t n = 0;
  void push_back(char) { ++n; }
  void append(std::string_view s) { n += s.size(); }
};

struct Filler {
  char* p;
  void push_back(char c) { *p++ = c; }
  void append(std::string_view s) {
    for (char c : s) *p++ = c;
  }
};

template <typename Out>
void write_document(Out& out, const Items& items) {
  out.append("{\"items\":[");
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out.push_back(',');
    out.append("{\"overview\":");
    text::write_json_map(out, items[i].overview);
    out.append(",\"secrets\":");
    text::write_json_map(out, items[i].secrets);
    out.append(",\"type_id\":");
    out.append(std::to_string(items[i].type_id));
    out.push_back('}');
  }
  out.append("]}");
}

template <typename Map>
bool all_text(const Map& m) {
  for (const auto& [k, v] : m)
    if (!text::is_valid_utf8(k) || !text::is_valid_utf8(text::map_value_view(v))) return false;
  return true;
}

}  // namespace

// ---- public functions ----

Result<std::vector<ExportedItem>> parse_import(std::string_view format, std::span<const uint8_t> bytes) {
  if (format == "env") return read_env(bytes);
  if (format == "1pux") return read_1pux(bytes);
  if (format == "vault") return read_vault(bytes);
  if (format == "bitwarden") return read_bitwarden(bytes);
  return VaultError::Usage;
}

Result<std::map<std::string, SecretText>> string_map(const Json* value) {
  SecretTextMap out;
  const Json::Object* o = value ? value->object() : nullptr;
  if (!o) return out;
  for (const auto& [k, v] : *o) {
    const SecretText* s = v.string();
    if (!s) return VaultError::SchemaInvalid;
    out.insert_or_assign(k, s->clone());
  }
  return out;
}

Result<SecretBytes> encode_vault_json(const std::vector<ExportedItem>& items) {
  for (const ExportedItem& item : items)
    if (!all_text(item.overview) || !all_text(item.secrets)) return VaultError::Temporary;
  Counter c;
  write_document(c, items);
  SecretBytes out(c.n);
  Filler f{reinterpret_cast<char*>(out.data())};
  write_document(f, items);
  return out;
}

}  // namespace vault_core::exchange
