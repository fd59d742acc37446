#include "api/body_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "text/codec.h"
#include "text/unicode.h"

namespace vault_core::api::messages {

namespace {

using nlohmann::json;

struct SecretOut {
  keys::SecretBytes& b;
  void push_back(char c) { b.push_back(static_cast<uint8_t>(c)); }
  void append(std::string_view s) { b.append(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
};

bool write_string(std::string_view s, SecretOut& out) {
  if (!text::is_valid_utf8(s)) return false;
  text::append_json_string(out, s);
  return true;
}

template <typename T>
void write_integer(T value, SecretOut& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

bool write_value(const json& v, SecretOut& out) {
  switch (v.type()) {
    case json::value_t::null: out.append("null"); return true;
    case json::value_t::boolean: out.append(v.get<bool>() ? "true" : "false"); return true;
    case json::value_t::number_unsigned: write_integer(v.get<uint64_t>(), out); return true;
    case json::value_t::number_integer: write_integer(v.get<int64_t>(), out); return true;
    case json::value_t::number_float:
      if (!std::isfinite(v.get<double>())) return false;
      out.append(v.dump());
      return true;
    case json::value_t::string: return write_string(v.get_ref<const std::string&>(), out);
    case json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (!write_value(e, out)) return false;
      }
      out.push_back(']');
      return true;
    }
    case json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (!write_string(it.key(), out)) return false;
        out.push_back(':');
        if (!write_value(it.value(), out)) return false;
      }
      out.push_back('}');
      return true;
    }
    default: return false;  // binary, discarded
  }
}

}  // namespace

bool write_json(const nlohmann::json& v, keys::SecretBytes& out) {
  SecretOut o{out};
  return write_value(v, o);
}

bool write_json_string(std::string_view s, keys::SecretBytes& out) {
  SecretOut o{out};
  return write_string(s, o);
}

void wipe_member(nlohmann::json& v, std::string_view key) {
  if (!v.is_object()) return;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return;
  keys::wipe_and_clear(it->get_ref<std::string&>());
}

void put_secret(nlohmann::json& obj, const char* key, std::string_view value) {
  constexpr size_t kPastSmallString = 32;
  std::string& s = (obj[key] = nlohmann::json::string_t()).get_ref<std::string&>();
  s.reserve(std::max(value.size(), kPastSmallString));
  s.assign(value);
}

void put_secret_b64(nlohmann::json& obj, const char* key, std::span<const uint8_t> bytes) {
  std::string encoded = text::base64_encode(bytes);
  try {
    put_secret(obj, key, encoded);
  } catch (...) {
    keys::wipe_and_clear(encoded);
    throw;
  }
  keys::wipe_and_clear(encoded);
}

}  // namespace vault_core::api::messages
