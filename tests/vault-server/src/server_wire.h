// The test server's own byte formats: base64 and hex forms, UUID text, the
// canonical header text, the change-log entry hash and signed message, TOTP
// codes and the auth verifier. Written apart from the client on purpose, so a
// fault the two share cannot hide; known-answer vectors pin each piece.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vault_server::wire {

using Bytes = std::vector<uint8_t>;
using Hash32 = std::array<uint8_t, 32>;
using Uuid16 = std::array<uint8_t, 16>;

// The eight characters that open every signed change-log message.
inline constexpr std::string_view kLogDomain = "QVLOG-v1";

void ensure_sodium();

std::string base64_encode(std::span<const uint8_t> in);  // standard, padded
// Strict: canonical padding, no blanks, no non-zero trailing bits.
std::optional<Bytes> base64_decode(std::string_view in);
std::string base64url_encode(std::span<const uint8_t> in);  // URL-safe, unpadded
std::optional<Bytes> base64url_decode(std::string_view in);

std::string hex_lower(std::span<const uint8_t> in);
// Exactly 64 hex digits of either case.
std::optional<Hash32> hex_decode_32(std::string_view in);
bool is_lower_hex(std::string_view in, size_t digits);

// Only the 36-character lower-case hyphenated form (what the client writes).
std::optional<Uuid16> parse_uuid(std::string_view text);
std::string uuid_text(const Uuid16& id);
std::string random_uuid_v4();

// A JSON integer that is not negative: what the Parts call a counter.
bool parse_decimal_u64(std::string_view in, uint64_t& out);

Hash32 sha256(std::span<const uint8_t> in);
Hash32 sha256(std::string_view in);

// One header field: a text or an unsigned number.
using HeaderValue = std::variant<std::string, uint64_t>;
using HeaderFields = std::vector<std::pair<std::string, HeaderValue>>;

// A JSON string with the minimal escaping of the canonical header text.
void append_json_text(std::string& out, std::string_view text);
std::string canonical_header_text(HeaderFields fields);
// The four fields every item change carries.
std::string item_header_text(uint64_t base_version, std::string_view item_id, uint64_t sizes, uint64_t type_id);

Hash32 entry_hash(const Hash32& prev_hash, std::string_view header, std::span<const uint8_t> ciphertext,
                  std::span<const uint8_t> sig);

// Empty when the kind is 256 bytes or longer.
std::optional<Bytes> log_message(const Uuid16& container, const Uuid16& record_id, std::string_view kind,
                                 uint64_t base_version, std::string_view header, std::span<const uint8_t> ciphertext);

std::array<uint8_t, 32> ed25519_public(const std::array<uint8_t, 32>& seed);
std::array<uint8_t, 64> ed25519_sign(const std::array<uint8_t, 32>& seed, std::span<const uint8_t> msg);
bool ed25519_verify(const std::array<uint8_t, 32>& pub, std::span<const uint8_t> msg, std::span<const uint8_t> sig);

// Strict base32: A-Z and 2-7, no padding, no non-zero leftover bits.
std::optional<Bytes> base32_decode(std::string_view in);
// RFC 6238 with HMAC-SHA1, 30-second steps, 6 digits; empty on a bad secret.
std::optional<std::string> totp_code(std::string_view secret, uint64_t unix_time);
// The code of the current step or of one step either side.
bool totp_accepts(std::string_view secret, std::string_view code, uint64_t unix_time);

// Argon2id v0x13, 64 KiB, 2 passes, 1 lane, 32 bytes.
std::optional<std::array<uint8_t, 32>> auth_verifier(std::span<const uint8_t> ak, std::span<const uint8_t> salt);

bool equal_ct(std::span<const uint8_t> a, std::span<const uint8_t> b);

// "2024-05-01T12:00:00Z"
std::string rfc3339_utc(uint64_t unix_time);

}  // namespace vault_server::wire
