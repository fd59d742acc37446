#include "presentation/router/routes.h"

#include "cobalt_bridge.h"
#include "wire/wire.h"

namespace zenquil {
namespace {

constexpr std::string_view kItemPrefix = "/items/";

bool unreserved(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '!':
    case '~':
    case '*':
    case '\'':
    case '(':
    case ')': return true;
    default: return false;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ItemRoute::location() const { return std::string(kItemPrefix) + encodeComponent(id); }

std::string location(const Route& route) {
  return std::visit([](const auto& r) { return r.location(); }, route);
}

std::string_view pathOf(std::string_view location) {
  auto q = location.find('?');
  return q == std::string_view::npos ? location : location.substr(0, q);
}

std::string encodeComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> decodeComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::optional<Route> routeFromLocation(std::string_view location) {
  std::string_view path = pathOf(location);
  if (path == UnlockRoute::path) return UnlockRoute{};
  if (path == OnboardingRoute::path) return OnboardingRoute{};
  if (path == RecoveryRoute::path) return RecoveryRoute{};
  if (path == HomeRoute::path) return HomeRoute{};
  if (path == ImportFolderRoute::path) return ImportFolderRoute{};
  if (path == VaultsRoute::path) return VaultsRoute{};
  if (path == DevicesRoute::path) return DevicesRoute{};
  if (path == SettingsRoute::path) return SettingsRoute{};
  if (path == ConflictsRoute::path) return ConflictsRoute{};
  if (path.starts_with(kItemPrefix)) {
    std::string_view segment = path.substr(kItemPrefix.size());
    if (segment.empty() || segment.find('/') != std::string_view::npos) return std::nullopt;
    auto id = decodeComponent(segment);
    if (!id || !cobalt_bridge::wire::is_valid_utf8(*id)) return std::nullopt;
    return ItemRoute{std::move(*id)};
  }
  return std::nullopt;
}

bool isSignedInLocation(std::string_view path) {
  auto route = routeFromLocation(path);
  return route && !std::holds_alternative<UnlockRoute>(*route) && !std::holds_alternative<OnboardingRoute>(*route) &&
         !std::holds_alternative<RecoveryRoute>(*route);
}

void itemBack(Navigator& nav) {
  if (nav.canPop()) {
    nav.pop();
  } else {
    HomeRoute{}.go(nav);
  }
}

}  // namespace zenquil
