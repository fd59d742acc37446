#include "test_client.h"

#include <httplib.h>
#include <sodium.h>

#include "server_wire.h"

namespace vault_server::testing {

using nlohmann::json;

std::string Reply::error() const {
  if (json.is_object() && json.contains("error") && json["error"].is_string()) return json["error"];
  return "";
}

std::string b64(const void* data, size_t n) { return wire::base64_encode({static_cast<const uint8_t*>(data), n}); }

Key32 seed_of(uint8_t fill) {
  Key32 s{};
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(fill ^ (i * 7));
  return s;
}

std::string fresh_jti() {
  std::array<uint8_t, 16> raw{};
  randombytes_buf(raw.data(), raw.size());
  return wire::hex_lower(raw);
}

namespace {

std::string b64u(std::string_view s) {
  return wire::base64url_encode({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

std::string header_for(const Key32& seed) {
  return R"({"alg":"EdDSA","jwk":{"crv":"Ed25519","kty":"OKP","x":")" +
         wire::base64url_encode(wire::ed25519_public(seed)) + R"("},"typ":"dpop+jwt"})";
}

std::string claims_for(const std::string& htm, const std::string& htu, uint64_t iat, const std::string& jti,
                       const std::optional<std::string>& ath_token) {
  std::string c = "{";
  if (ath_token) c += R"("ath":")" + wire::base64url_encode(wire::sha256(*ath_token)) + R"(",)";
  c += R"("htm":")" + htm + R"(","htu":")" + htu + R"(","iat":)" + std::to_string(iat) + R"(,"jti":")" + jti + R"("})";
  return c;
}

std::string sign_compact(const Key32& seed, const std::string& header, const std::string& claims, bool corrupt) {
  std::string input = b64u(header) + "." + b64u(claims);
  Key32 pub{};
  std::array<uint8_t, 64> sk{};
  std::array<uint8_t, 64> sig{};
  crypto_sign_ed25519_seed_keypair(pub.data(), sk.data(), seed.data());
  crypto_sign_ed25519_detached(sig.data(), nullptr, reinterpret_cast<const uint8_t*>(input.data()), input.size(),
                               sk.data());
  if (corrupt) sig[10] ^= 0x40;
  return input + "." + wire::base64url_encode(sig);
}

}  // namespace

std::string make_proof(const Key32& seed, const std::string& htm, const std::string& htu, uint64_t iat,
                       const std::string& jti, const std::optional<std::string>& token) {
  return sign_compact(seed, header_for(seed), claims_for(htm, htu, iat, jti, token), false);
}

Device::Device(uint8_t seed_fill, std::string id) : seed(seed_of(seed_fill)), device_id(std::move(id)) {
  wire::ensure_sodium();
  sign_public = wire::ed25519_public(seed);
  Key32 agree_secret = seed_of(static_cast<uint8_t>(seed_fill + 1));
  crypto_scalarmult_curve25519_base(agree_public.data(), agree_secret.data());
  if (device_id.empty()) device_id = wire::random_uuid_v4();
}

json Device::device_member() const {
  return {{"agree_public", b64(agree_public)}, {"device_id", device_id}, {"sign_public", b64(sign_public)}};
}

TestClient::TestClient(VaultServer& server, std::string ca_file)
    : server_(server), base_url_(server.base_url()), ca_file_(std::move(ca_file)) {}

Reply TestClient::call(Device& device, const std::string& method, const std::string& path, const json& body,
                       bool authenticated, const ProofTweak& tweak) {
  std::string htu = path.substr(0, path.find('?'));
  const Key32& seed = tweak.seed ? *tweak.seed : device.seed;
  std::optional<std::string> ath;
  if (authenticated && !tweak.omit_ath) ath = device.access_token;
  if (tweak.ath_token) ath = tweak.ath_token;
  if (tweak.ath_without_token) ath = "no token sent";
  uint64_t iat = static_cast<uint64_t>(static_cast<int64_t>(server_.now()) + tweak.iat_offset);
  std::string header = tweak.header_json ? *tweak.header_json : header_for(seed);
  std::string claims = tweak.claims_json ? *tweak.claims_json
                                         : claims_for(tweak.htm.value_or(method), tweak.htu.value_or(htu), iat,
                                                      tweak.jti.value_or(fresh_jti()), ath);
  std::string proof = tweak.raw ? *tweak.raw : sign_compact(seed, header, claims, tweak.break_signature);

  httplib::Headers headers;
  if (!tweak.no_proof) headers.emplace("dpop", proof);
  if (tweak.two_proofs) headers.emplace("dpop", proof);
  if (authenticated) headers.emplace("authorization", "DPoP " + device.access_token);

  httplib::Client cli(base_url_);
  if (!ca_file_.empty()) cli.set_ca_cert_path(ca_file_.c_str());
  cli.set_read_timeout(10, 0);
  httplib::Result res = body.is_null() ? (method == "GET" ? cli.Get(path, headers) : cli.Post(path, headers, "", ""))
                                       : cli.Post(path, headers, body.dump(), "application/json");
  Reply r;
  if (!res) return r;
  r.status = res->status;
  r.body = res->body;
  r.json = json::parse(r.body, nullptr, false);
  return r;
}

Reply TestClient::raw_post(Device& device, const std::string& path, const std::string& body, bool authenticated,
                           const std::string& content_type) {
  std::optional<std::string> ath;
  if (authenticated) ath = device.access_token;
  httplib::Headers headers{{"dpop", make_proof(device.seed, "POST", path, server_.now(), fresh_jti(), ath)}};
  if (authenticated) headers.emplace("authorization", "DPoP " + device.access_token);
  httplib::Client cli(base_url_);
  if (!ca_file_.empty()) cli.set_ca_cert_path(ca_file_.c_str());
  httplib::Result res = cli.Post(path, headers, body, content_type.c_str());
  Reply r;
  if (!res) return r;
  r.status = res->status;
  r.body = res->body;
  r.json = json::parse(r.body, nullptr, false);
  return r;
}

void TestClient::keep_tokens(Device& device, const Reply& r) {
  if (r.status / 100 != 2 || !r.json.is_object()) return;
  if (r.json.contains("access_token")) device.access_token = r.json["access_token"];
  if (r.json.contains("refresh_token")) device.refresh_token = r.json["refresh_token"];
}

Reply sign_up(TestClient& c, Account& a, Device& d) {
  if (a.email.empty()) a.email = "user-" + wire::random_uuid_v4().substr(0, 8) + "@example.test";
  if (a.account_id.empty()) a.account_id = wire::random_uuid_v4();
  if (a.container.empty()) a.container = wire::random_uuid_v4();
  if (a.ak == Key32{}) randombytes_buf(a.ak.data(), a.ak.size());
  if (a.salt == std::array<uint8_t, 16>{}) randombytes_buf(a.salt.data(), a.salt.size());
  auto verifier = wire::auth_verifier(a.ak, a.salt);
  json body = {{"account_id", a.account_id},
               {"ask_envelope", b64(a.keyset.data(), a.keyset.size())},
               {"auth_salt", b64(a.salt)},
               {"auth_verifier", b64(*verifier)},
               {"device", d.device_member()},
               {"email", a.email},
               {"kdf", {{"alg", "argon2id"}, {"m_kib", 65536}, {"p", 4}, {"t", 3}}},
               {"totp_secret", a.totp_secret}};
  Reply r = c.call(d, "POST", "/v1/account/signup", body, false);
  c.keep_tokens(d, r);
  return r;
}

std::string current_code(VaultServer& s, const Account& a, int64_t step_offset) {
  return *wire::totp_code(a.totp_secret, static_cast<uint64_t>(static_cast<int64_t>(s.now()) + step_offset * 30));
}

Reply login(TestClient& c, const Account& a, Device& d) {
  json body = {
      {"ak", b64(a.ak)}, {"device_id", d.device_id}, {"email", a.email}, {"totp", current_code(c.server(), a)}};
  Reply r = c.call(d, "POST", "/v1/account/login/finish", body, false);
  c.keep_tokens(d, r);
  return r;
}

Reply enrol(TestClient& c, const Account& a, Device& d) {
  json body = {{"activate", true},
               {"ak", b64(a.ak)},
               {"device", d.device_member()},
               {"email", a.email},
               {"totp", current_code(c.server(), a)}};
  Reply r = c.call(d, "POST", "/v1/device/enrol/start", body, false);
  c.keep_tokens(d, r);
  return r;
}

json make_op(const Device& author, const std::string& container, const std::string& item_id, uint64_t base_version,
             const std::string& ciphertext, uint64_t type_id, std::string op_id) {
  if (op_id.empty()) op_id = wire::random_uuid_v4();
  std::vector<uint8_t> ct(ciphertext.begin(), ciphertext.end());
  std::string header = wire::item_header_text(base_version, item_id, ct.size(), type_id);
  auto msg = wire::log_message(*wire::parse_uuid(container), *wire::parse_uuid(op_id), "item_version", base_version,
                               header, ct);
  auto sig = wire::ed25519_sign(author.seed, *msg);
  return {
      {"base_version", base_version},
      {"ciphertext", b64(ct.data(), ct.size())},
      {"header", {{"base_version", base_version}, {"item_id", item_id}, {"sizes", ct.size()}, {"type_id", type_id}}},
      {"kind", "item_version"},
      {"op_id", op_id},
      {"sig", b64(sig)}};
}

Reply push(TestClient& c, Device& d, const std::string& container, const json& ops, std::string idempotency_key) {
  if (idempotency_key.empty()) idempotency_key = wire::random_uuid_v4();
  json body = {{"container", container}, {"idempotency_key", idempotency_key}, {"ops", ops}};
  return c.call(d, "POST", "/v1/sync/push", body, true);
}

}  // namespace vault_server::testing

namespace vault_server::testing {

Reply push(TestClient& c, Device& d, const std::string& container, std::initializer_list<json> ops,
           std::string idempotency_key) {
  json list = json::array();
  for (const auto& op : ops) list.push_back(op);
  return push(c, d, container, list, std::move(idempotency_key));
}

}  // namespace vault_server::testing
