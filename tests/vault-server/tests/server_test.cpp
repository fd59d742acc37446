// The test server through real loopback HTTP, driven by a hand-rolled client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "server_wire.h"
#include "support/test_client.h"
#include "vault_server.h"

// Drives a VaultServer over real loopback HTTP and judges it both by its replies and by its own
// records of entries and requests. ServerTest starts a server and signs up one device before each
// test, and TamperTest adds a four-entry log for the change-log helpers to damage. verify_page
// rebuilds the hash chain and checks signatures from the served JSON, so a server mistake is not
// hidden by the server's own bookkeeping. Tokens live in the Device objects, so a refreshed pair
// must be stored with keep_tokens before the next authenticated call. The last two tests bring up
// their own https server and the stand-alone program.
extern char** environ;

namespace vault_server::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A chain check written against the wire forms alone, the way a pulling device reads a page.
enum class Fault { None, Seq, PrevHash, EntryHash, Signature, Head };

// Returns the first fault met, in the order seq, prev_hash, entry hash, signature for each entry
// and then the head, so an entry broken in two ways reports the earlier one. `after` and `prev`
// are the position and hash the reader already holds; the defaults describe an empty log. Hex,
// base64 and ids are decoded without a check, so the page must be well formed.
Fault verify_page(const json& page, const std::string& container, const std::map<std::string, Key32>& keys,
                  uint64_t after = 0, std::string prev = std::string(64, '0')) {
  uint64_t seq = after;
  for (const auto& e : page["entries"]) {
    // Positions must rise by exactly one. With after = 2 the first entry has to be 3, and a page
    // running 1, 3, 2 fails at its second entry.
    if (e["seq"] != seq + 1) return Fault::Seq;
    if (e["prev_hash"] != prev) return Fault::PrevHash;
    const json& h = e["record"]["header"];
    // The hash and the signature cover the header as text, so that text is rebuilt from its four
    // members instead of being taken from the JSON dump.
    std::string header =
        wire::item_header_text(h["base_version"], h["item_id"].get<std::string>(), h["sizes"], h["type_id"]);
    auto ct = *wire::base64_decode(e["record"]["ciphertext"].get<std::string>());
    auto sig = *wire::base64_decode(e["record"]["sig"].get<std::string>());
    auto prev_bytes = *wire::hex_decode_32(prev);
    // The entry hash covers the previous hash, the header, the ciphertext and the signature. The
    // container, record id and kind are not in it; they are bound by the signed message below.
    if (wire::hex_lower(wire::entry_hash(prev_bytes, header, ct, sig)) != e["entry_hash"]) return Fault::EntryHash;
    auto msg = wire::log_message(*wire::parse_uuid(container), *wire::parse_uuid(e["record_id"].get<std::string>()),
                                 e["kind"].get<std::string>(), h["base_version"], header, ct);
    // An author missing from `keys` gives the same fault as a bad signature. The foreign-entry
    // test relies on this, and clears the fault by adding the author's key.
    auto key = keys.find(e["author_device"]);
    if (key == keys.end() || !wire::ed25519_verify(key->second, *msg, sig)) return Fault::Signature;
    seq = e["seq"];
    prev = e["entry_hash"];
  }
  // The head is compared only when the page reaches it. A page ending at entry 2 of 5 carries a
  // head with seq 5, which is right and says nothing about the hash of entry 2. On an empty page
  // the head is compared with the caller's `prev` if it is at `after`.
  if (page["head"]["seq"] == seq && page["head"]["hash"] != prev) return Fault::Head;
  return Fault::None;
}

// `after` is exclusive: after=1 starts at entry 2. The default limit is the largest the server
// takes, and the request log test compares this query text literally, so the order of the
// parameters matters.
std::string changes_path(const std::string& container, uint64_t after, uint64_t limit = 500) {
  return "/v1/sync/changes?container=" + container + "&after=" + std::to_string(after) +
         "&limit=" + std::to_string(limit);
}

// GoogleTest builds a new fixture object for each test, so no account, log, fault or clock setting
// carries over. The client is declared after the server and is therefore destroyed before it.
class ServerTest : public ::testing::Test {
 protected:
  // The server must be listening before the client signs up. The sign-up has to leave usable
  // tokens in `phone`, because the tests make authenticated calls with it without logging in
  // first. A fatal failure here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(server.start());
    client = std::make_unique<TestClient>(server);
    Reply r = sign_up(*client, account, phone);
    ASSERT_EQ(r.status, 200) << r.body;
  }

  // The proofs of every request so far were accepted.
  void expect_no_proof_refused() {
    // An empty proof_error also stands for a proof that was not examined, so this shows that none
    // was refused, not that each was checked.
    for (const auto& req : server.requests()) EXPECT_EQ(req.proof_error, "") << req.method << " " << req.path;
  }

  VaultServer server;
  std::unique_ptr<TestClient> client;
  Account account;
  Device phone{0x10};
};

// Follows one device from login to reading back its own log, comparing whole JSON objects where it
// can, so that a surplus member fails as well as a wrong one.
TEST_F(ServerTest, SignUpLoginPushHeadsChanges) {
  Reply start = client->call(phone, "POST", "/v1/account/login/start", {{"email", account.email}}, false);
  ASSERT_EQ(start.status, 200);
  EXPECT_EQ(start.json, json::parse(R"({"kdf":{"alg":"argon2id","m_kib":65536,"p":4,"t":3}})"));

  std::string old_access = phone.access_token;
  // login replaces the tokens held in `phone`, which is why the old access token was copied
  // beforehand.
  Reply fin = login(*client, account, phone);
  ASSERT_EQ(fin.status, 200) << fin.body;
  EXPECT_EQ(*wire::base64_decode(fin.json["keyset"].get<std::string>()), account.keyset);
  EXPECT_EQ(fin.json["expires_in"], 600);
  EXPECT_NE(phone.access_token, old_access);
  EXPECT_EQ(phone.access_token.size(), 43u);

  Reply heads = client->call(phone, "GET", "/v1/sync/heads", nullptr, true);
  ASSERT_EQ(heads.status, 200) << heads.body;
  // The account already has a container, but one without entries is not listed among the heads.
  EXPECT_EQ(heads.json, json::parse(R"({"heads":[]})"));

  std::string item = wire::random_uuid_v4();
  // The second op builds on version 1, which does not exist yet when the push is sent. The ops of
  // one push are applied in order, so the first op creates version 1 and the second turns base 1
  // into version 2 at seq 2.
  json ops = {make_op(phone, account.container, item, 0, "first"),
              make_op(phone, account.container, item, 1, "second")};
  Reply pushed = push(*client, phone, account.container, ops);
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  EXPECT_EQ(pushed.json["rejected"], json::array());
  ASSERT_EQ(pushed.json["accepted"].size(), 2u);
  EXPECT_EQ(pushed.json["accepted"][1], json({{"op_id", ops[1]["op_id"]}, {"seq", 2}, {"version", 2}}));

  // The head is what an independent rebuild of the chain gives.
  wire::Hash32 h{};
  // Starts from a zero hash and feeds each result into the next entry, using just the ops as they
  // were sent. The head must equal the last value, so this check takes nothing from the server's
  // replies.
  for (const auto& op : ops) {
    auto ct = *wire::base64_decode(op["ciphertext"].get<std::string>());
    auto sig = *wire::base64_decode(op["sig"].get<std::string>());
    h = wire::entry_hash(h, wire::item_header_text(op["base_version"], item, ct.size(), 1), ct, sig);
  }
  heads = client->call(phone, "GET", "/v1/sync/heads", nullptr, true);
  ASSERT_EQ(heads.json["heads"].size(), 1u);
  EXPECT_EQ(heads.json["heads"][0],
            json({{"container_id", account.container}, {"hash", wire::hex_lower(h)}, {"seq", 2}}));

  Reply page = client->call(phone, "GET", changes_path(account.container, 0), nullptr, true);
  ASSERT_EQ(page.status, 200) << page.body;
  ASSERT_EQ(page.json["entries"].size(), 2u);
  const json& e = page.json["entries"][0];
  EXPECT_EQ(e["author_device"], phone.device_id);
  EXPECT_EQ(e["kind"], "item_version");
  EXPECT_EQ(e["record_id"], ops[0]["op_id"]);
  EXPECT_EQ(e["prev_hash"], std::string(64, '0'));
  EXPECT_EQ(e["record"]["header"], ops[0]["header"]);
  EXPECT_EQ(e["record"]["ciphertext"], ops[0]["ciphertext"]);
  EXPECT_EQ(e["record"]["sig"], ops[0]["sig"]);
  EXPECT_EQ(verify_page(page.json, account.container, {{phone.device_id, phone.sign_public}}), Fault::None);

  // Skipping entry 1 shortens the page but not the head, which still describes the whole log.
  page = client->call(phone, "GET", changes_path(account.container, 1), nullptr, true);
  ASSERT_EQ(page.json["entries"].size(), 1u);
  EXPECT_EQ(page.json["entries"][0]["seq"], 2);
  EXPECT_EQ(page.json["head"], json({{"hash", wire::hex_lower(h)}, {"seq", 2}}));
  // Asking from the head onwards is a normal request with an empty result, which is how a reader
  // learns that it is up to date.
  page = client->call(phone, "GET", changes_path(account.container, 2), nullptr, true);
  EXPECT_EQ(page.json["entries"], json::array());
  expect_no_proof_refused();
}

// Keeps apart three ways a push can repeat itself: a new op on an old base, the same idempotency
// key, and the same op under another key. Just the first is a conflict.
TEST_F(ServerTest, PushConflictsIdempotencyAndRepeatedOps) {
  std::string item = wire::random_uuid_v4();
  json first = make_op(phone, account.container, item, 0, "v1");
  std::string key = wire::random_uuid_v4();
  Reply r = push(*client, phone, account.container, {first}, key);
  ASSERT_EQ(r.status, 200);

  // A stale base is a conflict that names the version the item is at.
  json stale = make_op(phone, account.container, item, 0, "v1 again");
  json fresh = make_op(phone, account.container, wire::random_uuid_v4(), 0, "other");
  // The item is at version 1, so base 0 is stale. The rejection does not hold back the other op of
  // the push, and the rejected op uses up no position: the accepted one gets seq 2.
  r = push(*client, phone, account.container, {stale, fresh});
  EXPECT_EQ(r.json["rejected"], json::parse(R"([{"current_version":1,"op_id":")" + stale["op_id"].get<std::string>() +
                                            R"(","reason":"conflict"}])"));
  ASSERT_EQ(r.json["accepted"].size(), 1u);
  EXPECT_EQ(r.json["accepted"][0]["seq"], 2);

  // The same key gives the same reply and appends nothing.
  Reply again = push(*client, phone, account.container, {first}, key);
  EXPECT_EQ(again.json, json::parse(R"({"accepted":[{"op_id":")" + first["op_id"].get<std::string>() +
                                    R"(","seq":1,"version":1}],"rejected":[]})"));
  // An op already logged, re-pushed under a new key, is reported as taken the first time.
  again = push(*client, phone, account.container, {first});
  EXPECT_EQ(again.json["accepted"][0]["seq"], 1);
  EXPECT_EQ(server.entries(account.container).size(), 2u);

  // An ordered rejection lasts for one push and appends nothing. The item therefore stays at
  // version 1 through both rejections, and the last push can still use base 1.
  server.reject_next_push("quota");
  r = push(*client, phone, account.container, {make_op(phone, account.container, item, 1, "v2")});
  EXPECT_EQ(r.json["accepted"], json::array());
  EXPECT_EQ(r.json["rejected"][0]["reason"], "quota");
  server.reject_next_push(std::nullopt);
  r = push(*client, phone, account.container, {make_op(phone, account.container, item, 1, "v2")});
  EXPECT_FALSE(r.json["rejected"][0].contains("reason"));
  r = push(*client, phone, account.container, {make_op(phone, account.container, item, 1, "v2")});
  EXPECT_EQ(r.json["accepted"].size(), 1u);
}

// A malformed op is treated differently from a conflicting one: it refuses the whole push with
// 400, valid ops included.
TEST_F(ServerTest, PushRefusesMalformedOrForeignOps) {
  std::string item = wire::random_uuid_v4();
  json good = make_op(phone, account.container, item, 0, "body");
  // Copies the good op and sets one member through a JSON pointer. The signature is not remade, so
  // it still belongs to the original values.
  auto with = [&](const std::string& ptr, json v) {
    json op = good;
    op[json::json_pointer(ptr)] = v;
    return op;
  };
  json without_sig = good;
  without_sig.erase("sig");
  json extra = good;
  extra["header"]["kid"] = "x";
  Device stranger(0x44);
  // Reuses the good op's id and contents, which leaves the signing key as the difference that
  // matters.
  json foreign_sig = make_op(stranger, account.container, item, 0, "body", 1, good["op_id"]);
  // The container is part of the signed message, so an op signed for one container cannot be
  // pushed into another.
  json other_container = make_op(phone, wire::random_uuid_v4(), item, 0, "body", 1, good["op_id"]);
  // The numeric cases sit just past a limit: \"body\" has 4 bytes and the header claims 5, 65536
  // is one more than 16 bits hold, and 63 bytes is one short of an Ed25519 signature.
  const std::vector<std::pair<const char*, json>> bad = {
      {"signature by another key", foreign_sig},
      {"signed for another container", other_container},
      {"sizes differ", with("/header/sizes", 5)},
      {"header base differs", with("/base_version", 1)},
      {"type id too large", with("/header/type_id", 65536)},
      {"sig not base64", with("/sig", "not base64")},
      {"sig 63 bytes", with("/sig", b64(std::string(63, 'x').data(), 63))},
      {"upper-case item id", with("/header/item_id", "0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B")},
      {"base as text", with("/base_version", "0")},
      {"missing sig", without_sig},
      {"extra header field", extra},
  };
  for (const auto& [name, op] : bad) {
    // The good op goes first, so a server that appended ops while still checking the rest would
    // leave an entry behind and fail the empty-log check after the loop.
    Reply r = push(*client, phone, account.container, json::array({good, op}));
    EXPECT_EQ(r.status, 400) << name;
    EXPECT_EQ(r.error(), "bad_request") << name;
  }
  EXPECT_TRUE(server.entries(account.container).empty());

  // Another account may not write into this account's container.
  Account other;
  Device laptop(0x20);
  ASSERT_EQ(sign_up(*client, other, laptop).status, 200);
  ASSERT_EQ(push(*client, phone, account.container, {good}).status, 200);
  // Base 1 is the item's correct next base after the phone's push, so a version conflict cannot be
  // the reason for the refusal; the container's owner is.
  Reply r = push(*client, laptop, account.container, {make_op(laptop, account.container, item, 1, "x")});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.error(), "denied");
  r = client->call(laptop, "GET", changes_path(account.container, 0), nullptr, true);
  EXPECT_EQ(r.status, 403);
  // Heads are listed per account. The laptop's own container is still empty and the phone's is not
  // shown to it.
  r = client->call(laptop, "GET", "/v1/sync/heads", nullptr, true);
  EXPECT_EQ(r.json["heads"], json::array());
}

// Covers the strict query syntax, reading a log page by page, and how the two limits combine.
TEST_F(ServerTest, ChangesQueryAndPaging) {
  std::string item = wire::random_uuid_v4();
  json ops = json::array();
  for (uint64_t v = 0; v < 5; ++v) ops.push_back(make_op(phone, account.container, item, v, "v" + std::to_string(v)));
  ASSERT_EQ(push(*client, phone, account.container, ops).status, 200);

  const std::string base = "/v1/sync/changes?container=" + account.container;
  // These queries cover a missing member, limits outside 1 to 500, a leading zero, a negative
  // number, an unknown and a repeated parameter, a container that is no id, no query at all, and a
  // query on a route that takes none.
  for (const std::string& bad : std::vector<std::string>{
           base + "&after=0", base + "&after=0&limit=501", base + "&after=0&limit=0", base + "&after=01&limit=500",
           base + "&after=-1&limit=500", base + "&after=0&limit=500&x=1", base + "&after=0&after=1&limit=500",
           "/v1/sync/changes?container=" + std::string("ABC") + "&after=0&limit=500", "/v1/sync/changes",
           "/v1/sync/heads?x=1"}) {
    Reply r = client->call(phone, "GET", bad, nullptr, true);
    EXPECT_EQ(r.status, 400) << bad;
  }

  server.set_page_size(2);
  uint64_t after = 0;
  std::string prev(64, '0');
  int pages = 0;
  // Position and hash are carried from page to page, so the chain is checked across page borders
  // too. Five entries at two per page come as 1-2, 3-4 and 5; the empty page that ends the loop is
  // not counted, which gives three.
  while (true) {
    Reply r = client->call(phone, "GET", changes_path(account.container, after), nullptr, true);
    ASSERT_EQ(r.status, 200);
    if (r.json["entries"].empty()) break;
    EXPECT_LE(r.json["entries"].size(), 2u);
    EXPECT_EQ(verify_page(r.json, account.container, {{phone.device_id, phone.sign_public}}, after, prev), Fault::None);
    after = r.json["entries"].back()["seq"];
    prev = r.json["entries"].back()["entry_hash"];
    ++pages;
  }
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(after, 5u);

  // The client's own limit is honoured below the server's page size.
  server.set_page_size(500);
  EXPECT_EQ(client->call(phone, "GET", changes_path(account.container, 0, 3), nullptr, true).json["entries"].size(),
            3u);
  // With a page size of 0 the page is empty although the log holds five entries. An empty page
  // alone therefore does not prove that the reader has reached the head.
  server.set_page_size(0);
  EXPECT_EQ(client->call(phone, "GET", changes_path(account.container, 0), nullptr, true).json["entries"].size(), 0u);

  // An unknown container reads as an empty log with a zero head, not as an error. A container
  // owned by another account is refused with 403 instead.
  Reply unknown = client->call(phone, "GET", changes_path(wire::random_uuid_v4(), 0), nullptr, true);
  EXPECT_EQ(unknown.json, json::parse(R"({"entries":[],"head":{"hash":")" + std::string(64, '0') + R"(","seq":0}})"));
}

// Sends proofs that each depart from the accepted form and expects 401 for all of them, then
// checks the edges of the time window and the switch that turns checking off.
TEST_F(ServerTest, ProofDepartures) {
  Key32 other_seed = seed_of(0x77);
  std::string jti = fresh_jti();
  // Spends this jti in an accepted request, so the replay case below can send it a second time.
  ASSERT_EQ(client->call(phone, "GET", "/v1/sync/heads", nullptr, true, {.jti = jti}).status, 200);
  std::string x = wire::base64url_encode(phone.sign_public);
  std::string now = std::to_string(server.now());
  struct Case {
    const char* name;
    ProofTweak tweak;
    // True sends a GET with the access token; false sends a login start without one, for the case
    // where the proof carries a token hash that has no token to match.
    bool authenticated = true;
  };
  // The proof names the bare path as htu, so both a query and a full URL are wrong. The header and
  // claims texts must match one exact spelling: a blank or another member order is refused
  // although the JSON means the same. Hand-written claims carry a fresh jti, so they do not count
  // as replays.
  const Case cases[] = {
      {"bad signature", {.break_signature = true}},
      {"wrong htm", {.htm = "POST"}},
      {"htu with query", {.htu = "/v1/sync/heads?x=1"}},
      {"htu full URL", {.htu = server.base_url() + "/v1/sync/heads"}},
      {"replayed jti", {.jti = jti}},
      {"jti upper case", {.jti = "00112233445566778899AABBCCDDEEFF"}},
      {"jti 31 digits", {.jti = std::string(31, 'a')}},
      {"stale iat", {.iat_offset = -301}},
      {"future iat", {.iat_offset = 301}},
      {"missing ath", {.omit_ath = true}},
      {"ath of another token", {.ath_token = "someone else's token"}},
      {"ath without a token", {.ath_without_token = true}, false},
      {"key not the device's", {.seed = other_seed}},
      {"no proof", {.no_proof = true}},
      {"two proofs", {.two_proofs = true}},
      {"not a proof", {.raw = "a.b.c"}},
      {"header with a blank",
       {.header_json = R"({"alg":"EdDSA", "jwk":{"crv":"Ed25519","kty":"OKP","x":")" + x + R"("},"typ":"dpop+jwt"})"}},
      {"header with RS256",
       {.header_json = R"({"alg":"RS256","jwk":{"crv":"Ed25519","kty":"OKP","x":")" + x + R"("},"typ":"dpop+jwt"})"}},
      {"claims unsorted",
       {.claims_json = R"({"htm":"GET","iat":)" + now + R"(,"htu":"/v1/sync/heads","jti":")" + fresh_jti() + "\"}"}},
      {"claims with a blank",
       {.claims_json = R"({"htm":"GET","htu":"/v1/sync/heads","iat": )" + now + R"(,"jti":")" + fresh_jti() + "\"}"}},
      {"claims extra member",
       {.claims_json =
            R"({"htm":"GET","htu":"/v1/sync/heads","iat":)" + now + R"(,"jti":")" + fresh_jti() + R"(","nonce":"x"})"}},
  };
  for (const Case& c : cases) {
    // Clearing the log first makes entry 0 this case's request. Its non-empty proof_error shows
    // that the 401 came from the proof check and not from the token.
    server.clear_requests();
    Reply r = c.authenticated
                  ? client->call(phone, "GET", "/v1/sync/heads", nullptr, true, c.tweak)
                  : client->call(phone, "POST", "/v1/account/login/start", {{"email", account.email}}, false, c.tweak);
    EXPECT_EQ(r.status, 401) << c.name;
    EXPECT_EQ(r.error(), "unauthorized") << c.name;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].proof_error, "") << c.name;
  }
  // The edges of the window hold.
  EXPECT_EQ(client->call(phone, "GET", "/v1/sync/heads", nullptr, true, {.iat_offset = -300}).status, 200);
  EXPECT_EQ(client->call(phone, "GET", "/v1/sync/heads", nullptr, true, {.iat_offset = 300}).status, 200);

  // With checks off the same departures pass.
  server.set_check_proofs(false);
  EXPECT_EQ(client->call(phone, "GET", "/v1/sync/heads", nullptr, true, {.break_signature = true}).status, 200);
}

// Separates wrong credentials, which give 401, from a wrong body shape, which gives 400, with the
// clock fixed so that the one-time codes are known in advance.
TEST_F(ServerTest, LoginChecksVerifierCodeAndDevice) {
  server.set_now(1111111111);
  const std::string code = "050471";  // RFC 6238 at this time for the default secret
  // Ties the literal code to the fixture's secret, so a changed default secret fails here and not
  // in the cases below.
  ASSERT_EQ(current_code(server, account), code);
  // Starts from a valid body and applies the changes: a null value removes the member, and any
  // other value replaces or adds it. An empty object leaves the body valid.
  auto body = [&](json changes) {
    json b = {{"ak", b64(account.ak)}, {"device_id", phone.device_id}, {"email", account.email}, {"totp", code}};
    for (auto& [k, v] : changes.items()) {
      if (v.is_null()) {
        b.erase(k);
      } else {
        b[k] = v;
      }
    }
    return b;
  };
  Key32 wrong_ak = account.ak;
  // Flipping one bit keeps the key at its right length, so the case tests the comparison and not
  // the shape.
  wrong_ak[0] ^= 1;
  struct Case {
    const char* name;
    json changes;
    int status;
    const char* word;
  };
  // A wrong code, key, e-mail and device all give the same status and word, so the reply does not
  // tell which one was wrong. The code of the previous time step is still accepted.
  const Case cases[] = {
      {"right", json::object(), 200, ""},
      {"code of the step before", {{"totp", "081804"}}, 200, ""},
      {"wrong code", {{"totp", "050472"}}, 401, "login_failed"},
      {"wrong key", {{"ak", b64(wrong_ak)}}, 401, "login_failed"},
      {"unknown e-mail", {{"email", "nobody@example.test"}}, 401, "login_failed"},
      {"unknown device", {{"device_id", wire::random_uuid_v4()}}, 401, "login_failed"},
      {"key of 31 bytes", {{"ak", b64(account.ak.data(), 31)}}, 400, "bad_request"},
      {"code missing", {{"totp", nullptr}}, 400, "bad_request"},
      {"extra member", {{"keep", true}}, 400, "bad_request"},
      {"code as number", {{"totp", 50471}}, 400, "bad_request"},
  };
  for (const Case& c : cases) {
    Reply r = client->call(phone, "POST", "/v1/account/login/finish", body(c.changes), false);
    EXPECT_EQ(r.status, c.status) << c.name << " " << r.body;
    EXPECT_EQ(r.error(), c.word) << c.name;
  }
  // Codes change every 30 seconds, so 60 seconds later this one is two steps old and falls outside
  // the one step allowed.
  server.set_now(1111111111 + 60);
  EXPECT_EQ(client->call(phone, "POST", "/v1/account/login/finish", body({}), false).error(), "login_failed");

  // Not JSON, or JSON under another content type.
  EXPECT_EQ(client->raw_post(phone, "/v1/account/login/finish", "{", false).status, 400);
  EXPECT_EQ(client->raw_post(phone, "/v1/account/login/finish", body({}).dump(), false, "text/plain").status, 400);

  Reply start = client->call(phone, "POST", "/v1/account/login/start", {{"email", "nobody@example.test"}}, false);
  EXPECT_EQ(start.status, 401);
  EXPECT_EQ(start.error(), "login_failed");
}

// Covers a taken e-mail address, an incomplete body, a proof from the wrong key and a malformed
// secret.
TEST_F(ServerTest, SignUpRefusals) {
  Account again = account;
  Device tablet(0x30);
  // The tablet is a new device; the address that is already registered is what causes the 409.
  Reply r = sign_up(*client, again, tablet);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.error(), "signup_failed");

  // The proof must come from the device being signed up.
  Account fresh;
  Device other(0x31);
  fresh.email = "fresh@example.test";
  r = client->call(other, "POST", "/v1/account/signup", {{"email", "x"}}, false);
  EXPECT_EQ(r.error(), "bad_request");
  Device impostor(0x32);
  // The sign-up body now names the phone's public key while the impostor still has its own seed,
  // so the proof's key and the named device disagree.
  impostor.sign_public = phone.sign_public;
  r = sign_up(*client, fresh, impostor);
  EXPECT_EQ(r.status, 401);
  fresh.totp_secret = "lower-case";
  EXPECT_EQ(sign_up(*client, fresh, other).error(), "bad_request");
}

// Checks that a refresh token works once, together with its own access token, and that an access
// token's lifetime does not limit the exchange.
TEST_F(ServerTest, RefreshRotatesTokens) {
  std::string old_access = phone.access_token;
  std::string old_refresh = phone.refresh_token;
  Reply r = client->call(phone, "POST", "/v1/session/refresh", {{"refresh_token", old_refresh}}, true);
  ASSERT_EQ(r.status, 200) << r.body;
  // The call itself does not change the device. The new pair has to be stored here, because the
  // old one is already spent.
  client->keep_tokens(phone, r);
  EXPECT_NE(phone.access_token, old_access);
  EXPECT_NE(phone.refresh_token, old_refresh);
  EXPECT_EQ(client->call(phone, "GET", "/v1/sync/heads", nullptr, true).status, 200);

  // The old pair is spent.
  Device stale = phone;
  stale.access_token = old_access;
  EXPECT_EQ(client->call(stale, "GET", "/v1/sync/heads", nullptr, true).error(), "unauthorized");
  EXPECT_EQ(client->call(phone, "POST", "/v1/session/refresh", {{"refresh_token", old_refresh}}, true).error(),
            "unauthorized");
  // A refresh token only goes with the access token issued beside it.
  Device second(0x12);
  ASSERT_EQ(enrol(*client, account, second).status, 200);
  // The refused attempts do not spend the phone's own pair: the next refresh uses it and succeeds.
  EXPECT_EQ(client->call(phone, "POST", "/v1/session/refresh", {{"refresh_token", second.refresh_token}}, true).error(),
            "unauthorized");

  // An expired access token is refused, but may still be exchanged.
  server.set_expires_in(0);
  r = client->call(phone, "POST", "/v1/session/refresh", {{"refresh_token", phone.refresh_token}}, true);
  client->keep_tokens(phone, r);
  EXPECT_EQ(r.json["expires_in"], 0);
  server.set_now(server.now() + 61);
  EXPECT_EQ(client->call(phone, "GET", "/v1/sync/heads", nullptr, true).error(), "unauthorized");
  // Leaving expires_in out of the reply does not make the token unusable, as the heads call below
  // shows.
  server.set_expires_in(std::nullopt);
  r = client->call(phone, "POST", "/v1/session/refresh", {{"refresh_token", phone.refresh_token}}, true);
  ASSERT_EQ(r.status, 200);
  EXPECT_FALSE(r.json.contains("expires_in"));
  client->keep_tokens(phone, r);
  EXPECT_EQ(client->call(phone, "GET", "/v1/sync/heads", nullptr, true).status, 200);
  // A huge lifetime is sent as given and never wraps round to an expired token.
  server.set_expires_in(INT64_MAX);
  r = client->call(phone, "POST", "/v1/session/refresh", {{"refresh_token", phone.refresh_token}}, true);
  client->keep_tokens(phone, r);
  EXPECT_EQ(r.json["expires_in"], INT64_MAX);
  EXPECT_EQ(client->call(phone, "GET", "/v1/sync/heads", nullptr, true).status, 200);
  // Without the authorization header there is nothing to exchange.
  EXPECT_EQ(client->call(phone, "POST", "/v1/session/refresh", {{"refresh_token", phone.refresh_token}}, false).error(),
            "unauthorized");
}

// Takes a second device through enrolment, pushing and revocation, then covers approval of pending
// devices and the deletion of the account.
TEST_F(ServerTest, DevicesEnrolListRevokeApproveDelete) {
  Device laptop(0x11);
  Reply r = enrol(*client, account, laptop);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(*wire::base64_decode(r.json["keyset"].get<std::string>()), account.keyset);
  // A device id that is taken, and a code that is wrong, are refused.
  EXPECT_EQ(enrol(*client, account, laptop).error(), "denied");
  Device third(0x13);
  // The code is generated with an offset, so it has the right form but is not valid now.
  json bad_code = {{"activate", true},
                   {"ak", b64(account.ak)},
                   {"device", third.device_member()},
                   {"email", account.email},
                   {"totp", current_code(server, account, 5)}};
  EXPECT_EQ(client->call(third, "POST", "/v1/device/enrol/start", bad_code, false).error(), "login_failed");
  // The code is still wrong, yet the answer changes to bad_request: the body's values are judged
  // before the credentials.
  bad_code["activate"] = false;
  EXPECT_EQ(client->call(third, "POST", "/v1/device/enrol/start", bad_code, false).error(), "bad_request");

  // Both devices push, and each entry names its author.
  std::string item = wire::random_uuid_v4();
  ASSERT_EQ(push(*client, phone, account.container, {make_op(phone, account.container, item, 0, "a")}).status, 200);
  // Versions are counted per item and not per device, so the laptop builds on the version 1 that
  // the phone has just created.
  ASSERT_EQ(push(*client, laptop, account.container, {make_op(laptop, account.container, item, 1, "b")}).status, 200);

  r = client->call(phone, "POST", "/v1/device/revoke", {{"device_id", laptop.device_id}}, true);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json, json::object());

  // The revoked device is refused everywhere, login included.
  EXPECT_EQ(client->call(laptop, "GET", "/v1/sync/heads", nullptr, true).error(), "denied");
  EXPECT_EQ(client->call(laptop, "GET", "/v1/device/list", nullptr, true).status, 403);
  EXPECT_EQ(push(*client, laptop, account.container, {make_op(laptop, account.container, item, 2, "c")}).error(),
            "denied");
  EXPECT_EQ(
      client->call(laptop, "POST", "/v1/session/refresh", {{"refresh_token", laptop.refresh_token}}, true).error(),
      "denied");
  // The account key and the code are right here; the device's status alone refuses the login.
  EXPECT_EQ(login(*client, account, laptop).error(), "denied");

  // The list still gives the revoked device's key, so its entries verify for later devices.
  Reply list = client->call(phone, "GET", "/v1/device/list", nullptr, true);
  ASSERT_EQ(list.json["devices"].size(), 2u);
  const json& gone = list.json["devices"][1];
  EXPECT_EQ(gone["device_id"], laptop.device_id);
  EXPECT_EQ(gone["status"], "revoked");
  EXPECT_EQ(gone["sign_public"], b64(laptop.sign_public));
  EXPECT_TRUE(gone["created_at"].is_string());
  Device late(0x14);
  ASSERT_EQ(enrol(*client, account, late).status, 200);
  std::map<std::string, Key32> keys;
  Reply late_list = client->call(late, "GET", "/v1/device/list", nullptr, true);
  // Takes the keys of all listed devices whatever their status. Leaving out revoked ones would
  // drop the laptop's key, and its entry would fail as Fault::Signature.
  for (const auto& d : late_list.json["devices"]) {
    auto k = *wire::base64_decode(d["sign_public"].get<std::string>());
    std::copy(k.begin(), k.end(), keys[d["device_id"].get<std::string>()].begin());
  }
  Reply page = client->call(late, "GET", changes_path(account.container, 0), nullptr, true);
  EXPECT_EQ(verify_page(page.json, account.container, keys), Fault::None);

  // A pending enrolment can be approved once.
  Device pending(0x15);
  // Puts the pending device straight into the account, because the enrolment call above refuses
  // activate = false. The enrol_id used for the approval is the device id.
  ASSERT_TRUE(
      server.add_device(account.email, {pending.device_id, "pending", pending.sign_public, pending.agree_public, ""}));
  EXPECT_EQ(client->call(phone, "POST", "/v1/device/enrol/approve", {{"enrol_id", pending.device_id}}, true).status,
            200);
  // The first approval ended the pending state, so a second one finds nothing to approve.
  EXPECT_EQ(client->call(phone, "POST", "/v1/device/enrol/approve", {{"enrol_id", pending.device_id}}, true).error(),
            "not_found");
  ASSERT_TRUE(server.add_device(account.email, {wire::random_uuid_v4(), "pending", {}, {}, ""}));
  // The id was generated inside the call above, so it is read back from the account, where the
  // added device comes last. This approval also shows that the \"wrap\" member is optional.
  std::string pending_id = server.account(account.email)->devices.back().device_id;
  EXPECT_EQ(client->call(phone, "POST", "/v1/device/enrol/approve", {{"enrol_id", pending_id}, {"wrap", "AAAA"}}, true)
                .status,
            200);
  EXPECT_EQ(client->call(phone, "POST", "/v1/device/revoke", {{"device_id", wire::random_uuid_v4()}}, true).error(),
            "not_found");

  EXPECT_EQ(client->call(phone, "POST", "/v1/account/delete", {{"confirm", "yes"}}, true).error(), "bad_request");
  EXPECT_EQ(client->call(phone, "POST", "/v1/account/delete", {{"confirm", "delete"}}, true).status, 200);
  EXPECT_FALSE(server.account(account.email));
  EXPECT_TRUE(server.entries(account.container).empty());
  // The tokens went with the account, so the answer is \"unauthorized\" and not the \"denied\" of
  // a revoked device.
  EXPECT_EQ(client->call(phone, "GET", "/v1/sync/heads", nullptr, true).error(), "unauthorized");
  EXPECT_EQ(client->call(phone, "POST", "/v1/account/login/start", {{"email", account.email}}, false).error(),
            "login_failed");
  // Shows that none of the refusals above came from a bad proof.
  expect_no_proof_refused();
}

// Exercises canned replies, delays, cuts and wildcards, and whether the real handler ran behind
// them.
TEST_F(ServerTest, RouteFaults) {
  // A canned reply, once.
  server.set_route_fault("GET", "/v1/sync/heads",
                         {.status = 503, .body = "down", .content_type = "text/plain", .times = 1});
  Reply r = client->call(phone, "GET", "/v1/sync/heads", nullptr, true);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "down");
  EXPECT_EQ(client->call(phone, "GET", "/v1/sync/heads", nullptr, true).status, 200);

  // A slow reply.
  server.set_route_fault("*", "/v1/sync/heads", {.delay = std::chrono::milliseconds(300)});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(client->call(phone, "GET", "/v1/sync/heads", nullptr, true).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  server.clear_route_faults();

  // Cut before the head: no reply at all, and without `apply` nothing happened.
  std::string item = wire::random_uuid_v4();
  // Status 0 from the test client means that no usable reply arrived. The log has to be read from
  // the server itself to learn whether the push took effect.
  server.set_route_fault("POST", "/v1/sync/push", {.cut = RouteFault::Cut::BeforeHead, .times = 1});
  EXPECT_EQ(push(*client, phone, account.container, {make_op(phone, account.container, item, 0, "x")}).status, 0);
  EXPECT_TRUE(server.entries(account.container).empty());
  // With `apply` the push is logged although its reply is lost.
  server.set_route_fault("POST", "/v1/sync/push", {.cut = RouteFault::Cut::BeforeHead, .apply = true, .times = 1});
  EXPECT_EQ(push(*client, phone, account.container, {make_op(phone, account.container, item, 0, "x")}).status, 0);
  EXPECT_EQ(server.entries(account.container).size(), 1u);
  EXPECT_EQ(server.requests().back().status, 0);

  // Cut mid-body: the head promises more than arrives.
  server.set_route_fault("GET", "/v1/sync/changes", {.cut = RouteFault::Cut::MidBody, .times = 1});
  EXPECT_EQ(client->call(phone, "GET", changes_path(account.container, 0), nullptr, true).status, 0);
  httplib::Client raw(server.base_url());
  // The raw client sends neither proof nor token. That is enough, because a canned reply is given
  // without checking them.
  server.set_route_fault("*", "*", {.status = 200, .body = R"({"heads":[]})", .cut = RouteFault::Cut::MidBody});
  auto res = raw.Get("/v1/sync/heads");
  EXPECT_FALSE(res);

  // A redirect with its own headers; every route.
  server.set_route_fault("*", "*", {.status = 302, .headers = {{"Location", "http://192.0.2.1/v1/sync/heads"}}});
  // httplib does not follow redirects unless told to, so the 302 itself can be examined.
  res = raw.Get("/v1/sync/heads");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->get_header_value("Location"), "http://192.0.2.1/v1/sync/heads");
  server.clear_route_faults();
  EXPECT_EQ(client->call(phone, "GET", "/v1/sync/heads", nullptr, true).status, 200);
}

// Edits the real reply instead of replacing it, so the handler's effects stay: the login's tokens
// work and the push is logged.
TEST_F(ServerTest, EditedRepliesKeepRealTokens) {
  server.set_route_fault("POST", "/v1/account/login/finish", {.edit = [](json& j) { j.erase("keyset"); }, .times = 1});
  Reply r = login(*client, account, phone);
  ASSERT_EQ(r.status, 200);
  EXPECT_FALSE(r.json.contains("keyset"));
  EXPECT_EQ(client->call(phone, "GET", "/v1/sync/heads", nullptr, true).status, 200);

  server.set_route_fault("POST", "/v1/sync/push", {.edit = [](json& j) { j.erase("rejected"); }});
  r = push(*client, phone, account.container, {make_op(phone, account.container, wire::random_uuid_v4(), 0, "x")});
  // Compares the reply with an object holding just its own \"accepted\" member, which proves that
  // nothing else was left in it.
  EXPECT_EQ(r.json, json({{"accepted", r.json["accepted"]}}));
  EXPECT_EQ(server.entries(account.container).size(), 1u);

  // A canned reply never looks at the proof; a real one always does.
  server.clear_requests();
  server.set_route_fault("GET", "/v1/sync/heads", {.status = 500, .body = "x", .times = 1});
  // The signature is broken on purpose. The log must show it as not examined, and not as accepted
  // or refused.
  client->call(phone, "GET", "/v1/sync/heads", nullptr, true, {.break_signature = true});
  client->call(phone, "GET", "/v1/sync/heads", nullptr, true);
  auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[0].proof_checked);
  EXPECT_EQ(log[0].proof_error, "");
  EXPECT_TRUE(log[1].proof_checked);
  EXPECT_EQ(log[1].proof_error, "");
}

// stop() must return promptly with an idle connection open and with a request inside a long delay,
// and accounts, tokens and the port must outlive a restart.
TEST_F(ServerTest, StopWakesADelayedReplyAndRestartKeepsState) {
  // An idle keep-alive connection does not hold stop() up.
  httplib::Client keeper(server.base_url());
  keeper.set_keep_alive(true);
  // The path need not exist: a 404 is a reply too, and it leaves an open keep-alive connection
  // behind.
  ASSERT_TRUE(keeper.Get("/v1/nothing"));
  auto t_idle = std::chrono::steady_clock::now();
  server.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t_idle, std::chrono::seconds(1));
  ASSERT_TRUE(server.start());

  server.set_route_fault("GET", "/v1/sync/heads", {.delay = std::chrono::seconds(30)});
  // The thread uses the shared client, so this test makes no call through it until the thread is
  // joined.
  std::thread slow([&] { client->call(phone, "GET", "/v1/sync/heads", nullptr, true); });
  // Stop only once the request is inside its delay, so stop() has something to wake.
  for (int i = 0; i < 10000 && server.delayed() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(server.delayed(), 1u);
  auto t0 = std::chrono::steady_clock::now();
  server.stop();
  slow.join();
  // The delay is 30 seconds, so finishing within 10 shows that it was cut short and not waited
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(server.delayed(), 0u);
  uint16_t port = server.port();
  EXPECT_EQ(client->call(phone, "POST", "/v1/account/login/start", {{"email", account.email}}, false).status, 0);
  // The delay fault has no count and outlives stop(). Left in place, it would hold up the heads
  // call at the end for 30 seconds.
  server.clear_route_faults();
  ASSERT_TRUE(server.start());
  // The options ask for any free port, yet a restart takes the same one again, so the client's
  // address stays valid.
  EXPECT_EQ(server.port(), port);
  // Asks for a port that is in use. start() must report failure and not move to another port.
  VaultServer squatter({port, "", ""});
  EXPECT_FALSE(squatter.start());
  EXPECT_EQ(client->call(phone, "GET", "/v1/sync/heads", nullptr, true).status, 200);
}

TEST_F(ServerTest, RequestLogHasNamesNotValues) {
  server.clear_requests();
  // The log is empty, so after=7 lies beyond its end, which is still a valid request.
  ASSERT_EQ(client->call(phone, "GET", changes_path(account.container, 7), nullptr, true).status, 200);
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/v1/sync/changes");
  EXPECT_EQ(log[0].query, "container=" + account.container + "&after=7&limit=500");
  EXPECT_EQ(log[0].status, 200);
  // Requires the name exactly once, so a duplicated header would be noticed as well as a missing
  // one.
  auto has = [&](const char* n) { return std::count(log[0].header_names.begin(), log[0].header_names.end(), n) == 1; };
  EXPECT_TRUE(has("dpop"));
  EXPECT_TRUE(has("authorization"));
  EXPECT_FALSE(has("remote_addr"));
}

// Adds a log of four versions of one item, and the keys needed to verify it, on top of the
// signed-up device.
class TamperTest : public ServerTest {
 protected:
  void SetUp() override {
    // Must come first: fill pushes with the tokens that the base set-up obtains.
    ServerTest::SetUp();
    fill(account.container);
    keys[phone.device_id] = phone.sign_public;
  }
  // Pushes bases 0 to 3 in one request, so the entries get seq 1 to 4 and the item ends at version
  // 4. It also works for a container id not used before, and the same item starts again at version
  // 0 there.
  void fill(const std::string& container) {
    json ops = json::array();
    for (uint64_t v = 0; v < 4; ++v) ops.push_back(make_op(phone, container, item, v, "body " + std::to_string(v)));
    ASSERT_EQ(push(*client, phone, container, ops).status, 200);
  }
  json page(uint64_t after = 0, std::string container = "") {
    if (container.empty()) container = account.container;
    return client->call(phone, "GET", changes_path(container, after), nullptr, true).json;
  }
  // Reads from the beginning and uses `keys` as they are at the time of the call, so adding a key
  // can change the result for an unchanged log.
  Fault check(std::string container = "") {
    if (container.empty()) container = account.container;
    return verify_page(page(0, container), container, keys);
  }

  std::string item = wire::random_uuid_v4();
  std::map<std::string, Key32> keys;
};

// Pairs each tampering helper with the fault a reader should meet first. This keeps the helpers
// precise: rechaining after a break prevents a second, unintended fault from being seen earlier.
TEST_F(TamperTest, EachHelperBreaksExactlyOneCheck) {
  EXPECT_EQ(check(), Fault::None);
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> tamper;
    Fault expected;
  };
  // Position 2 has neighbours on both sides. The gap at 3 serves 1, 2, 4, 5 and fails at the third
  // entry, and swapping 2 and 3 serves 1, 3, 2, 4. The false head keeps seq 4, because verify_page
  // compares the hash only when the head's seq is the last one read.
  const Case cases[] = {
      {"prev hash", [&](const std::string& c) { return server.break_prev_hash(c, 2); }, Fault::PrevHash},
      {"entry hash", [&](const std::string& c) { return server.break_entry_hash(c, 2); }, Fault::EntryHash},
      {"last entry hash", [&](const std::string& c) { return server.break_entry_hash(c, 4); }, Fault::EntryHash},
      {"seq gap", [&](const std::string& c) { return server.make_seq_gap(c, 3); }, Fault::Seq},
      {"forged signature", [&](const std::string& c) { return server.forge_signature(c, 2); }, Fault::Signature},
      {"reordered", [&](const std::string& c) { return server.swap_entries(c, 2, 3); }, Fault::Seq},
      {"head hash",
       [&](const std::string& c) {
         return server.override_head(c, HeadView{4, {}});
       },
       Fault::Head},
  };
  for (const Case& k : cases) {
    // Each case gets its own container, so damage does not add up, and the log is checked whole
    // before it is tampered with.
    std::string c = wire::random_uuid_v4();
    fill(c);
    ASSERT_EQ(check(c), Fault::None) << k.name;
    ASSERT_TRUE(k.tamper(c)) << k.name;
    EXPECT_EQ(check(c), k.expected) << k.name;
  }
  // Entries are numbered 1 to 4, so 99 and 0 are both outside the log. An unknown container is
  // refused in the same way and not created.
  EXPECT_FALSE(server.break_prev_hash(account.container, 99));
  EXPECT_FALSE(server.break_entry_hash(account.container, 0));
  EXPECT_FALSE(server.forge_signature(wire::random_uuid_v4(), 1));
  EXPECT_FALSE(server.inject_entry(wire::random_uuid_v4(), ForeignEntry{}));
}

// Covers two attacks on a log that leave its chain consistent: an entry by an unknown device, and
// a rewritten past.
TEST_F(TamperTest, ForeignEntriesAndForks) {
  Device ghost(0x66);
  // The base is 4 because fill leaves the item at that version, so the entry becomes seq 5 and
  // version 5. The empty record id asks for a fresh one.
  ForeignEntry fe{ghost.device_id, ghost.seed, "", item, 4, 1, {'g', 'h'}, "item_version"};
  auto seq = server.inject_entry(account.container, fe);
  ASSERT_EQ(seq, 5u);
  // The chain holds; only the unknown author fails, and it verifies once its key is known.
  EXPECT_EQ(check(), Fault::Signature);
  keys[ghost.device_id] = ghost.sign_public;
  EXPECT_EQ(check(), Fault::None);
  // The item moved on: the next op must build on version 5.
  Reply r = push(*client, phone, account.container, {make_op(phone, account.container, item, 4, "late")});
  EXPECT_EQ(r.json["rejected"][0]["current_version"], 5);

  // A fork: another valid entry at a seq the device already holds.
  json before = page();
  // Signed with the phone's seed, the replacement verifies under the phone's key, so a device
  // reading from the start sees nothing wrong. The change shows only against what was read
  // earlier.
  ASSERT_TRUE(server.fork_at(account.container, 2, phone.seed));
  json after = page();
  EXPECT_EQ(verify_page(after, account.container, keys), Fault::None);
  EXPECT_EQ(after["entries"][0]["entry_hash"], before["entries"][0]["entry_hash"]);
  EXPECT_NE(after["entries"][1]["entry_hash"], before["entries"][1]["entry_hash"]);
  EXPECT_NE(after["head"]["hash"], before["head"]["hash"]);
  // A device holding entries 1 and 2 sees its next page not chain on to what it has.
  json tail = page(2);
  // Entry 3 now names the new entry 2 as its predecessor, while the device passes the hash of the
  // old one. The break appears at the first entry of the page.
  EXPECT_EQ(verify_page(tail, account.container, keys, 2, before["entries"][1]["entry_hash"]), Fault::PrevHash);
}

// Checks that patches alter the served JSON member by member, and that an overridden head reaches
// both routes that report one.
TEST_F(TamperTest, PatchedMembersAndHeads) {
  // A patch that changes nothing sends the entry through the JSON tree: the text is the same.
  std::string plain = client->call(phone, "GET", changes_path(account.container, 0), nullptr, true).body;
  ASSERT_TRUE(server.patch_entry(account.container, 3, "/kind", "item_version"));
  EXPECT_EQ(client->call(phone, "GET", changes_path(account.container, 0), nullptr, true).body, plain);

  // Patches to one entry add up: both changes to entry 1 are served. They can set a wrong value,
  // add an unknown member, remove one or change its type.
  ASSERT_TRUE(server.patch_entry(account.container, 1, "/record/sig", "AAAA"));
  ASSERT_TRUE(server.patch_entry(account.container, 1, "/record/header/kid", "k1"));
  ASSERT_TRUE(server.patch_entry(account.container, 2, "/author_device", std::nullopt));
  ASSERT_TRUE(server.patch_entry(account.container, 2, "/record/header/sizes", "7"));
  // A non-empty JSON pointer must begin with a slash, so this one is refused.
  EXPECT_FALSE(server.patch_entry(account.container, 1, "no slash", 1));
  json p = page();
  EXPECT_EQ(p["entries"][0]["record"]["sig"], "AAAA");
  EXPECT_EQ(p["entries"][0]["record"]["header"]["kid"], "k1");
  EXPECT_FALSE(p["entries"][1].contains("author_device"));
  EXPECT_EQ(p["entries"][1]["record"]["header"]["sizes"], "7");
  // The third entry was patched with its own value and keeps the real size, the 6 bytes of \"body
  // 2\".
  EXPECT_EQ(p["entries"][2]["record"]["header"]["sizes"], 6);

  ASSERT_TRUE(server.override_head(account.container, HeadView{2, {}}));
  EXPECT_EQ(page()["head"], json({{"hash", std::string(64, '0')}, {"seq", 2}}));
  Reply heads = client->call(phone, "GET", "/v1/sync/heads", nullptr, true);
  EXPECT_EQ(heads.json["heads"][0]["seq"], 2);
  // Removing the override brings back the real head, which the override had covered and not
  // changed.
  ASSERT_TRUE(server.override_head(account.container, std::nullopt));
  EXPECT_EQ(page()["head"]["seq"], 4);
}

// Truncated and mutated bodies for every endpoint: each gets a reply, and the server lives on.
TEST_F(ServerTest, HostileBodies) {
  std::string item = wire::random_uuid_v4();
  json push_body = {{"container", account.container},
                    {"idempotency_key", wire::random_uuid_v4()},
                    {"ops", {make_op(phone, account.container, item, 0, "x")}}};
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"/v1/sync/push", push_body.dump()},
      {"/v1/account/login/finish",
       json({{"ak", b64(account.ak)}, {"device_id", phone.device_id}, {"email", account.email}, {"totp", "000000"}})
           .dump()},
      {"/v1/device/revoke", json({{"device_id", phone.device_id}}).dump()},
      {"/v1/session/refresh", json({{"refresh_token", 1}}).dump()},
  };
  // A fixed seed repeats the same draws on each run, though the bodies themselves hold fresh ids.
  std::mt19937 rng(99);
  for (const auto& [path, body] : bodies) {
    // Stays below the full length, so each prefix lacks at least the closing brace and cannot be
    // valid JSON. That is why 400 is the one right answer here.
    for (size_t n = 0; n < body.size(); n += 5) {
      Reply r = client->raw_post(phone, path, body.substr(0, n), true);
      EXPECT_EQ(r.status, 400) << path << " " << n;
    }
    for (int i = 0; i < 40; ++i) {
      std::string m = body;
      // The mask lies between 1 and 255 and is never 0, so the byte really changes. The revoke
      // body that names the phone is therefore not sent intact, and the phone can still make the
      // call after the loop.
      m[rng() % m.size()] ^= static_cast<char>(1 + rng() % 255);
      Reply r = client->raw_post(phone, path, m, true);
      // A mutated body may still be valid or fail on its credentials, so any answer will do except
      // a lost connection or an internal error.
      EXPECT_NE(r.status, 0) << path;
      EXPECT_NE(r.status, 500) << path;
    }
  }
  EXPECT_EQ(client->call(phone, "GET", "/v1/sync/heads", nullptr, true).status, 200);
  Reply unknown = client->call(phone, "GET", "/v1/nothing", nullptr, true);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.error(), "not_found");
}

// Four threads push at once to one container; appends must not share a seq or a previous hash.
TEST_F(ServerTest, ConcurrentPushesKeepOneChain) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own client and its own copy of the device, so the server is the one
      // object they share.
      TestClient own(server);
      Device me = phone;
      for (int i = 0; i < 10; ++i) {
        // Each op creates a new item from base 0, so none can conflict whatever the order. All 4 x
        // 10 ops must be in the log, and 40 entries fit on one page.
        push(own, me, account.container,
             {make_op(me, account.container, wire::random_uuid_v4(), 0, std::to_string(t))});
      }
    });
  }
  for (auto& th : threads) th.join();
  Reply p = client->call(phone, "GET", changes_path(account.container, 0), nullptr, true);
  EXPECT_EQ(p.json["entries"].size(), 40u);
  EXPECT_EQ(verify_page(p.json, account.container, {{phone.device_id, phone.sign_public}}), Fault::None);
}

// https with a throw-away CA made by the openssl command.
TEST(Tls, ServesWithGivenCertificate) {
  fs::path dir = fs::temp_directory_path() / ("qv-tls-" + wire::random_uuid_v4());
  fs::create_directories(dir);
  std::string d = dir.string();
  // Makes a CA and a server certificate signed by it. The address is listed as a subject
  // alternative name because clients connect by IP and match it against the certificate. -nodes
  // leaves the keys without a passphrase, and the && chain makes any failed step fail the whole
  // command.
  std::string cmd = "cd '" + d +
                    "' && "
                    "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=test-ca "
                    "-keyout ca.key -out ca.pem && "
                    "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost "
                    "-keyout server.key -out server.csr && "
                    "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf && "
                    "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 "
                    "-extfile ext.cnf -out server.pem";
  ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0);
  VaultServer server({0, d + "/server.pem", d + "/server.key"});
  ASSERT_TRUE(server.start());
  EXPECT_EQ(server.base_url().rfind("https://127.0.0.1:", 0), 0u);
  TestClient client(server, d + "/ca.pem");
  Account a;
  Device dev(0x50);
  EXPECT_EQ(sign_up(client, a, dev).status, 200);
  EXPECT_EQ(client.call(dev, "GET", "/v1/sync/heads", nullptr, true).status, 200);
  // The same server through a client that does not know the CA.
  httplib::Client untrusting(server.base_url());
  EXPECT_FALSE(untrusting.Get("/v1/sync/heads"));
  server.stop();
  fs::remove_all(dir);
}

// Runs the stand-alone program as a child process and checks its first output line, its exit on
// SIGTERM and its exit status for a bad argument.
TEST(Program, PrintsItsAddressAndStopsOnTerm) {
  // /proc/self/exe leads to the running test binary, so the program is looked for beside it and
  // not in the current directory.
  fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "qv-vault-server";
  if (!fs::exists(exe)) GTEST_SKIP() << "qv-vault-server not built";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard output becomes the pipe's write end, and the read end, which belongs to
  // the parent, is closed in the child.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string path = exe.string();
  char* argv[] = {path.data(), const_cast<char*>("--port"), const_cast<char*>("0"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must give up its own write end. Otherwise the read loop below would not see end of
  // file if the child exited without printing a line, and would block.
  close(out[1]);
  std::string line;
  char ch;
  while (read(out[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
  close(out[0]);
  ASSERT_EQ(line.rfind("listening on http://127.0.0.1:", 0), 0u) << line;
  httplib::Client cli(line.substr(std::string("listening on ").size()));
  auto res = cli.Post("/v1/account/login/start", "{}", "application/json");
  ASSERT_TRUE(res);
  // The body is incomplete as well, but the missing proof is judged first, so the answer is 401
  // and not 400.
  EXPECT_EQ(res->status, 401);
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The default action of SIGTERM would end the process by signal and make WIFEXITED false, so
  // this requires the program to handle the signal and return 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // A bad argument is a usage error.
  char* bad[] = {path.data(), const_cast<char*>("--port"), const_cast<char*>("70000"), nullptr};
  // The actions were destroyed after the first spawn and must be initialised again. This time the
  // child's standard error is sent to /dev/null, which keeps the usage message out of the test
  // output.
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), &fa, nullptr, bad, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // 70000 does not fit a 16-bit port, so the program must give up with status 2 and not listen on
  // a truncated number.
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
}  // namespace vault_server::testing
