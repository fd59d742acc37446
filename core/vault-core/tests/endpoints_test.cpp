// Account and device endpoints of the server client, through real loopback HTTP.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "api/http_client.h"
#include "support/http_test_server.h"

using namespace vault_core;
using namespace vault_core::testing;
using error::VaultError;
using nlohmann::json;

namespace {

const char kDevice[] = "0190a000-0000-7000-8000-0000000000d1";
const char kOther[] = "0190a000-0000-7000-8000-0000000000d2";

model::Uuid uuid(const char* s) { return *model::Uuid::parse(s); }

std::array<uint8_t, 32> filled(uint8_t first) {
  std::array<uint8_t, 32> a;
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(first + i);
  return a;
}

std::string b64_of(const std::array<uint8_t, 32>& a) { return b64std(a.data(), a.size()); }

const std::string kKeysetBlob = std::string("QS\x01", 3) + std::string(200, '\x5a');

std::string token_reply(bool with_keyset = true) {
  json r = {{"access_token", "acc-1"}, {"refresh_token", "ref-1"}, {"expires_in", 600}};
  if (with_keyset) r["keyset"] = b64std(kKeysetBlob);
  return r.dump();
}

}  // namespace

// ---- login ----

TEST(LoginStart, RequestAndKdfTable) {
  const struct {
    const char* reply;
    std::optional<crypto::KdfParams> want;
  } rows[] = {
      {R"({"kdf":{"alg":"argon2id","m_kib":65536,"t":3,"p":4}})", crypto::KdfParams{65536, 3, 4}},
      {R"({"kdf":{"m_kib":4294967295,"t":0,"p":0},"other":1})", crypto::KdfParams{4294967295u, 0, 0}},
      {R"({"kdf":{"alg":"scrypt","m_kib":8,"t":1,"p":1}})", crypto::KdfParams{8, 1, 1}},  // "alg" is not read
      {R"({"kdf":{"m_kib":4294967296,"t":3,"p":4}})", std::nullopt},
      {R"({"kdf":{"m_kib":65536,"t":3.0,"p":4}})", std::nullopt},
      {R"({"kdf":{"m_kib":65536,"t":3,"p":-1}})", std::nullopt},
      {R"({"kdf":{"m_kib":65536,"t":3}})", std::nullopt},
      {R"({"kdf":{"m_kib":"65536","t":3,"p":4}})", std::nullopt},
      {R"({"kdf":{"m_kib":6.5e4,"t":3,"p":4}})", std::nullopt},
      {R"({"kdf":{"m_kib":1e400,"t":3,"p":4}})", std::nullopt},
      {R"({"kdf":{"m_kib":99999999999999999999999,"t":3,"p":4}})", std::nullopt},
      {R"({"kdf":[65536,3,4]})", std::nullopt},
      {R"({"kdf":"argon2id"})", std::nullopt},
      {R"({"m_kib":65536,"t":3,"p":4})", std::nullopt},
      {"", std::nullopt},
  };
  TestServer server;
  auto client = make_client(server.url());
  for (const auto& r : rows) {
    server.reply(200, r.reply);
    auto got = client.login_start("person@example.com");
    if (r.want) {
      ASSERT_TRUE(got) << r.reply;
      EXPECT_EQ(got->m_kib, r.want->m_kib) << r.reply;
      EXPECT_EQ(got->t, r.want->t) << r.reply;
      EXPECT_EQ(got->p, r.want->p) << r.reply;
    } else {
      ASSERT_FALSE(got) << r.reply;
      EXPECT_EQ(got.error(), VaultError::Temporary) << r.reply;
    }
  }
  auto seen = server.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/account/login/start");
  EXPECT_EQ(seen[0].body, R"({"email":"person@example.com"})");
  EXPECT_FALSE(seen[0].has("authorization"));

  server.reply(401, R"({"error":"login_failed"})");
  auto failed = client.login_start("nobody@example.com");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), VaultError::Locked);
}

TEST(LoginWithCode, BodyTokensAndKeyset) {
  TestServer server;
  server.reply(200, token_reply());
  auto client = make_client(server.url());
  const auto ak = filled(1);
  auto keyset = client.login_with_code("person@example.com", uuid(kDevice), ak, "012345");
  ASSERT_TRUE(keyset) << keyset.error();
  EXPECT_EQ(std::string(keyset->begin(), keyset->end()), kKeysetBlob);
  EXPECT_TRUE(client.has_tokens());
  EXPECT_EQ(client.token_expiry(), g_test_now.load() + 600);

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/account/login/finish");
  EXPECT_EQ(seen[0].body, R"({"ak":")" + b64_of(ak) + R"(","device_id":")" + kDevice +
                              R"(","email":"person@example.com","totp":"012345"})");
  EXPECT_FALSE(seen[0].has("authorization"));
  auto proof = check_proof(seen[0].header("dpop"), public_of(test_seed()));
  ASSERT_TRUE(proof);
  EXPECT_FALSE(proof->claims_json.contains("ath"));

  // The stored token is what the next authenticated call carries.
  server.reply(200, "{}");
  ASSERT_TRUE(client.call("GET", "/v1/device/list", nullptr, true));
  EXPECT_EQ(server.seen().back().header("authorization"), "DPoP acc-1");
}

TEST(LoginWithCode, KeysetFaultsKeepTheTokens) {
  const char* replies[] = {
      R"({"access_token":"acc-1","refresh_token":"ref-1"})",
      R"({"access_token":"acc-1","refresh_token":"ref-1","keyset":5})",
      R"({"access_token":"acc-1","refresh_token":"ref-1","keyset":"not base64!"})",
      R"({"access_token":"acc-1","refresh_token":"ref-1","keyset":"UVM"})",  // padding missing
  };
  for (const char* reply : replies) {
    TestServer server;
    server.reply(200, reply);
    auto client = make_client(server.url());
    auto got = client.login_with_code("p@example.com", uuid(kDevice), filled(1), "000000");
    ASSERT_FALSE(got) << reply;
    EXPECT_EQ(got.error(), VaultError::Temporary) << reply;
    EXPECT_TRUE(client.has_tokens()) << reply;
    server.reply(200, "{}");
    ASSERT_TRUE(client.call("GET", "/v1/sync/heads", nullptr, true));
    EXPECT_EQ(server.seen().back().header("authorization"), "DPoP acc-1") << reply;
  }
}

TEST(LoginWithCode, ErrorsAndMissingTokens) {
  const struct {
    int status;
    const char* body;
    VaultError error;
  } rows[] = {
      {401, R"({"error":"login_failed"})", VaultError::Locked},
      {403, R"({"error":"denied"})", VaultError::PermissionDenied},
      {400, R"({"error":"bad_request"})", VaultError::SchemaInvalid},
      {200, R"({"keyset":"UVMB"})", VaultError::Temporary},
      {200, R"({"access_token":"a\r\n","refresh_token":"r","keyset":"UVMB"})", VaultError::Temporary},
      {200, "", VaultError::Temporary},
  };
  TestServer server;
  for (const auto& r : rows) {
    server.reply(r.status, r.body);
    auto client = make_client(server.url());
    auto got = client.login_with_code("p@example.com", uuid(kDevice), filled(1), "000000");
    ASSERT_FALSE(got) << r.body;
    EXPECT_EQ(got.error(), r.error) << r.body;
    EXPECT_FALSE(client.has_tokens()) << r.body;
  }
}

// ---- enrolment and sign-up ----

TEST(EnrolActive, BodyCarriesTheClientsOwnSigningKey) {
  TestServer server;
  server.reply(200, token_reply());
  auto client = make_client(server.url());
  const auto ak = filled(7);
  const auto agree = filled(100);
  auto keyset = client.enrol_active("new@example.com", ak, uuid(kOther), "999999", agree);
  ASSERT_TRUE(keyset) << keyset.error();
  EXPECT_EQ(std::string(keyset->begin(), keyset->end()), kKeysetBlob);
  EXPECT_TRUE(client.has_tokens());

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/device/enrol/start");
  EXPECT_EQ(seen[0].body, R"({"activate":true,"ak":")" + b64_of(ak) + R"(","device":{"agree_public":")" +
                              b64_of(agree) + R"(","device_id":")" + kOther + R"(","sign_public":")" +
                              b64_of(public_of(test_seed())) + R"("},"email":"new@example.com","totp":"999999"})");
  EXPECT_FALSE(seen[0].has("authorization"));

  server.reply(200, R"({"access_token":"a","refresh_token":"r"})");
  auto no_keyset = client.enrol_active("new@example.com", ak, uuid(kOther), "999999", agree);
  ASSERT_FALSE(no_keyset);
  EXPECT_EQ(no_keyset.error(), VaultError::Temporary);
}

TEST(Signup, BodyAndTokens) {
  api::Signup s;
  s.email = "first@example.com";
  s.ask_envelope = keys::SecretBytes(reinterpret_cast<const uint8_t*>(kKeysetBlob.data()), kKeysetBlob.size());
  s.totp_secret = keys::SecretText("JBSWY3DPEHPK3PXP");
  s.account_id = uuid("0190a000-0000-7000-8000-0000000000aa");
  s.device_id = uuid(kDevice);
  auto verifier = filled(50);
  s.auth_verifier = keys::SecretBytes(verifier.data(), verifier.size());
  std::array<uint8_t, 16> salt;
  for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(200 + i);
  s.auth_salt = keys::SecretBytes(salt.data(), salt.size());
  auto sign = public_of(test_seed());
  std::copy(sign.begin(), sign.end(), s.sign_public.begin());
  auto agree = filled(9);
  std::copy(agree.begin(), agree.end(), s.agree_public.begin());
  s.kdf = crypto::KdfParams{65536, 3, 4};

  TestServer server;
  server.reply(200, R"({"access_token":"acc","refresh_token":"ref"})");
  auto client = make_client(server.url());
  ASSERT_TRUE(client.signup(s));
  EXPECT_TRUE(client.has_tokens());
  EXPECT_EQ(client.token_expiry(), g_test_now.load() + 600);

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/account/signup");
  EXPECT_FALSE(seen[0].has("authorization"));
  const std::string want = R"({"account_id":"0190a000-0000-7000-8000-0000000000aa","ask_envelope":")" +
                           b64std(kKeysetBlob) + R"(","auth_salt":")" + b64std(salt.data(), salt.size()) +
                           R"(","auth_verifier":")" + b64_of(verifier) + R"(","device":{"agree_public":")" +
                           b64_of(agree) + R"(","device_id":")" + kDevice + R"(","sign_public":")" + b64_of(sign) +
                           R"("},"email":"first@example.com","kdf":{"alg":"argon2id","m_kib":65536,"p":4,"t":3},)"
                           R"("totp_secret":"JBSWY3DPEHPK3PXP"})";
  EXPECT_EQ(seen[0].body, want);
  EXPECT_EQ(b64std(salt.data(), salt.size()).size(), 24u);
  EXPECT_EQ(b64_of(verifier).size(), 44u);

  const struct {
    int status;
    const char* body;
    VaultError error;
  } failures[] = {
      {409, R"({"error":"signup_failed"})", VaultError::SchemaInvalid},
      {400, R"({"error":"bad_request"})", VaultError::SchemaInvalid},
      {200, R"({"ok":true})", VaultError::Temporary},
      {200, "", VaultError::Temporary},
  };
  for (const auto& f : failures) {
    server.reply(f.status, f.body);
    auto fresh = make_client(server.url());
    auto r = fresh.signup(s);
    ASSERT_FALSE(r) << f.body;
    EXPECT_EQ(r.error(), f.error) << f.body;
    EXPECT_FALSE(fresh.has_tokens());
  }
}

// ---- devices ----

TEST(ListDevices, ReadsEveryElementOrFails) {
  TestServer server;
  auto client = make_client(server.url());
  give_tokens(client, "tok");

  server.reply(200, json{{"devices",
                          {{{"device_id", kDevice}, {"status", "active"}, {"created_at", "2024-01-01T00:00:00Z"}},
                           {{"device_id", "0190A000-0000-7000-8000-0000000000D2"}},
                           {{"device_id", kDevice}, {"status", 5}, {"created_at", nullptr}, {"extra", 1}}}}}
                        .dump());
  auto list = client.list_devices();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].device_id.to_string(), kDevice);
  EXPECT_EQ((*list)[0].status, "active");
  EXPECT_EQ((*list)[0].created_at, "2024-01-01T00:00:00Z");
  EXPECT_EQ((*list)[1].device_id.to_string(), kOther);
  EXPECT_EQ((*list)[1].status, "");
  EXPECT_EQ((*list)[1].created_at, "");
  EXPECT_EQ((*list)[2].status, "");
  for (const auto& d : *list) EXPECT_FALSE(d.is_current);
  auto seen = server.seen();
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/v1/device/list");
  EXPECT_EQ(seen[0].header("authorization"), "DPoP tok");

  server.reply(200, R"({"devices":[]})");
  auto empty = client.list_devices();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  const char* bad[] = {
      R"({"devices":[{"device_id":"0190a000-0000-7000-8000-0000000000d1"},{"status":"active"}]})",
      R"({"devices":[{"device_id":"not-a-uuid"}]})",
      R"({"devices":[{"device_id":17}]})",
      R"({"devices":["0190a000-0000-7000-8000-0000000000d1"]})",
      R"({"devices":{"device_id":"0190a000-0000-7000-8000-0000000000d1"}})",
      R"({"devices":null})",
      R"({})",
      "",
  };
  for (const char* body : bad) {
    server.reply(200, body);
    auto r = client.list_devices();
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error(), VaultError::Temporary) << body;
  }
}

TEST(ActiveSigners, OnlyActiveElementsAreRead) {
  TestServer server;
  auto client = make_client(server.url());
  give_tokens(client, "tok");
  const auto k1 = filled(1);
  const auto k2 = filled(2);
  server.reply(200, json{{"devices",
                          {{{"device_id", kDevice}, {"status", "active"}, {"sign_public", b64_of(k1)}},
                           {{"device_id", "junk"}, {"status", "revoked"}, {"sign_public", "short"}},
                           {{"status", "pending"}},
                           {{"device_id", kOther}, {"status", "Active"}, {"sign_public", 3}},
                           {{"device_id", kOther}, {"sign_public", b64_of(k2)}},
                           {{"device_id", kOther}, {"status", nullptr}},
                           {{"device_id", kOther}, {"status", "active"}, {"sign_public", b64_of(k2)}},
                           {{"device_id", kDevice}, {"status", "active"}, {"sign_public", b64_of(k1)}}}}}
                        .dump());
  auto signers = client.active_signers();
  ASSERT_TRUE(signers) << signers.error();
  ASSERT_EQ(signers->size(), 3u);  // a repeated device is returned as often as it is listed
  EXPECT_EQ((*signers)[0].device_id.to_string(), kDevice);
  EXPECT_TRUE(std::equal(k1.begin(), k1.end(), (*signers)[0].sign_public.begin()));
  EXPECT_EQ((*signers)[1].device_id.to_string(), kOther);
  EXPECT_TRUE(std::equal(k2.begin(), k2.end(), (*signers)[1].sign_public.begin()));
  EXPECT_EQ((*signers)[2].device_id.to_string(), kDevice);

  server.reply(200, R"({"devices":[{"status":"revoked"}]})");
  auto none = client.active_signers();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  std::array<uint8_t, 31> k31{};
  std::array<uint8_t, 33> k33{};
  const std::string bad[] = {
      json{{"devices", {{{"device_id", kDevice}, {"status", "active"}, {"sign_public", b64std(k31.data(), 31)}}}}}
          .dump(),
      json{{"devices", {{{"device_id", kDevice}, {"status", "active"}, {"sign_public", b64std(k33.data(), 33)}}}}}
          .dump(),
      json{{"devices", {{{"device_id", kDevice}, {"status", "active"}}}}}.dump(),
      json{{"devices", {{{"status", "active"}, {"sign_public", b64_of(k1)}}}}}.dump(),
      // base64url or unpadded base64 is not the wire form
      json{{"devices", {{{"device_id", kDevice}, {"status", "active"}, {"sign_public", b64url(k1.data(), 32)}}}}}
          .dump(),
      R"({"devices":{"a":1}})",
      R"({"devices":"[]"})",
  };
  for (const auto& body : bad) {
    server.reply(200, body);
    auto r = client.active_signers();
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error(), VaultError::Temporary) << body;
  }
}

TEST(DeviceManagement, BodiesAndReplies) {
  TestServer server;
  auto client = make_client(server.url());
  give_tokens(client, "tok");
  server.reply(200, "");
  ASSERT_TRUE(client.revoke_device(uuid(kOther)));
  server.reply(200, "{}");
  ASSERT_TRUE(client.approve_with_wrap(uuid(kOther), std::nullopt));
  const std::array<uint8_t, 5> wrap{1, 2, 3, 4, 5};
  ASSERT_TRUE(client.approve_with_wrap(uuid(kOther), std::span<const uint8_t>(wrap)));
  server.reply(200, R"({"deleted":true})");
  ASSERT_TRUE(client.delete_account());

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 4u);
  const std::pair<const char*, std::string> want[] = {
      {"/v1/device/revoke", std::string(R"({"device_id":")") + kOther + R"("})"},
      {"/v1/device/enrol/approve", std::string(R"({"enrol_id":")") + kOther + R"("})"},
      {"/v1/device/enrol/approve", std::string(R"({"enrol_id":")") + kOther + R"(","wrap":"AQIDBAU="})"},
      {"/v1/account/delete", R"({"confirm":"delete"})"},
  };
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].target, want[i].first);
    EXPECT_EQ(seen[i].body, want[i].second);
    EXPECT_EQ(seen[i].header("authorization"), "DPoP tok");
  }

  const struct {
    int status;
    const char* body;
    VaultError error;
  } failures[] = {
      {403, R"({"error":"denied"})", VaultError::PermissionDenied},
      {404, R"({"error":"not_found"})", VaultError::Temporary},
      {400, R"({"error":"bad_request"})", VaultError::SchemaInvalid},
      {200, "not json", VaultError::Temporary},
  };
  for (const auto& f : failures) {
    server.reply(f.status, f.body);
    for (auto r : {client.revoke_device(uuid(kOther)), client.approve_with_wrap(uuid(kOther), std::nullopt),
                   client.delete_account()}) {
      ASSERT_FALSE(r) << f.body;
      EXPECT_EQ(r.error(), f.error) << f.body;
    }
  }
}

TEST(DeviceManagement, AuthenticatedEndpointsWithoutTokensAreLocked) {
  TestServer server;
  auto client = make_client(server.url());
  auto expect_locked = [](VaultError e) { EXPECT_EQ(e, VaultError::Locked); };
  expect_locked(client.list_devices().error());
  expect_locked(client.active_signers().error());
  expect_locked(client.revoke_device(uuid(kOther)).error());
  expect_locked(client.approve_with_wrap(uuid(kOther), std::nullopt).error());
  expect_locked(client.delete_account().error());
  EXPECT_EQ(server.count(), 0u);

  // A vault without a server: sign-up and login are Offline, as its address is refused.
  auto local = make_client(api::kPlaceholderUrl);
  EXPECT_EQ(local.login_start("a@example.com").error(), VaultError::Offline);
  EXPECT_EQ(local.login_with_code("a@example.com", uuid(kDevice), filled(1), "000000").error(), VaultError::Offline);
}

// ---- hostile replies ----

// Every reply cut short or with bytes changed: each call fails with a reply
// error (never one that blames the person or the network) or reads the reply
// whole, one request per call; a cut reply never reads as one.
TEST(Endpoints, TruncatedAndMutatedRepliesNeverCrash) {
  const std::string replies[] = {
      R"({"kdf":{"alg":"argon2id","m_kib":65536,"t":3,"p":4}})",
      token_reply(),
      json{{"devices",
            {{{"device_id", kDevice}, {"status", "active"}, {"created_at", "x"}, {"sign_public", b64_of(filled(3))}},
             {{"device_id", kOther}, {"status", "revoked"}, {"sign_public", b64_of(filled(4))}}}}}
          .dump(),
  };
  TestServer server;
  std::mt19937 rng(12345);
  struct Body {
    std::string text;
    bool cut;
  };
  std::vector<Body> bodies;
  for (const auto& r : replies) {
    for (size_t n = 0; n < r.size(); ++n) bodies.push_back({r.substr(0, n), true});
    for (int i = 0; i < 150; ++i) {
      std::string m = r;
      int flips = 1 + static_cast<int>(rng() % 4);
      for (int f = 0; f < flips; ++f) m[rng() % m.size()] = static_cast<char>(rng() % 256);
      bodies.push_back({m, false});
    }
  }
  auto client = make_client(server.url());
  give_tokens(client, "tok", "ref", 1u << 30);
  auto reply_error = [](VaultError e) { return e == VaultError::Temporary || e == VaultError::Integrity; };
  size_t calls = 0;
  for (const auto& b : bodies) {
    SCOPED_TRACE(b.text);
    server.reply(200, b.text);
    auto kdf = client.login_start("a@example.com");
    auto devices = client.list_devices();
    auto signers = client.active_signers();
    auto keyset = client.login_with_code("a@example.com", uuid(kDevice), filled(1), "000000");
    calls += 4;
    EXPECT_TRUE(kdf || reply_error(kdf.error()));
    EXPECT_TRUE(devices || reply_error(devices.error()));
    EXPECT_TRUE(signers || reply_error(signers.error()));
    EXPECT_TRUE(keyset || reply_error(keyset.error()));
    if (b.cut) {
      EXPECT_FALSE(kdf);
      EXPECT_FALSE(devices);
      EXPECT_FALSE(signers);
      EXPECT_FALSE(keyset);
    }
    // The token reply above may have replaced the tokens; keep them usable.
    give_tokens(client, "tok", "ref", 1u << 30);
  }
  EXPECT_EQ(server.count(), calls);

  // The whole replies still read, after all that.
  server.reply(200, replies[0]);
  auto kdf = client.login_start("a@example.com");
  ASSERT_TRUE(kdf);
  EXPECT_EQ(kdf->m_kib, 65536u);
  server.reply(200, replies[2]);
  auto devices = client.list_devices();
  ASSERT_TRUE(devices);
  EXPECT_EQ(devices->size(), 2u);
  server.reply(200, replies[1]);
  auto keyset = client.login_with_code("a@example.com", uuid(kDevice), filled(1), "000000");
  ASSERT_TRUE(keyset);
  EXPECT_EQ(*keyset, std::vector<uint8_t>(kKeysetBlob.begin(), kKeysetBlob.end()));
}
