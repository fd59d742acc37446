// Checks one proof-of-possession token the way the vault server must: the
// exact compact header and claims, the Ed25519 signature under the key the
// header carries, method, path, issue time and the token binding. The replay
// cache and the device key comparison stay with the caller.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vault_server {

struct ProofRequest {
  std::string_view proof;
  std::string_view method;
  std::string_view path;                  // without the query
  std::optional<std::string_view> token;  // the access token of "authorization", if any
  uint64_t now = 0;
};

struct ProofResult {
  std::string error;              // empty when the proof holds
  std::array<uint8_t, 32> key{};  // the header's public key
  std::string jti;
  bool ok() const { return error.empty(); }
};

inline constexpr uint64_t kProofWindowSecs = 300;

ProofResult check_proof(const ProofRequest& req);

}  // namespace vault_server
