#include "server_dpop.h"

#include <nlohmann/json.hpp>

#include <vector>

#include "server_wire.h"

namespace vault_server {
namespace {

std::string_view as_view(const wire::Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

ProofResult fail(std::string why) {
  ProofResult r;
  r.error = std::move(why);
  return r;
}

}  // namespace

ProofResult check_proof(const ProofRequest& req) {
  std::string_view proof = req.proof;
  size_t dot1 = proof.find('.');
  if (dot1 == std::string_view::npos) return fail("not three parts");
  size_t dot2 = proof.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || proof.find('.', dot2 + 1) != std::string_view::npos) {
    return fail("not three parts");
  }
  auto header = wire::base64url_decode(proof.substr(0, dot1));
  auto claims = wire::base64url_decode(proof.substr(dot1 + 1, dot2 - dot1 - 1));
  auto sig = wire::base64url_decode(proof.substr(dot2 + 1));
  if (!header || !claims || !sig) return fail("part not base64url");
  if (sig->size() != 64) return fail("signature not 64 bytes");

  // The header is fixed but for the key, so it is compared as text after the key is read.
  nlohmann::json h = nlohmann::json::parse(as_view(*header), nullptr, false);
  if (h.is_discarded() || !h.is_object()) return fail("header not JSON");
  auto jwk = h.find("jwk");
  if (jwk == h.end() || !jwk->is_object()) return fail("header without jwk");
  auto x = jwk->find("x");
  if (x == jwk->end() || !x->is_string()) return fail("jwk without x");
  const std::string& x_text = x->get_ref<const std::string&>();
  auto key = wire::base64url_decode(x_text);
  if (!key || key->size() != 32 || x_text.size() != 43) return fail("jwk x not a 32-byte key");
  std::string expected_header =
      R"({"alg":"EdDSA","jwk":{"crv":"Ed25519","kty":"OKP","x":")" + x_text + R"("},"typ":"dpop+jwt"})";
  if (as_view(*header) != expected_header) return fail("header not the fixed compact form");

  nlohmann::json c = nlohmann::json::parse(as_view(*claims), nullptr, false);
  if (c.is_discarded() || !c.is_object()) return fail("claims not JSON");
  for (const auto& [k, v] : c.items()) {
    if (k != "ath" && k != "htm" && k != "htu" && k != "iat" && k != "jti") return fail("unknown claim " + k);
    if (k == "iat" ? !v.is_number_unsigned() : !v.is_string()) return fail("claim of wrong type " + k);
  }
  if (!c.contains("htm") || !c.contains("htu") || !c.contains("iat") || !c.contains("jti")) {
    return fail("claim missing");
  }
  const std::string& htm = c["htm"].get_ref<const std::string&>();
  const std::string& htu = c["htu"].get_ref<const std::string&>();
  const std::string& jti = c["jti"].get_ref<const std::string&>();
  uint64_t iat = c["iat"].get<uint64_t>();
  std::string rebuilt = "{";
  if (c.contains("ath")) {
    rebuilt += "\"ath\":";
    wire::append_json_text(rebuilt, c["ath"].get_ref<const std::string&>());
    rebuilt += ",";
  }
  rebuilt += "\"htm\":";
  wire::append_json_text(rebuilt, htm);
  rebuilt += ",\"htu\":";
  wire::append_json_text(rebuilt, htu);
  rebuilt += ",\"iat\":" + std::to_string(iat) + ",\"jti\":";
  wire::append_json_text(rebuilt, jti);
  rebuilt += "}";
  if (as_view(*claims) != rebuilt) return fail("claims not compact and sorted");

  std::array<uint8_t, 32> pub{};
  std::copy(key->begin(), key->end(), pub.begin());
  std::string_view signing_input = proof.substr(0, dot2);
  if (!wire::ed25519_verify(pub, {reinterpret_cast<const uint8_t*>(signing_input.data()), signing_input.size()},
                            *sig)) {
    return fail("bad signature");
  }
  if (htm != req.method) return fail("htm differs from the method");
  if (htu != req.path) return fail("htu differs from the path");
  uint64_t skew = iat > req.now ? iat - req.now : req.now - iat;
  if (skew > kProofWindowSecs) return fail("iat outside the window");
  if (!wire::is_lower_hex(jti, 32)) return fail("jti not 32 lower-case hex digits");
  if (req.token) {
    if (!c.contains("ath")) return fail("ath missing");
    auto digest = wire::sha256(*req.token);
    if (c["ath"].get_ref<const std::string&>() != wire::base64url_encode(digest)) return fail("ath differs");
  } else if (c.contains("ath")) {
    return fail("ath without a token");
  }
  ProofResult ok;
  ok.key = pub;
  ok.jti = jti;
  return ok;
}

}  // namespace vault_server
