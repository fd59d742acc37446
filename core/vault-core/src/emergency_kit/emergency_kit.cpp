#include "emergency_kit/emergency_kit.h"

#include <filesystem>

#include "files/files.h"
#include "text/unicode.h"

namespace vault_core::emergency_kit {

namespace {

using error::CryptoError;
using secret_key::SecretKey;

constexpr std::string_view kTitle = "Quorvel Vault Emergency Kit";
constexpr std::string_view kVersionLine = "version: 1";
constexpr std::string_view kAccount = "account:";
constexpr std::string_view kSecretKey = "secret_key:";
constexpr size_t kShortestLine = 8;

}  // namespace

keys::SecretText EmergencyKit::printable() const {
  keys::SecretText code = secret_key.display_code();
  std::string id = account_id.to_string();
  keys::SecretText out;
  out.bytes().reserve(kTitle.size() + kVersionLine.size() + kAccount.size() + kSecretKey.size() + id.size() +
                      code.size() + 6);
  out.append(kTitle);
  out.push_back('\n');
  out.append(kVersionLine);
  out.push_back('\n');
  out.append(kAccount);
  out.push_back(' ');
  out.append(id);
  out.push_back('\n');
  out.append(kSecretKey);
  out.push_back(' ');
  out.append(code.view());
  out.push_back('\n');
  return out;
}

CryptoResult<EmergencyKit> EmergencyKit::parse_printable(std::string_view text) {
  std::optional<model::Uuid> account;
  std::optional<SecretKey> key;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    std::string_view line;
    if (lf == std::string_view::npos) {
      line = text.substr(pos);
      pos = text.size();
    } else {
      line = text.substr(pos, lf - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = lf + 1;
    }
    if (line.size() < kShortestLine) continue;
    if (line.starts_with(kAccount)) {
      // A bad line clears an earlier good one: the last account line decides.
      account = model::Uuid::parse(text::trim_white_space(line.substr(kAccount.size())));
    } else if (line.size() >= kSecretKey.size() && line.starts_with(kSecretKey)) {
      auto parsed = SecretKey::parse(text::trim_white_space(line.substr(kSecretKey.size())));
      if (!parsed) return CryptoError::Malformed;  // `key`, if set, wipes itself
      key = std::move(parsed).value();
    }
  }
  if (!account || !key) return CryptoError::Malformed;
  return EmergencyKit{*account, std::move(*key)};
}

bool EmergencyKit::matches_typed(std::string_view typed) const {
  auto parsed = SecretKey::parse(typed);
  if (!parsed) return false;
  return *parsed == secret_key;
}

bool matches_device_secret(const std::string& folder, const model::Uuid& account_id, std::string_view typed) {
  // One byte past the key size is enough to tell a longer file from a good one.
  keys::SecretBytes bytes;
  if (files::read_regular((std::filesystem::path(folder) / "device-secret").string(), secret_key::kSecretKeyBytes,
                          bytes) ||
      bytes.size() != secret_key::kSecretKeyBytes)
    return false;
  EmergencyKit kit{account_id, SecretKey(std::span<const uint8_t, secret_key::kSecretKeyBytes>(
                                   bytes.data(), secret_key::kSecretKeyBytes))};
  bytes.clear();
  return kit.matches_typed(typed);
}

}  // namespace vault_core::emergency_kit
