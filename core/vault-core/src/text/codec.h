// Byte-to-text codecs: base32 (RFC 4648, no padding), base64 (standard with
// padding, URL-safe without), and hex decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keys/secure.h"

namespace vault_core::text {

std::string base32_encode(std::span<const uint8_t> in);
// Strict: A-Z and 2-7 only, no padding, no blanks, no non-zero leftover bits.
std::optional<keys::SecretBytes> base32_decode(std::string_view in);

std::string base64_encode(std::span<const uint8_t> in);     // standard alphabet, padded
std::string base64url_encode(std::span<const uint8_t> in);  // URL-safe, unpadded
// Standard alphabet with canonical padding; nullopt on any defect.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view in);

// The value of one hex digit (either case), or -1.
int hex_value(char c);

// Exactly 2*n hex digits (either case) into n bytes.
bool hex_decode(std::string_view in, uint8_t* out, size_t n);

}  // namespace vault_core::text
