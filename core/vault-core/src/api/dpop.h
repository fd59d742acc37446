// DPoP proofs: a compact JWS (EdDSA over the device's signing key) bound to one
// request's method and path, and to the access token when one is sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.h"
#include "keys/keys.h"

namespace vault_core::api {

// A DPoP proof (compact JWS, EdDSA) for one request.
error::Result<std::string> dpop(const keys::Ed25519Secret& key, const keys::PublicKey& public_key,
                                std::string_view method, std::string_view path, const keys::SecretText* access_token,
                                uint64_t now);

}  // namespace vault_core::api
