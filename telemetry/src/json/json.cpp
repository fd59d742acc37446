/*
 * Reads, looks up and writes JSON so that odd input yields a defined result. Both parse functions
 * share parseLimited and differ only in how they report failure. The text and integer helpers
 * build on trim, dumpJson and saturate.
 */
#include "json/json.h"

#include <cctype>
#include <cmath>
#include <limits>

namespace quorvel {

static Json parseLimited(std::string_view text, bool allowExceptions) {
  bool tooDeep = false;
  // A value the callback drops is never built, so a deep document costs no tree.
  Json::parser_callback_t limit = [&tooDeep](int depth, Json::parse_event_t event, Json&) {
    // The outermost container has depth 0, so 64 nested arrays pass with depths 0 to 63 and a
    // 65th, at depth 64, is refused.
    if (depth >= kMaxJsonDepth &&
        (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)) {
      tooDeep = true;
      return false;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), limit, allowExceptions);
  // The parser leaves out a refused value and carries on, so without this check the caller would
  // get a document with a part missing.
  if (!tooDeep) return value;
  if (allowExceptions) throw JsonTooDeep();
  return Json(Json::value_t::discarded);
}

Json parseJson(std::string_view text) { return parseLimited(text, false); }
Json parseJsonOrThrow(std::string_view text) { return parseLimited(text, true); }

const Json& memberOf(const Json& object, std::string_view key) {
  // Static, so the returned reference outlives the call. A found member is referenced inside
  // object and lasts only as long as it does.
  static const Json null;
  if (!object.is_object()) return null;
  auto it = object.find(std::string(key));
  return it == object.end() ? null : *it;
}

std::string dumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string textForm(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return dumpJson(value);
}

Text textMember(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(std::string(key));
  // A number is not converted here: {"id": 7} gives none for "id", unlike textForm.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  return s;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && isSpace(text[b])) ++b;
  while (e > b && isSpace(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

bool isBlank(std::string_view text) { return trim(text).empty(); }

long long saturate(double value) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  // The constant is 2^63, one more than the largest long long, so equality must saturate too.
  if (value >= 9.2233720368547758e18) return std::numeric_limits<long long>::max();
  if (value <= -9.2233720368547758e18) return std::numeric_limits<long long>::min();
  return static_cast<long long>(value);
}

std::optional<long long> intMember(const Json& value) {
  if (value.is_number_integer()) {
    // The parser stores non-negative integers as unsigned, so values above the signed maximum can
    // occur and are capped.
    if (value.is_number_unsigned()) {
      auto u = value.get<unsigned long long>();
      return u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                 ? std::numeric_limits<long long>::max()
                 : static_cast<long long>(u);
    }
    return value.get<long long>();
  }
  // Rounds halves away from zero before the cast cuts the fraction: 2.5 gives 3, -2.5 gives -3.
  if (value.is_number_float()) return saturate(std::round(value.get<double>()));
  if (value.is_string()) {
    std::string t = trim(value.get<std::string>());
    if (t.empty()) return std::nullopt;
    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    // A lone sign has no digits and is not a number.
    if (i == t.size()) return std::nullopt;
    for (size_t j = i; j < t.size(); ++j)
      if (!std::isdigit(static_cast<unsigned char>(t[j]))) return std::nullopt;
    long long v = 0;
    bool neg = t[0] == '-';
    for (size_t j = i; j < t.size(); ++j) {
      int d = t[j] - '0';
      // Tests before multiplying: at v = 922337203685477580 a next digit of 7 still fits, while 8
      // saturates. As v stays within the maximum, -v cannot overflow.
      if (v > (std::numeric_limits<long long>::max() - d) / 10)
        return neg ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
      v = v * 10 + d;
    }
    return neg ? -v : v;
  }
  return std::nullopt;
}

}  // namespace quorvel
