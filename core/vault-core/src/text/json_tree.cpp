#include "text/json_tree.h"

#include <cstdint>

#include "text/json_lex.h"

namespace vault_core::text {

using keys::SecretBytes;
using keys::SecretText;

namespace {

// Recursive descent over the whole input; the depth limit bounds the recursion.
class Parser : JsonLexer {
 public:
  explicit Parser(std::string_view s) : JsonLexer(s) {}

  bool document(Json& out) {
    skip_space();
    if (!value(out, 0)) return false;
    skip_space();
    return i_ == s_.size();
  }

 private:
  bool value(Json& out, size_t depth) {
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        SecretBytes b;
        if (!string(b)) return false;
        out = Json(SecretText(std::move(b)));
        return true;
      }
      case 't':
        if (!literal("true")) return false;
        out = Json(true);
        return true;
      case 'f':
        if (!literal("false")) return false;
        out = Json(false);
        return true;
      case 'n':
        if (!literal("null")) return false;
        out = Json(Json::Null{});
        return true;
      default: return number(out);
    }
  }

  bool array(Json& out, size_t depth) {
    if (depth > kMaxJsonDepth) return false;
    ++i_;
    Json::Array a;
    skip_space();
    if (!eat(']')) {
      for (;;) {
        skip_space();
        Json v;
        if (!value(v, depth)) return false;
        a.push_back(std::move(v));
        skip_space();
        if (eat(',')) continue;
        if (eat(']')) break;
        return false;
      }
    }
    out = Json(std::move(a));
    return true;
  }

  bool object(Json& out, size_t depth) {
    if (depth > kMaxJsonDepth) return false;
    ++i_;
    Json::Object o;
    skip_space();
    if (!eat('}')) {
      for (;;) {
        skip_space();
        std::string key;
        if (!string(key)) return false;
        skip_space();
        if (!eat(':')) return false;
        skip_space();
        Json v;
        if (!value(v, depth)) return false;
        o.emplace_back(std::move(key), std::move(v));
        skip_space();
        if (eat(',')) continue;
        if (eat('}')) break;
        return false;
      }
    }
    out = Json(std::move(o));
    return true;
  }

  // -? (0 | [1-9][0-9]*) (.[0-9]+)? ([eE][+-]?[0-9]+)?
  bool number(Json& out) {
    Json::Number n;
    const bool negative = eat('-');
    if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
    bool fits = true;
    uint64_t v = 0;
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < s_.size() && is_digit(s_[i_])) {
        auto d = static_cast<uint64_t>(s_[i_++] - '0');
        if (v > (UINT64_MAX - d) / 10) fits = false;
        else v = v * 10 + d;
      }
    }
    bool integral = true;
    if (eat('.')) {
      integral = false;
      if (!digits()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      integral = false;
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    n.is_unsigned = !negative && integral && fits;
    n.value = n.is_unsigned ? v : 0;
    out = Json(n);
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  bool digits() {
    size_t start = i_;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    return i_ > start;
  }
};

// One RFC 6901 reference token, unescaped; nullopt for a "~" not followed by 0 or 1.
std::optional<std::string> unescape_token(std::string_view t) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '~') {
      out.push_back(t[i]);
      continue;
    }
    if (i + 1 >= t.size()) return std::nullopt;
    char e = t[++i];
    if (e == '0') out.push_back('~');
    else if (e == '1') out.push_back('/');
    else return std::nullopt;
  }
  return out;
}

// An array index token: "0" or digits without a leading zero, within size_t.
std::optional<size_t> array_index(std::string_view t) {
  if (t.empty() || (t.size() > 1 && t[0] == '0')) return std::nullopt;
  size_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<size_t>(c - '0');
    if (v > (SIZE_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::optional<uint64_t> Json::unsigned_integer() const {
  const Number* n = std::get_if<Number>(&v_);
  if (!n || !n->is_unsigned) return std::nullopt;
  return n->value;
}

const Json* Json::member(std::string_view key) const {
  const Object* o = object();
  if (!o) return nullptr;
  for (auto it = o->rbegin(); it != o->rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

const Json* Json::at_pointer(std::string_view pointer) const {
  const Json* cur = this;
  if (pointer.empty()) return cur;
  if (pointer.front() != '/') return nullptr;
  size_t pos = 1;
  for (;;) {
    size_t slash = pointer.find('/', pos);
    std::string_view raw = pointer.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    auto token = unescape_token(raw);
    if (!token) return nullptr;
    if (cur->object()) {
      cur = cur->member(*token);
    } else if (const Array* a = cur->array()) {
      auto index = array_index(*token);
      cur = index && *index < a->size() ? &(*a)[*index] : nullptr;
    } else {
      cur = nullptr;
    }
    if (!cur || slash == std::string_view::npos) return cur;
    pos = slash + 1;
  }
}

std::optional<Json> read_json(std::span<const uint8_t> bytes) {
  Json out;
  Parser p(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!p.document(out)) return std::nullopt;
  return out;
}

}  // namespace vault_core::text
