// A tiny client for the server's own tests: builds proofs by hand with
// libsodium, keeps one device's tokens and speaks raw JSON.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vault_server.h"

namespace vault_server::testing {

using Key32 = std::array<uint8_t, 32>;

// How a single proof departs from the correct one.
struct ProofTweak {
  std::optional<std::string> htm{};
  std::optional<std::string> htu{};
  int64_t iat_offset = 0;
  std::optional<std::string> jti{};
  bool omit_ath = false;
  std::optional<std::string> ath_token{};  // bind to this text instead of the sent token
  bool ath_without_token = false;          // add ath on an unauthenticated call
  bool break_signature = false;
  std::optional<Key32> seed{};               // sign with another key (its own jwk)
  std::optional<std::string> raw{};          // send this text as the proof
  std::optional<std::string> header_json{};  // replace the header object text
  std::optional<std::string> claims_json{};  // replace the claims object text
  bool no_proof = false;
  bool two_proofs = false;
};

struct Reply {
  int status = 0;  // 0: no reply (the connection failed)
  std::string body;
  nlohmann::json json;        // discarded when the body is not JSON
  std::string error() const;  // the "error" member, or empty
};

std::string make_proof(const Key32& seed, const std::string& htm, const std::string& htu, uint64_t iat,
                       const std::string& jti, const std::optional<std::string>& token);
std::string fresh_jti();
Key32 seed_of(uint8_t fill);
std::string b64(const void* data, size_t n);
template <size_t N>
std::string b64(const std::array<uint8_t, N>& a) {
  return b64(a.data(), a.size());
}

struct Device {
  explicit Device(uint8_t seed_fill, std::string id = "");
  Key32 seed{};
  Key32 sign_public{};
  Key32 agree_public{};
  std::string device_id;
  std::string access_token;
  std::string refresh_token;

  nlohmann::json device_member() const;
};

class TestClient {
 public:
  explicit TestClient(VaultServer& server, std::string ca_file = "");

  // One request; the path may carry a query. `body` null means no body.
  Reply call(Device& device, const std::string& method, const std::string& path, const nlohmann::json& body,
             bool authenticated, const ProofTweak& tweak = {});
  Reply raw_post(Device& device, const std::string& path, const std::string& body, bool authenticated,
                 const std::string& content_type = "application/json");
  // Keeps the tokens of a 2xx reply that has them.
  void keep_tokens(Device& device, const Reply& r);

  VaultServer& server() { return server_; }

 private:
  VaultServer& server_;
  std::string base_url_;
  std::string ca_file_;
};

// An account with one device, signed up through the wire.
struct Account {
  std::string email;
  std::string account_id;
  std::string container;
  Key32 ak{};
  std::array<uint8_t, 16> salt{};
  std::string totp_secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  std::vector<uint8_t> keyset = {'Q', 'S', 1, 2, 3};
};

Reply sign_up(TestClient& c, Account& a, Device& d);
std::string current_code(VaultServer& s, const Account& a, int64_t step_offset = 0);
Reply login(TestClient& c, const Account& a, Device& d);
Reply enrol(TestClient& c, const Account& a, Device& d);

// One signed op for a push.
nlohmann::json make_op(const Device& author, const std::string& container, const std::string& item_id,
                       uint64_t base_version, const std::string& ciphertext, uint64_t type_id = 1,
                       std::string op_id = "");
Reply push(TestClient& c, Device& d, const std::string& container, const nlohmann::json& ops,
           std::string idempotency_key = "");
// A braced list of ops is always an array, even with one element.
Reply push(TestClient& c, Device& d, const std::string& container, std::initializer_list<nlohmann::json> ops,
           std::string idempotency_key = "");

}  // namespace vault_server::testing
