// The endpoints. Every request body is checked member by member against the
// exact shape the client must send, so a client that drifts from the wire
// form fails loudly here instead of passing against a lenient peer.
#include <sodium.h>

#include <algorithm>
#include <initializer_list>
#include <variant>

#include "server_dpop.h"
#include "server_state.h"

namespace vault_server {

using nlohmann::json;

namespace {

constexpr uint64_t kTokenGraceSecs = 60;  // clock skew allowed on access tokens
constexpr uint64_t kDefaultLifetime = 600;
constexpr size_t kMaxPage = 500;

Reply error(int status, std::string_view word) { return {status, error_body(word), "application/json", {}}; }
Reply bad_request() { return error(400, "bad_request"); }
Reply unauthorized() { return error(401, "unauthorized"); }
Reply login_failed() { return error(401, "login_failed"); }
Reply denied() { return error(403, "denied"); }
Reply not_found() { return error(404, "not_found"); }
Reply ok(const json& j) { return {200, j.dump(), "application/json", {}}; }

template <size_t N>
std::optional<std::array<uint8_t, N>> fixed_b64(const json& v) {
  if (!v.is_string()) return std::nullopt;
  auto bytes = wire::base64_decode(v.get_ref<const std::string&>());
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

bool is_uuid(const json& v) { return v.is_string() && wire::parse_uuid(v.get_ref<const std::string&>()).has_value(); }
bool is_counter(const json& v) { return v.is_number_unsigned(); }
const std::string& text(const json& v) { return v.get_ref<const std::string&>(); }

// Exactly the required members, plus any of the optional ones.
bool has_members(const json& obj, std::initializer_list<const char*> required,
                 std::initializer_list<const char*> optional = {}) {
  if (!obj.is_object()) return false;
  size_t seen = 0;
  for (const char* k : required) {
    if (!obj.contains(k)) return false;
    ++seen;
  }
  for (const char* k : optional) seen += obj.contains(k) ? 1 : 0;
  return seen == obj.size();
}

std::optional<json> parse_body(const Call& call) {
  if (call.content_type != "application/json") return std::nullopt;
  json j = json::parse(call.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::string new_token() {
  std::array<uint8_t, 32> raw{};
  randombytes_buf(raw.data(), raw.size());
  return wire::base64url_encode(raw);
}

DeviceRecord* find_device(Account& a, const std::string& device_id) {
  for (auto& d : a.devices) {
    if (d.device_id == device_id) return &d;
  }
  return nullptr;
}

struct Caller {
  Account* account = nullptr;
  DeviceRecord* device = nullptr;
};

class Endpoints {
 public:
  Endpoints(VaultServer::State& st, const Call& call, std::optional<Key32> proof_key, std::optional<std::string> token,
            std::string& proof_error)
      : st_(st),
        call_(call),
        proof_key_(proof_key),
        token_(std::move(token)),
        proof_error_(proof_error),
        now_(st.now_locked()) {}

  Reply dispatch() {
    const std::string& m = call_.method;
    const std::string& p = call_.path;
    if (p == "/v1/sync/changes" && m == "GET") return changes();
    if (!call_.query.empty()) return bad_request();
    if (m == "POST") {
      if (p == "/v1/account/signup") return signup();
      if (p == "/v1/account/login/start") return login_start();
      if (p == "/v1/account/login/finish") return login_finish();
      if (p == "/v1/device/enrol/start") return enrol_start();
      if (p == "/v1/session/refresh") return refresh();
      if (p == "/v1/device/revoke") return revoke();
      if (p == "/v1/device/enrol/approve") return approve();
      if (p == "/v1/account/delete") return delete_account();
      if (p == "/v1/sync/push") return push();
    } else if (m == "GET") {
      if (p == "/v1/device/list") return device_list();
      if (p == "/v1/sync/heads") return heads();
    }
    return not_found();
  }

 private:
  // The proof's key must be the device's own signing key (when proofs are checked).
  bool key_matches(const Key32& sign_public) {
    if (!proof_key_ || *proof_key_ == sign_public) return true;
    proof_error_ = "key is not the device's";
    return false;
  }

  json tokens_for(const Account& a, const DeviceRecord& d) {
    std::string access = new_token();
    std::string refresh = new_token();
    uint64_t lifetime = kDefaultLifetime;
    if (st_.expires_in && *st_.expires_in >= 0) lifetime = static_cast<uint64_t>(*st_.expires_in);
    uint64_t expires_at = now_ + kTokenGraceSecs;
    expires_at = lifetime > UINT64_MAX - expires_at ? UINT64_MAX : expires_at + lifetime;
    st_.access[access] = {a.email, d.device_id, expires_at};
    st_.refresh[refresh] = {a.email, d.device_id, access};
    json j = {{"access_token", access}, {"refresh_token", refresh}};
    if (st_.expires_in) j["expires_in"] = *st_.expires_in;
    return j;
  }

  // An authenticated call: a live access token of an active device whose key signed the proof.
  std::variant<Caller, Reply> authenticate(bool allow_expired = false) {
    if (!token_) return unauthorized();
    auto it = st_.access.find(*token_);
    if (it == st_.access.end()) return unauthorized();
    if (!allow_expired && now_ >= it->second.expires_at) return unauthorized();
    auto acc = st_.accounts.find(it->second.email);
    if (acc == st_.accounts.end()) return unauthorized();
    DeviceRecord* d = find_device(acc->second, it->second.device_id);
    if (!d) return unauthorized();
    if (!key_matches(d->sign_public)) return unauthorized();
    if (d->status != "active") return denied();
    return Caller{&acc->second, d};
  }

  bool credentials_hold(const Account& a, const json& ak_member, const json& totp_member) {
    auto ak = fixed_b64<32>(ak_member);
    if (!ak) return false;
    auto verifier = wire::auth_verifier(*ak, a.salt);
    sodium_memzero(ak->data(), ak->size());
    if (!verifier || !wire::equal_ct(*verifier, a.verifier)) return false;
    return wire::totp_accepts(a.totp_secret, text(totp_member), now_);
  }

  static bool valid_device_member(const json& d) {
    return has_members(d, {"agree_public", "device_id", "sign_public"}) && is_uuid(d["device_id"]) &&
           fixed_b64<32>(d["agree_public"]) && fixed_b64<32>(d["sign_public"]);
  }

  Reply signup() {
    auto b = parse_body(call_);
    if (!b || !has_members(*b, {"account_id", "ask_envelope", "auth_salt", "auth_verifier", "device", "email", "kdf",
                                "totp_secret"})) {
      return bad_request();
    }
    const json& kdf = (*b)["kdf"];
    const json& dev = (*b)["device"];
    if (!is_uuid((*b)["account_id"]) || !(*b)["email"].is_string() || text((*b)["email"]).empty() ||
        !fixed_b64<16>((*b)["auth_salt"]) || !fixed_b64<32>((*b)["auth_verifier"]) ||
        !(*b)["ask_envelope"].is_string() || !valid_device_member(dev) || !(*b)["totp_secret"].is_string() ||
        !has_members(kdf, {"alg", "m_kib", "p", "t"})) {
      return bad_request();
    }
    auto keyset = wire::base64_decode(text((*b)["ask_envelope"]));
    auto totp = wire::base32_decode(text((*b)["totp_secret"]));
    if (!keyset || keyset->empty() || !totp || totp->empty()) return bad_request();
    if (kdf["alg"] != "argon2id") return bad_request();
    for (const char* k : {"m_kib", "p", "t"}) {
      if (!is_counter(kdf[k]) || kdf[k].get<uint64_t>() > UINT32_MAX) return bad_request();
    }
    Key32 sign_public = *fixed_b64<32>(dev["sign_public"]);
    if (!key_matches(sign_public)) return unauthorized();
    const std::string& email = text((*b)["email"]);
    const std::string& account_id = text((*b)["account_id"]);
    const std::string& device_id = text(dev["device_id"]);
    if (st_.accounts.count(email) || st_.account_by_id(account_id) || st_.device_id_taken(device_id)) {
      return error(409, "signup_failed");
    }
    Account a;
    a.account_id = account_id;
    a.email = email;
    auto salt = *fixed_b64<16>((*b)["auth_salt"]);
    auto verifier = *fixed_b64<32>((*b)["auth_verifier"]);
    a.salt.assign(salt.begin(), salt.end());
    a.verifier.assign(verifier.begin(), verifier.end());
    a.keyset = std::move(*keyset);
    a.totp_secret = text((*b)["totp_secret"]);
    a.m_kib = kdf["m_kib"].get<uint64_t>();
    a.t = kdf["t"].get<uint64_t>();
    a.p = kdf["p"].get<uint64_t>();
    a.devices.push_back(
        {device_id, "active", sign_public, *fixed_b64<32>(dev["agree_public"]), wire::rfc3339_utc(now_)});
    Account& stored = st_.accounts[email] = std::move(a);
    return ok(tokens_for(stored, stored.devices.back()));
  }

  Reply login_start() {
    auto b = parse_body(call_);
    if (!b || !has_members(*b, {"email"}) || !(*b)["email"].is_string()) return bad_request();
    auto it = st_.accounts.find(text((*b)["email"]));
    if (it == st_.accounts.end()) return login_failed();
    const Account& a = it->second;
    return ok({{"kdf", {{"alg", "argon2id"}, {"m_kib", a.m_kib}, {"p", a.p}, {"t", a.t}}}});
  }

  Reply login_finish() {
    auto b = parse_body(call_);
    if (!b || !has_members(*b, {"ak", "device_id", "email", "totp"}) || !fixed_b64<32>((*b)["ak"]) ||
        !is_uuid((*b)["device_id"]) || !(*b)["email"].is_string() || !(*b)["totp"].is_string()) {
      return bad_request();
    }
    auto it = st_.accounts.find(text((*b)["email"]));
    if (it == st_.accounts.end()) return login_failed();
    Account& a = it->second;
    DeviceRecord* d = find_device(a, text((*b)["device_id"]));
    if (!d) return login_failed();
    if (!key_matches(d->sign_public)) return unauthorized();
    if (d->status != "active") return denied();
    if (!credentials_hold(a, (*b)["ak"], (*b)["totp"])) return login_failed();
    json reply = tokens_for(a, *d);
    reply["keyset"] = wire::base64_encode(a.keyset);
    return ok(reply);
  }

  Reply enrol_start() {
    auto b = parse_body(call_);
    if (!b || !has_members(*b, {"activate", "ak", "device", "email", "totp"}) || (*b)["activate"] != true ||
        !fixed_b64<32>((*b)["ak"]) || !valid_device_member((*b)["device"]) || !(*b)["email"].is_string() ||
        !(*b)["totp"].is_string()) {
      return bad_request();
    }
    auto it = st_.accounts.find(text((*b)["email"]));
    if (it == st_.accounts.end()) return login_failed();
    Account& a = it->second;
    const json& dev = (*b)["device"];
    Key32 sign_public = *fixed_b64<32>(dev["sign_public"]);
    if (!key_matches(sign_public)) return unauthorized();
    if (!credentials_hold(a, (*b)["ak"], (*b)["totp"])) return login_failed();
    if (st_.device_id_taken(text(dev["device_id"]))) return denied();
    a.devices.push_back(
        {text(dev["device_id"]), "active", sign_public, *fixed_b64<32>(dev["agree_public"]), wire::rfc3339_utc(now_)});
    json reply = tokens_for(a, a.devices.back());
    reply["keyset"] = wire::base64_encode(a.keyset);
    return ok(reply);
  }

  Reply refresh() {
    auto b = parse_body(call_);
    if (!b || !has_members(*b, {"refresh_token"}) || !(*b)["refresh_token"].is_string()) return bad_request();
    // The expiring access token is what the client holds; an expired one may be exchanged.
    auto caller = authenticate(/*allow_expired=*/true);
    if (auto* r = std::get_if<Reply>(&caller)) return *r;
    auto it = st_.refresh.find(text((*b)["refresh_token"]));
    if (it == st_.refresh.end() || it->second.access != *token_) return unauthorized();
    Caller c = std::get<Caller>(caller);
    st_.access.erase(*token_);
    st_.refresh.erase(it);
    return ok(tokens_for(*c.account, *c.device));
  }

  Reply device_list() {
    if (!call_.body.empty()) return bad_request();
    auto caller = authenticate();
    if (auto* r = std::get_if<Reply>(&caller)) return *r;
    json list = json::array();
    for (const auto& d : std::get<Caller>(caller).account->devices) {
      // Every status carries its key, so entries of a revoked device still verify.
      list.push_back({{"agree_public", wire::base64_encode(d.agree_public)},
                      {"created_at", d.created_at},
                      {"device_id", d.device_id},
                      {"sign_public", wire::base64_encode(d.sign_public)},
                      {"status", d.status}});
    }
    return ok({{"devices", list}});
  }

  Reply revoke() {
    auto b = parse_body(call_);
    if (!b || !has_members(*b, {"device_id"}) || !is_uuid((*b)["device_id"])) return bad_request();
    auto caller = authenticate();
    if (auto* r = std::get_if<Reply>(&caller)) return *r;
    DeviceRecord* d = find_device(*std::get<Caller>(caller).account, text((*b)["device_id"]));
    if (!d) return not_found();
    d->status = "revoked";
    return ok(json::object());
  }

  Reply approve() {
    auto b = parse_body(call_);
    if (!b || !has_members(*b, {"enrol_id"}, {"wrap"}) || !is_uuid((*b)["enrol_id"])) return bad_request();
    if (b->contains("wrap") && (!(*b)["wrap"].is_string() || !wire::base64_decode(text((*b)["wrap"])))) {
      return bad_request();
    }
    auto caller = authenticate();
    if (auto* r = std::get_if<Reply>(&caller)) return *r;
    DeviceRecord* d = find_device(*std::get<Caller>(caller).account, text((*b)["enrol_id"]));
    if (!d || d->status != "pending") return not_found();
    d->status = "active";
    return ok(json::object());
  }

  Reply delete_account() {
    auto b = parse_body(call_);
    if (!b || !has_members(*b, {"confirm"}) || (*b)["confirm"] != "delete") return bad_request();
    auto caller = authenticate();
    if (auto* r = std::get_if<Reply>(&caller)) return *r;
    const std::string email = std::get<Caller>(caller).account->email;
    for (const auto& c : st_.accounts[email].containers) st_.containers.erase(c);
    std::erase_if(st_.access, [&](const auto& kv) { return kv.second.email == email; });
    std::erase_if(st_.refresh, [&](const auto& kv) { return kv.second.email == email; });
    st_.accounts.erase(email);
    return ok(json::object());
  }

  Reply heads() {
    if (!call_.body.empty()) return bad_request();
    auto caller = authenticate();
    if (auto* r = std::get_if<Reply>(&caller)) return *r;
    json list = json::array();
    for (const auto& id : std::get<Caller>(caller).account->containers) {
      HeadView h = st_.containers.at(id).head();
      list.push_back({{"container_id", id}, {"hash", wire::hex_lower(h.hash)}, {"seq", h.seq}});
    }
    return ok({{"heads", list}});
  }

  Reply changes() {
    if (!call_.body.empty()) return bad_request();
    // Exactly container, after and limit, each once.
    std::map<std::string, std::string> q;
    size_t start = 0;
    while (start <= call_.query.size()) {
      size_t end = call_.query.find('&', start);
      if (end == std::string::npos) end = call_.query.size();
      std::string part = call_.query.substr(start, end - start);
      size_t eq = part.find('=');
      if (eq == std::string::npos || !q.emplace(part.substr(0, eq), part.substr(eq + 1)).second) return bad_request();
      start = end + 1;
    }
    uint64_t after = 0, limit = 0;
    if (q.size() != 3 || !q.count("container") || !q.count("after") || !q.count("limit") ||
        !wire::parse_uuid(q["container"]) || !wire::parse_decimal_u64(q["after"], after) ||
        !wire::parse_decimal_u64(q["limit"], limit) || limit == 0 || limit > kMaxPage) {
      return bad_request();
    }
    auto caller = authenticate();
    if (auto* r = std::get_if<Reply>(&caller)) return *r;
    // Written as text: a page of 500 entries through the JSON tree costs more than the client's own parse.
    std::string body = R"({"entries":[)";
    HeadView head{};
    auto it = st_.containers.find(q["container"]);
    if (it != st_.containers.end()) {
      if (it->second.owner != std::get<Caller>(caller).account->account_id) return denied();
      const auto& log = it->second.entries;
      uint64_t n = std::min<uint64_t>(limit, st_.page_size);
      std::string entry;
      const size_t start = body.size();
      for (uint64_t i = after; i < log.size() && i - after < n; ++i) {
        entry.clear();
        if (i != after) entry.push_back(',');
        st_.append_entry_text(entry, log[i]);
        // A real server ends a page by size as well; it always carries one entry.
        if (i != after && body.size() - start + entry.size() > VaultServer::kMaxPageBytes) break;
        body += entry;
      }
      head = it->second.head();
    }
    body += R"(],"head":{"hash":")" + wire::hex_lower(head.hash) + R"(","seq":)" + std::to_string(head.seq) + "}}";
    return {200, std::move(body), "application/json", {}};
  }

  struct PushOp {
    std::string op_id;
    std::string kind;
    std::string item_id;
    uint64_t base_version = 0;
    uint64_t type_id = 0;
    wire::Bytes ciphertext;
    wire::Bytes sig;
  };

  // Checks one op completely, its signature under the pushing device's key included.
  std::optional<PushOp> read_op(const json& op, const wire::Uuid16& container, const Key32& author) {
    if (!has_members(op, {"base_version", "ciphertext", "header", "kind", "op_id", "sig"})) return std::nullopt;
    const json& h = op["header"];
    if (!is_counter(op["base_version"]) || !op["ciphertext"].is_string() || !op["kind"].is_string() ||
        !is_uuid(op["op_id"]) || !op["sig"].is_string() ||
        !has_members(h, {"base_version", "item_id", "sizes", "type_id"}) || !is_counter(h["base_version"]) ||
        !is_uuid(h["item_id"]) || !is_counter(h["sizes"]) || !is_counter(h["type_id"])) {
      return std::nullopt;
    }
    PushOp p;
    p.op_id = text(op["op_id"]);
    p.kind = text(op["kind"]);
    p.item_id = text(h["item_id"]);
    p.base_version = op["base_version"].get<uint64_t>();
    p.type_id = h["type_id"].get<uint64_t>();
    auto ct = wire::base64_decode(text(op["ciphertext"]));
    auto sig = wire::base64_decode(text(op["sig"]));
    if (!ct || !sig || sig->size() != 64 || p.kind.empty() || p.type_id > 65535 ||
        h["base_version"].get<uint64_t>() != p.base_version || h["sizes"].get<uint64_t>() != ct->size()) {
      return std::nullopt;
    }
    p.ciphertext = std::move(*ct);
    p.sig = std::move(*sig);
    std::string header = wire::item_header_text(p.base_version, p.item_id, p.ciphertext.size(), p.type_id);
    auto msg = wire::log_message(container, *wire::parse_uuid(p.op_id), p.kind, p.base_version, header, p.ciphertext);
    if (!msg || !wire::ed25519_verify(author, *msg, p.sig)) return std::nullopt;
    return p;
  }

  Reply push() {
    auto b = parse_body(call_);
    if (!b || !has_members(*b, {"container", "idempotency_key", "ops"}) || !is_uuid((*b)["container"]) ||
        !is_uuid((*b)["idempotency_key"]) || !(*b)["ops"].is_array()) {
      return bad_request();
    }
    auto caller = authenticate();
    if (auto* r = std::get_if<Reply>(&caller)) return *r;
    Caller c = std::get<Caller>(caller);
    const std::string& container_id = text((*b)["container"]);
    auto container_bytes = *wire::parse_uuid(container_id);
    std::vector<PushOp> ops;
    for (const auto& op : (*b)["ops"]) {
      auto p = read_op(op, container_bytes, c.device->sign_public);
      if (!p) return bad_request();
      ops.push_back(std::move(*p));
    }
    const std::string& key = text((*b)["idempotency_key"]);
    if (auto seen = c.account->idempotency.find(key); seen != c.account->idempotency.end()) return ok(seen->second);

    auto it = st_.containers.find(container_id);
    if (it == st_.containers.end()) {
      it = st_.containers.emplace(container_id, Container(c.account->account_id)).first;
      c.account->containers.push_back(container_id);
    } else if (it->second.owner != c.account->account_id) {
      return denied();
    }
    Container& log = it->second;
    json accepted = json::array();
    json rejected = json::array();
    std::optional<std::optional<std::string>> reject = std::move(st_.reject_next);
    st_.reject_next.reset();
    for (auto& op : ops) {
      uint64_t current = log.next_version.count(op.item_id) ? log.next_version[op.item_id] : 0;
      if (reject) {
        json r = {{"op_id", op.op_id}, {"current_version", current}};
        if (*reject) r["reason"] = **reject;
        rejected.push_back(r);
        continue;
      }
      // An op already in the log (a re-push after a lost reply) is reported as it was taken.
      if (auto dup = log.taken.find(op.op_id); dup != log.taken.end()) {
        accepted.push_back({{"op_id", op.op_id}, {"seq", dup->second.first}, {"version", dup->second.second}});
        continue;
      }
      if (op.base_version != current) {
        rejected.push_back({{"current_version", current}, {"op_id", op.op_id}, {"reason", "conflict"}});
        continue;
      }
      Entry e;
      e.record_id = op.op_id;
      e.kind = op.kind;
      e.author_device = c.device->device_id;
      e.base_version = op.base_version;
      e.item_id = op.item_id;
      e.sizes = op.ciphertext.size();
      e.type_id = op.type_id;
      e.ciphertext = std::move(op.ciphertext);
      e.sig = std::move(op.sig);
      st_.append(log, std::move(e));
      accepted.push_back({{"op_id", op.op_id}, {"seq", log.entries.back().seq}, {"version", op.base_version + 1}});
    }
    json reply = {{"accepted", accepted}, {"rejected", rejected}};
    c.account->idempotency[key] = reply;
    return ok(reply);
  }

  VaultServer::State& st_;
  const Call& call_;
  std::optional<Key32> proof_key_;
  std::optional<std::string> token_;
  std::string& proof_error_;
  uint64_t now_;
};

}  // namespace

std::string error_body(std::string_view word) { return json{{"error", std::string(word)}}.dump(); }

Reply VaultServer::State::process(const Call& call, LoggedRequest& logged) {
  std::string& proof_error = logged.proof_error;
  static const std::set<std::pair<std::string, std::string>> routes = {
      {"POST", "/v1/account/signup"},       {"POST", "/v1/account/login/start"}, {"POST", "/v1/account/login/finish"},
      {"POST", "/v1/device/enrol/start"},   {"POST", "/v1/session/refresh"},     {"POST", "/v1/device/revoke"},
      {"POST", "/v1/device/enrol/approve"}, {"POST", "/v1/account/delete"},      {"POST", "/v1/sync/push"},
      {"GET", "/v1/device/list"},           {"GET", "/v1/sync/heads"},           {"GET", "/v1/sync/changes"}};
  if (!routes.count({call.method, call.path})) return not_found();
  std::lock_guard lock(mu);
  std::optional<std::string> token;
  if (call.authorization_count > 1) return unauthorized();
  if (call.authorization_count == 1) {
    if (call.authorization.rfind("DPoP ", 0) != 0) return unauthorized();
    token = call.authorization.substr(5);
  }
  std::optional<Key32> key;
  if (check_proofs) {
    logged.proof_checked = true;
    if (call.proof_count != 1) {
      proof_error = "not exactly one proof";
      return unauthorized();
    }
    ProofRequest pr{call.proof, call.method, call.path, std::nullopt, now_locked()};
    if (token) pr.token = *token;
    ProofResult r = check_proof(pr);
    if (!r.ok()) {
      proof_error = r.error;
      return unauthorized();
    }
    if (!seen_jti.insert(r.jti).second) {
      proof_error = "jti replayed";
      return unauthorized();
    }
    key = r.key;
  }
  return Endpoints(*this, call, key, token, proof_error).dispatch();
}

}  // namespace vault_server
