// The sync messages (heads, changes, push) of the server client, through real
// loopback HTTP, with every reply read exactly or refused as a whole.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "api/http_client.h"
#include "keys/keys.h"
#include "support/http_test_server.h"
#include "sync/log.h"

using namespace vault_core;
using namespace vault_core::testing;
using error::VaultError;
using nlohmann::json;

namespace {

const char kContainer[] = "0190a000-0000-7000-8000-0000000000c1";
const char kAuthor[] = "0190a000-0000-7000-8000-0000000000a1";
const std::string kHashA(64, 'a');
const std::string kZero(64, '0');

model::Uuid uuid(const char* s) { return *model::Uuid::parse(s); }
model::Uuid nth_uuid(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "0190a000-0000-7000-8000-%012x", n);
  return *model::Uuid::parse(buf);
}

std::string hex_of(const sync::Hash32& h) { return keys::hex(h); }

// A chain of signed entries as a server would list them, made with the test key.
struct Chain {
  std::vector<json> entries;
  sync::Hash32 head{};
  uint64_t seq = 0;

  void add(uint64_t base_version, std::string_view ciphertext_text, uint16_t type_id = 1) {
    auto seed = test_seed();
    keys::Ed25519Secret key(seed.data());
    std::vector<uint8_t> ct(ciphertext_text.begin(), ciphertext_text.end());
    model::Uuid record = nth_uuid(static_cast<int>(100 + seq));
    model::Uuid item = nth_uuid(static_cast<int>(900 + seq));
    auto header = *sync::canonical_json(sync::item_header_fields(base_version, item, ct.size(), type_id));
    auto sig = *sync::sign_log(key, uuid(kContainer), record, sync::kItemVersionKind, base_version, header, ct);
    auto hash = sync::change_entry_hash(head, header, ct, sig);
    ++seq;
    entries.push_back(json{
        {"seq", seq},
        {"record_id", record.to_string()},
        {"kind", sync::kItemVersionKind},
        {"prev_hash", hex_of(head)},
        {"entry_hash", hex_of(hash)},
        {"author_device", kAuthor},
        {"record",
         {{"header",
           {{"base_version", base_version}, {"item_id", item.to_string()}, {"sizes", ct.size()}, {"type_id", type_id}}},
          {"ciphertext", b64std(ciphertext_text)},
          {"sig", b64std(sig.data(), sig.size())}}}});
    head = hash;
  }
  json page() const { return json{{"head", {{"seq", seq}, {"hash", hex_of(head)}}}, {"entries", entries}}; }
};

sync::TrustedKeyLookup test_key_lookup() {
  return [](const model::Uuid& id) -> error::Result<std::optional<keys::PublicKey>> {
    if (id != uuid(kAuthor)) return std::optional<keys::PublicKey>();
    auto pk = public_of(test_seed());
    keys::PublicKey out;
    std::copy(pk.begin(), pk.end(), out.begin());
    return std::optional<keys::PublicKey>(out);
  };
}

class SyncMessages : public ::testing::Test {
 protected:
  void SetUp() override { give_tokens(client, "sync-token"); }
  TestServer server;
  api::HttpClient client = make_client(server.url());
};

}  // namespace

// ---- heads ----

TEST_F(SyncMessages, HeadsRequestAndReading) {
  server.reply(200, json{{"heads",
                          {{{"container_id", kContainer}, {"seq", 3}, {"hash", std::string(64, 'A')}},
                           {{"container_id", "0190A000-0000-7000-8000-0000000000C2"}, {"seq", 0}, {"hash", kZero}}}}}
                        .dump());
  auto heads = client.heads();
  ASSERT_TRUE(heads) << heads.error();
  ASSERT_EQ(heads->size(), 2u);
  EXPECT_EQ((*heads)[0].container_id.to_string(), kContainer);
  EXPECT_EQ((*heads)[0].seq, 3u);
  EXPECT_EQ(hex_of((*heads)[0].hash), kHashA);
  EXPECT_EQ((*heads)[1].container_id.to_string(), "0190a000-0000-7000-8000-0000000000c2");
  EXPECT_EQ((*heads)[1].seq, 0u);
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/v1/sync/heads");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[0].header("authorization"), "DPoP sync-token");

  server.reply(200, R"({"heads":[]})");
  auto empty = client.heads();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(SyncMessages, HeadsFaultTable) {
  auto elem = [](json patch) {
    json e = {{"container_id", kContainer}, {"seq", 1}, {"hash", std::string(64, 'b')}};
    for (auto& [k, v] : patch.items()) {
      if (v.is_discarded()) e.erase(k);
      else e[k] = v;
    }
    return json{{"heads", {{{"container_id", kContainer}, {"seq", 0}, {"hash", kZero}}, e}}}.dump();
  };
  const json gone(json::value_t::discarded);
  const std::pair<std::string, VaultError> rows[] = {
      {"{}", VaultError::Temporary},
      {R"({"heads":{}})", VaultError::Temporary},
      {R"({"heads":null})", VaultError::Temporary},
      {"", VaultError::Temporary},
      {elem({{"seq", -1}}), VaultError::Temporary},
      {elem({{"seq", 3.0}}), VaultError::Temporary},
      {elem({{"seq", "1"}}), VaultError::Temporary},
      {elem({{"seq", gone}}), VaultError::Temporary},
      {R"({"heads":[{"container_id":")" + std::string(kContainer) + R"(","seq":1e1,"hash":")" + kZero + R"("}]})",
       VaultError::Temporary},
      {elem({{"container_id", "nope"}}), VaultError::Temporary},
      {elem({{"container_id", 1}}), VaultError::Temporary},
      {elem({{"container_id", gone}}), VaultError::Temporary},
      {elem({{"hash", std::string(62, 'a')}}), VaultError::SchemaInvalid},
      {elem({{"hash", std::string(65, 'a')}}), VaultError::SchemaInvalid},
      {elem({{"hash", std::string(63, 'a') + "g"}}), VaultError::SchemaInvalid},
      {elem({{"hash", 5}}), VaultError::SchemaInvalid},
      {elem({{"hash", gone}}), VaultError::SchemaInvalid},
      // The first fault of an element decides: an unreadable seq comes before the hash.
      {elem({{"seq", -1}, {"hash", "x"}}), VaultError::Temporary},
  };
  for (const auto& [body, want] : rows) {
    server.reply(200, body);
    auto r = client.heads();
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error(), want) << body;
  }
}

// ---- changes ----

TEST_F(SyncMessages, ChangesRequestAndAVerifiablePage) {
  Chain chain;
  chain.add(0, "first body");
  chain.add(1, "second body");
  chain.add(0, std::string("\0\xff binary", 9), 7);
  server.reply(200, chain.page().dump());

  auto page = client.changes(uuid(kContainer), 17);
  ASSERT_TRUE(page) << page.error();
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, std::string("/v1/sync/changes?container=") + kContainer + "&after=17&limit=500");
  EXPECT_EQ(seen[0].header("authorization"), "DPoP sync-token");
  auto proof = check_proof(seen[0].header("dpop"), public_of(test_seed()));
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->claims_json["htu"], "/v1/sync/changes");

  EXPECT_EQ(page->head.container_id.to_string(), kContainer);
  EXPECT_EQ(page->head.seq, 3u);
  EXPECT_EQ(page->head.hash, chain.head);
  ASSERT_EQ(page->entries.size(), 3u);
  const auto& e = page->entries[1];
  EXPECT_EQ(e.seq, 2u);
  EXPECT_EQ(e.kind, "item_version");
  EXPECT_EQ(e.base_version, 1u);
  EXPECT_EQ(e.record_id, nth_uuid(101));
  EXPECT_EQ(e.author_device.to_string(), kAuthor);
  EXPECT_EQ(std::string(e.ciphertext.begin(), e.ciphertext.end()), "second body");
  EXPECT_EQ(std::string(e.header.begin(), e.header.end()),
            R"({"base_version":1,"item_id":")" + nth_uuid(901).to_string() + R"(","sizes":11,"type_id":1})");
  EXPECT_EQ(page->entries[2].ciphertext.size(), 9u);

  // The rebuilt headers are the signed ones, so the page verifies from an empty log.
  sync::Head local;
  local.container_id = uuid(kContainer);
  EXPECT_TRUE(sync::verify_page(local, page->entries, page->head, test_key_lookup()));

  server.reply(200, json{{"head", {{"seq", 0}, {"hash", kZero}}}, {"entries", json::array()}}.dump());
  auto empty = client.changes(uuid(kContainer), 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_EQ(empty->head.seq, 0u);
  EXPECT_EQ(server.seen().back().target,
            std::string("/v1/sync/changes?container=") + kContainer + "&after=0&limit=500");
}

TEST_F(SyncMessages, PulledHeaderFieldsAreTakenByNameAndType) {
  Chain chain;
  chain.add(4, "body");
  sync::Head local;
  local.container_id = uuid(kContainer);

  // Unknown keys are dropped, so the rebuilt header is still the signed one.
  json extra = chain.page();
  extra["entries"][0]["record"]["header"]["zz_unknown"] = "x";
  extra["entries"][0]["record"]["header"]["aa_unknown"] = 1;
  server.reply(200, extra.dump());
  auto kept = client.changes(uuid(kContainer), 0);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(sync::verify_page(local, kept->entries, kept->head, test_key_lookup()));

  // A field of the wrong type is dropped too: the header differs and the page fails verification.
  json wrong = chain.page();
  wrong["entries"][0]["record"]["header"]["sizes"] = "4";
  server.reply(200, wrong.dump());
  auto changed = client.changes(uuid(kContainer), 0);
  ASSERT_TRUE(changed);
  std::string h(changed->entries[0].header.begin(), changed->entries[0].header.end());
  EXPECT_EQ(h.find("sizes"), std::string::npos);
  auto v = sync::verify_page(local, changed->entries, changed->head, test_key_lookup());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), VaultError::Integrity);

  // The optional text fields are taken over in canonical order; numbers stay numbers.
  json optional = chain.page();
  auto& hdr = optional["entries"][0]["record"]["header"];
  hdr["recipient_id"] = "r";
  hdr["kid"] = "k\"1";
  hdr["expires_at"] = "2030";
  hdr["type_id"] = 3;
  hdr["item_id"] = 12;  // a number where a text belongs: dropped
  server.reply(200, optional.dump());
  auto taken = client.changes(uuid(kContainer), 0);
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::string(taken->entries[0].header.begin(), taken->entries[0].header.end()),
            R"({"base_version":4,"expires_at":"2030","kid":"k\"1","recipient_id":"r","sizes":4,"type_id":3})");
}

TEST_F(SyncMessages, ChangesFaultTable) {
  Chain chain;
  chain.add(0, "one");
  chain.add(1, "two");
  const json good = chain.page();
  // Applies a change to the second entry (or the whole reply when `entry` is false).
  auto with = [&good](auto change, bool entry = true) {
    json j = good;
    if (entry) change(j["entries"][1]);
    else change(j);
    return j.dump();
  };
  std::string sig63 = b64std(std::string(63, 's'));
  std::string sig65 = b64std(std::string(65, 's'));
  const std::pair<std::string, VaultError> rows[] = {
      // the head
      {with([](json& j) { j.erase("head"); }, false), VaultError::Temporary},
      {with([](json& j) { j["head"]["seq"] = -1; }, false), VaultError::Temporary},
      {with([](json& j) { j["head"]["seq"] = 2.0; }, false), VaultError::Temporary},
      {with([](json& j) { j["head"] = "2"; }, false), VaultError::Temporary},
      {with([](json& j) { j["head"]["hash"] = std::string(62, 'a'); }, false), VaultError::SchemaInvalid},
      {with([](json& j) { j["head"].erase("hash"); }, false), VaultError::SchemaInvalid},
      {with([](json& j) { j.erase("entries"); }, false), VaultError::Temporary},
      {with([](json& j) { j["entries"] = json::object(); }, false), VaultError::Temporary},
      {with([](json& j) { j["entries"][1] = "entry"; }, false), VaultError::Temporary},
      // one entry
      {with([](json& e) { e.erase("record"); }), VaultError::Temporary},
      {with([](json& e) { e["record"].erase("header"); }), VaultError::Temporary},
      {with([](json& e) { e["record"]["header"].erase("base_version"); }), VaultError::Temporary},
      {with([](json& e) { e["record"]["header"]["base_version"] = 1.0; }), VaultError::Temporary},
      {with([](json& e) { e["record"]["header"]["base_version"] = -1; }), VaultError::Temporary},
      {with([](json& e) { e["record"]["header"] = "text"; }), VaultError::Temporary},
      {with([](json& e) { e["record"]["ciphertext"] = "not base64"; }), VaultError::Temporary},
      {with([](json& e) { e["record"]["sig"] = "!!"; }), VaultError::Temporary},
      {with([&sig63](json& e) { e["record"]["sig"] = sig63; }), VaultError::Integrity},
      {with([&sig65](json& e) { e["record"]["sig"] = sig65; }), VaultError::Integrity},
      {with([](json& e) { e["record"].erase("sig"); }), VaultError::Integrity},  // no bytes, not 64
      {with([](json& e) { e.erase("seq"); }), VaultError::Temporary},
      {with([](json& e) { e["seq"] = "2"; }), VaultError::Temporary},
      {with([](json& e) { e["record_id"] = "x"; }), VaultError::Temporary},
      {with([](json& e) { e.erase("record_id"); }), VaultError::Temporary},
      {with([](json& e) { e["prev_hash"] = std::string(63, 'a'); }), VaultError::SchemaInvalid},
      {with([](json& e) { e.erase("entry_hash"); }), VaultError::SchemaInvalid},
      {with([](json& e) { e["entry_hash"] = 7; }), VaultError::SchemaInvalid},
      {with([](json& e) { e["author_device"] = "x"; }), VaultError::Temporary},
      {with([](json& e) { e.erase("author_device"); }), VaultError::Temporary},
      // reading order: the signature length before the sequence number, hashes before the author
      {with([&sig63](json& e) {
         e["record"]["sig"] = sig63;
         e["seq"] = -1;
       }),
       VaultError::Integrity},
      {with([](json& e) {
         e["prev_hash"] = "x";
         e["author_device"] = 1;
       }),
       VaultError::SchemaInvalid},
      {with([](json& e) {
         e["seq"] = -1;
         e["prev_hash"] = "x";
       }),
       VaultError::Temporary},
  };
  for (const auto& [body, want] : rows) {
    server.reply(200, body);
    auto r = client.changes(uuid(kContainer), 0);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error(), want) << body;
  }

  // Missing or non-text "kind" and "ciphertext" read as empty: the page is returned.
  server.reply(200, with([](json& e) {
                 e.erase("kind");
                 e["record"].erase("ciphertext");
               }));
  auto lenient = client.changes(uuid(kContainer), 0);
  ASSERT_TRUE(lenient) << lenient.error();
  EXPECT_EQ(lenient->entries[1].kind, "");
  EXPECT_TRUE(lenient->entries[1].ciphertext.empty());
  server.reply(200, with([](json& e) { e["kind"] = 5; }));
  auto kind_number = client.changes(uuid(kContainer), 0);
  ASSERT_TRUE(kind_number);
  EXPECT_EQ(kind_number->entries[1].kind, "");
}

// ---- push ----

TEST_F(SyncMessages, PushBodyAndReply) {
  std::vector<sync::PushOp> ops(2);
  ops[0].op_id = nth_uuid(1);
  ops[0].kind = sync::kItemVersionKind;
  ops[0].item_id = nth_uuid(11);
  ops[0].type_id = 2;
  ops[0].base_version = 0;
  ops[0].ciphertext = {'a', 'b', 'c', 'd'};
  for (size_t i = 0; i < 64; ++i) ops[0].sig[i] = static_cast<uint8_t>(i);
  ops[1].op_id = nth_uuid(2);
  ops[1].kind = sync::kItemVersionKind;
  ops[1].item_id = nth_uuid(12);
  ops[1].type_id = 65535;
  ops[1].base_version = 41;
  ops[1].ciphertext = {};
  sync::PushRequest req{uuid(kContainer), nth_uuid(77), &ops};

  server.reply(200, json{{"accepted", {{{"op_id", nth_uuid(1).to_string()}, {"seq", 9}, {"version", 1}}}},
                         {"rejected",
                          {{{"op_id", nth_uuid(2).to_string()}, {"reason", "conflict"}, {"current_version", 43}},
                           {{"op_id", nth_uuid(3).to_string()}, {"reason", "denied"}},
                           {{"op_id", nth_uuid(4).to_string()}, {"reason", "quota"}, {"current_version", -1}},
                           {{"op_id", nth_uuid(5).to_string()}},
                           {{"op_id", nth_uuid(6).to_string()}, {"reason", 1}, {"current_version", 2.0}}}}}
                        .dump());
  auto reply = client.push(req);
  ASSERT_TRUE(reply) << reply.error();

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/sync/push");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("authorization"), "DPoP sync-token");
  std::string sig0 = b64std(ops[0].sig.data(), 64);
  std::string sig1 = b64std(ops[1].sig.data(), 64);
  EXPECT_EQ(seen[0].body,
            std::string(R"({"container":")") + kContainer + R"(","idempotency_key":")" + nth_uuid(77).to_string() +
                R"(","ops":[{"base_version":0,"ciphertext":"YWJjZA==","header":{"base_version":0,"item_id":")" +
                nth_uuid(11).to_string() + R"(","sizes":4,"type_id":2},"kind":"item_version","op_id":")" +
                nth_uuid(1).to_string() + R"(","sig":")" + sig0 +
                R"("},{"base_version":41,"ciphertext":"","header":{"base_version":41,"item_id":")" +
                nth_uuid(12).to_string() + R"(","sizes":0,"type_id":65535},"kind":"item_version","op_id":")" +
                nth_uuid(2).to_string() + R"(","sig":")" + sig1 + R"("}]})");

  ASSERT_EQ(reply->accepted.size(), 1u);
  EXPECT_EQ(reply->accepted[0].op_id, nth_uuid(1));
  EXPECT_EQ(reply->accepted[0].seq, 9u);
  EXPECT_EQ(reply->accepted[0].version, 1u);
  ASSERT_EQ(reply->rejected.size(), 5u);
  using R = sync::RejectReason;
  const std::pair<R, std::optional<uint64_t>> want[] = {{R::Conflict, 43},
                                                        {R::Denied, std::nullopt},
                                                        {R::Other, std::nullopt},
                                                        {R::Other, std::nullopt},
                                                        {R::Other, std::nullopt}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(reply->rejected[i].op_id, nth_uuid(static_cast<int>(i + 2)));
    EXPECT_EQ(reply->rejected[i].reason, want[i].first) << i;
    EXPECT_EQ(reply->rejected[i].current_version, want[i].second) << i;
  }

  // No ops: an empty array goes out.
  std::vector<sync::PushOp> none;
  server.reply(200, R"({"accepted":[],"rejected":[]})");
  auto empty = client.push(sync::PushRequest{uuid(kContainer), nth_uuid(78), &none});
  ASSERT_TRUE(empty);
  EXPECT_EQ(server.seen().back().body, std::string(R"({"container":")") + kContainer + R"(","idempotency_key":")" +
                                           nth_uuid(78).to_string() + R"(","ops":[]})");
}

TEST_F(SyncMessages, PushReplyFaultTable) {
  std::vector<sync::PushOp> ops;
  sync::PushRequest req{uuid(kContainer), nth_uuid(77), &ops};
  const std::string id = nth_uuid(1).to_string();
  const std::string rows[] = {
      R"({"accepted":[]})",  // "rejected" is required even when everything was accepted
      R"({"rejected":[]})",
      R"({"accepted":{},"rejected":[]})",
      R"({"accepted":[],"rejected":{}})",
      R"({"accepted":[],"rejected":null})",
      R"({"accepted":[{"op_id":")" + id + R"(","seq":1}],"rejected":[]})",
      R"({"accepted":[{"op_id":")" + id + R"(","seq":1,"version":-1}],"rejected":[]})",
      R"({"accepted":[{"op_id":")" + id + R"(","seq":1.5,"version":1}],"rejected":[]})",
      R"({"accepted":[{"op_id":"x","seq":1,"version":1}],"rejected":[]})",
      R"({"accepted":[{"seq":1,"version":1}],"rejected":[]})",
      R"({"accepted":[],"rejected":[{"reason":"conflict"}]})",
      R"({"accepted":[],"rejected":[{"op_id":5,"reason":"conflict"}]})",
      R"({"accepted":[],"rejected":["conflict"]})",
      R"([])",
      "",
  };
  for (const auto& body : rows) {
    server.reply(200, body);
    auto r = client.push(req);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error(), VaultError::Temporary) << body;
  }
}

TEST_F(SyncMessages, TransportErrorsPassUnchanged) {
  const struct {
    int status;
    const char* body;
    VaultError error;
  } rows[] = {
      {401, R"({"error":"unauthorized"})", VaultError::Locked},
      {403, R"({"error":"denied"})", VaultError::PermissionDenied},
      {503, "busy", VaultError::Temporary},
  };
  std::vector<sync::PushOp> ops;
  for (const auto& r : rows) {
    server.reply(r.status, r.body);
    EXPECT_EQ(client.heads().error(), r.error);
    EXPECT_EQ(client.changes(uuid(kContainer), 1).error(), r.error);
    EXPECT_EQ(client.push(sync::PushRequest{uuid(kContainer), nth_uuid(1), &ops}).error(), r.error);
  }
  auto offline = make_client("http://127.0.0.1:" + std::to_string(closed_port()));
  give_tokens(offline);
  EXPECT_EQ(offline.heads().error(), VaultError::Offline);
  EXPECT_EQ(offline.changes(uuid(kContainer), 1).error(), VaultError::Offline);
  EXPECT_EQ(offline.push(sync::PushRequest{uuid(kContainer), nth_uuid(1), &ops}).error(), VaultError::Offline);

  // Without tokens (a remembered-device unlock) nothing is sent at all.
  auto no_tokens = make_client(server.url());
  server.clear();
  EXPECT_EQ(no_tokens.heads().error(), VaultError::Locked);
  EXPECT_EQ(server.count(), 0u);
}

// ---- hostile replies ----

TEST_F(SyncMessages, TruncatedAndMutatedRepliesNeverCrash) {
  Chain chain;
  chain.add(0, "alpha");
  chain.add(1, "beta");
  const std::string id = nth_uuid(1).to_string();
  const std::string replies[] = {
      chain.page().dump(),
      json{{"heads", {{{"container_id", kContainer}, {"seq", 2}, {"hash", hex_of(chain.head)}}}}}.dump(),
      R"({"accepted":[{"op_id":")" + id + R"(","seq":1,"version":1}],"rejected":[{"op_id":")" + id +
          R"(","reason":"conflict","current_version":3}]})",
  };
  std::mt19937 rng(4242);
  std::vector<std::string> bodies;
  for (const auto& r : replies) {
    for (size_t n = 0; n < r.size(); n += 3) bodies.push_back(r.substr(0, n));
    for (int i = 0; i < 200; ++i) {
      std::string m = r;
      int flips = 1 + static_cast<int>(rng() % 3);
      for (int f = 0; f < flips; ++f) m[rng() % m.size()] = "{}[]\",:0-9eE.aZ\\ "[rng() % 18];
      bodies.push_back(m);
    }
  }
  std::vector<sync::PushOp> ops;
  sync::Head local;
  local.container_id = uuid(kContainer);
  server.reply(200, replies[0]);
  auto original = client.changes(uuid(kContainer), 0);
  ASSERT_TRUE(original);
  for (const auto& b : bodies) {
    server.reply(200, b);
    auto page = client.changes(uuid(kContainer), 0);
    // A damaged page may still parse, but it never verifies with other content.
    if (page && sync::verify_page(local, page->entries, page->head, test_key_lookup())) {
      ASSERT_EQ(page->entries.size(), original->entries.size()) << b;
      for (size_t i = 0; i < page->entries.size(); ++i) {
        const auto& x = page->entries[i];
        const auto& y = original->entries[i];
        EXPECT_TRUE(x.header == y.header && x.ciphertext == y.ciphertext && x.kind == y.kind && x.seq == y.seq &&
                    x.record_id == y.record_id && x.base_version == y.base_version)
            << b;
      }
    }
    (void)client.heads();
    (void)client.push(sync::PushRequest{uuid(kContainer), nth_uuid(9), &ops});
  }
  SUCCEED();
}
