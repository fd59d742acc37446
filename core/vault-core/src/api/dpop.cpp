#include "api/dpop.h"

#include <array>
#include <exception>
#include <span>

#include "crypto/crypto.h"
#include "text/codec.h"
#include "text/unicode.h"

namespace vault_core::api {

using error::Result;
using error::VaultError;

namespace {

constexpr size_t kJtiBytes = 16;

}  // namespace

Result<std::string> dpop(const keys::Ed25519Secret& key, const keys::PublicKey& public_key, std::string_view method,
                         std::string_view path, const keys::SecretText* access_token, uint64_t now) {
  try {
    std::string_view htu = path.substr(0, path.find('?'));
    if (!text::is_valid_utf8(method) || !text::is_valid_utf8(htu)) return VaultError::Temporary;

    std::string header = R"({"alg":"EdDSA","jwk":{"crv":"Ed25519","kty":"OKP","x":")";
    header += text::base64url_encode(public_key);
    header += R"("},"typ":"dpop+jwt"})";

    std::array<uint8_t, kJtiBytes> jti_raw;
    if (!keys::fill_random(jti_raw.data(), jti_raw.size())) {
      keys::wipe(jti_raw.data(), jti_raw.size());
      return VaultError::Temporary;
    }
    std::string jti = keys::hex(jti_raw);
    keys::wipe(jti_raw.data(), jti_raw.size());

    std::string claims = "{";
    if (access_token != nullptr) {
      auto digest = crypto::sha256(access_token->bytes().span());
      claims += "\"ath\":\"";
      claims += text::base64url_encode(digest);
      claims += "\",";
    }
    claims += "\"htm\":";
    text::append_json_string(claims, method);
    claims += ",\"htu\":";
    text::append_json_string(claims, htu);
    claims += ",\"iat\":";
    claims += std::to_string(now);
    claims += ",\"jti\":\"";
    claims += jti;
    claims += "\"}";

    std::string proof =
        text::base64url_encode(std::span(reinterpret_cast<const uint8_t*>(header.data()), header.size()));
    proof += '.';
    proof += text::base64url_encode(std::span(reinterpret_cast<const uint8_t*>(claims.data()), claims.size()));
    std::span signing_input(reinterpret_cast<const uint8_t*>(proof.data()), proof.size());
    QV_TRY_ASSIGN(auto sig, error::crypto_ok(crypto::sign(key, signing_input)));
    proof += '.';
    proof += text::base64url_encode(sig);
    return proof;
  } catch (const std::exception&) {
    return VaultError::Temporary;
  }
}

}  // namespace vault_core::api
