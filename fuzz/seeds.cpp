// Writes the binary seed corpora (envelope, keyset, item_body, verify_page,
// bridge_args and bridge_exports, app_replies) and the framed ones (the
// telemetry and vault-reply targets) below the folder given, from the same
// shapes the tests build, sealed and signed with the fixed keys the harnesses
// use, and the deep documents every JSON target replays:
//   fuzz_seeds fuzz/corpus
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include "crypto/crypto.h"
#include "integration/client.h"
#include "keyset/keyset.h"
#include "support/bytes.h"
#include "support/fixed.h"
#include "support/telemetry.h"
#include "sync/item.h"
#include "sync/log.h"
#include "text/codec.h"
#include "wire/table.h"
#include "wire/wire.h"

using namespace vault_core;
namespace fs = std::filesystem;

namespace {

fs::path g_root;

void put(const std::string& target, const std::string& name, std::span<const uint8_t> bytes) {
  fs::create_directories(g_root / target);
  std::ofstream(g_root / target / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> b(std::string_view s) { return {s.begin(), s.end()}; }

void envelopes() {
  const auto key = qv_fuzz::key32<keys::SymKey>(1);
  for (std::string_view plain : {"", "x", "a longer plaintext for the envelope seed"}) {
    auto env = crypto::seal(key.bytes(), qv_fuzz::envelope_aad(), b(plain));
    put("envelope", "sealed-" + std::to_string(plain.size()), env->to_bytes());
  }
}

void keysets() {
  auto part = [](size_t n, uint8_t fill) {
    keys::SecretBytes s(n);
    for (size_t i = 0; i < n; ++i) s[i] = fill;
    return s;
  };
  keyset::KeysetParts p{part(91, 0xa1), part(92, 0xc2), part(93, 0xc3), part(94, 0x14)};
  put("keyset", "four-parts", *keyset::encode_keyset(p));
}

void item_bodies() {
  const qv_fuzz::ItemKeys keys;
  text::Overview overview{{"title", "Mail"}, {"url", "https://example.org"}};
  text::SecretTextMap secrets;
  secrets.emplace("password", keys::SecretText("hunter2"));
  auto body = sync::seal_item(keys.context(1, 1), overview, secrets);
  std::vector<uint8_t> json_form{0};
  json_form.insert(json_form.end(), body->begin(), body->end());
  put("item_body", "body-json", json_form);

  text::SecretBytesMap binary;
  binary.emplace("key.bin", keys::SecretBytes(reinterpret_cast<const uint8_t*>("\xff\x00\xfe"), 3));
  auto body2 = sync::seal_item_bytes(keys.context(1, 1), overview, binary);
  std::vector<uint8_t> qm_form{0};
  qm_form.insert(qm_form.end(), body2->begin(), body2->end());
  put("item_body", "body-qm", qm_form);

  put("item_body", "plain-json", b(std::string_view("\x01{\"a\":\"1\",\"b\":\"\\u00e9\"}")));
  put("item_body", "plain-qm",
      b(std::string_view("\x01QM\x01\0\0\0\x01\0\0\0\x01"
                         "a\0\0\0\x02xy",
                         19)));
}

void pages() {
  const auto seed = qv_fuzz::trusted_seed();
  const model::Uuid author = qv_fuzz::trusted_author();
  sync::Head local;
  local.container_id = qv_fuzz::uuid(8);
  for (uint8_t flags : {0, 3}) {
    qv_fuzz::Writer w;
    w.u8(flags);
    // The local head: an empty log. The page head: after three entries.
    std::vector<sync::LogEntry> page;
    sync::Hash32 prev{};
    for (uint64_t seq = 1; seq <= 3; ++seq) {
      sync::LogEntry e;
      e.kind = sync::kItemVersionKind;
      e.seq = seq;
      e.record_id = qv_fuzz::uuid(static_cast<uint8_t>(0x20 + seq));
      e.base_version = seq - 1;
      e.ciphertext = b("sealed body " + std::to_string(seq));
      e.header =
          *sync::canonical_json(sync::item_header_fields(e.base_version, qv_fuzz::uuid(0x30), e.ciphertext.size(), 1));
      e.prev_hash = prev;
      e.author_device = author;
      e.sig = *sync::sign_log(seed, local.container_id, e.record_id, e.kind, e.base_version, e.header, e.ciphertext);
      e.entry_hash = sync::change_entry_hash(e.prev_hash, e.header, e.ciphertext, e.sig);
      prev = e.entry_hash;
      page.push_back(e);
    }
    auto head = [&w](const sync::Head& h) {
      w.fixed(h.hash);
      w.fixed(h.container_id.bytes);
      w.u64(h.seq);
    };
    head(local);
    head(sync::Head{prev, local.container_id, 3});
    for (const auto& e : page) {
      w.text(e.kind);
      w.bytes(e.header);
      w.bytes(e.ciphertext);
      w.u64(e.seq);
      w.fixed(e.record_id.bytes);
      w.fixed(e.prev_hash);
      w.fixed(e.entry_hash);
      w.fixed(e.author_device.bytes);
      w.u64(e.base_version);
      w.fixed(e.sig);
    }
    put("verify_page", flags ? "three-entries-rechained" : "three-entries", w.out);
  }
}

void put(const std::string& target, const std::string& name, std::string_view bytes) {
  put(target, name, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// One seed per operation: its id, no slack, and arguments as the tests send
// them; the end-to-end harness reads the same inputs.
template <typename Op>
void op_seed(const typename Op::Args& args, const std::string& suffix = "") {
  cobalt_bridge::wire::WireWriter w;
  cobalt_bridge::wire::encode(w, args);
  std::vector<uint8_t> out{static_cast<uint8_t>(Op::id - 1), 0};
  out.insert(out.end(), w.data(), w.data() + w.size());
  put("bridge_args", std::string(Op::name) + suffix, out);
  put("bridge_exports", std::string(Op::name) + suffix, out);
}

void bridge_args() {
  using namespace cobalt_bridge::wire;
#define COBALT_RECORD(Name, fields)
#define COBALT_ARG_RECORD(Name, fields)
#define COBALT_OP(id_, name_, Name, Result_, Failure_, args) op_seed<Name##Op>({});
#include "wire/cobalt_ops.def"
#undef COBALT_OP
#undef COBALT_ARG_RECORD
#undef COBALT_RECORD
  // Filled ones, from the codec's golden cases.
  for (const char* target : {"bridge_args", "bridge_exports"})
    put(target, "vault_generate_password-20", std::vector<uint8_t>{COBALT_OP_VAULT_GENERATE_PASSWORD - 1, 0, 20, 0});
  op_seed<VaultImportDirOp>({"d", "p", "e", "", true, false});
  op_seed<VaultImportBytesOp>({"env", {1, 2, 3}});
  op_seed<VaultPutItemOp>({17, {{"name", "n"}}, {{"pw", "s"}}});
  op_seed<VaultUnlockOp>({"", "/v", "pw"});
  op_seed<VaultJoinOp>({"https://127.0.0.1:1", "/v", "a@b", "pw", "kit", "123456"});
  // The end-to-end harness's own folder "d" holds a .env and a JSON file.
  op_seed<VaultPreviewImportDirOp>({"d", "", true, false}, "-d");
  op_seed<VaultSearchOp>({"n"}, "-n");
  op_seed<VaultExportToOp>({"export.json"}, "-file");
}

// One Success reply per operation with a value in it, and the other actions.
template <typename Op>
void reply_seed(const typename Op::Result& value, const std::string& suffix = "") {
  cobalt_bridge::wire::WireWriter w;
  cobalt_bridge::wire::encode_success(w, value);
  std::vector<uint8_t> out{static_cast<uint8_t>(Op::id - 1)};
  out.insert(out.end(), w.data(), w.data() + w.size());
  put("app_replies", std::string(Op::name) + suffix, out);
}

void app_replies() {
  using namespace cobalt_bridge::wire;
#define COBALT_RECORD(Name, fields)
#define COBALT_ARG_RECORD(Name, fields)
#define COBALT_OP(id_, name_, Name, Result_, Failure_, args) reply_seed<Name##Op>({});
#include "wire/cobalt_ops.def"
#undef COBALT_OP
#undef COBALT_ARG_RECORD
#undef COBALT_RECORD
  reply_seed<VaultConfirmSecretKeyOp>(true, "-true");
  reply_seed<VaultConflictsOp>({"a", "b\xc3\xa9"}, "-two");
  reply_seed<VaultDevicesOp>({{"d1", "active", "2030-01-01", true}, {"d2", "revoked", "", false}}, "-two");
  reply_seed<VaultHistoryOp>({{3, "Mail"}, {2, "Mai"}}, "-two");
  reply_seed<VaultImportDirOp>({1, 2, 3, {{"a/.env", 4, "A", "created"}, {"b", 0, "", "revised"}}}, "-filled");
  reply_seed<VaultPreviewImportDirOp>(
      {{{"a/.env", 4, "A", true}}, {"empty"}, {"link"}, {{"A", {"a/.env", "b/.env"}}}, true}, "-filled");
  reply_seed<VaultListItemsOp>({{"id1", 1, "Mail"}, {"id2", 7, "Server"}}, "-two");
  reply_seed<VaultSyncOp>({1, 2, 3, true}, "-filled");
  reply_seed<VaultGeneratePasswordOp>("correct-horse", "-text");
  // A count of 2,000 texts with room for them, of which the first is malformed.
  std::vector<uint8_t> counted{COBALT_OP_VAULT_CONFLICTS - 1, COBALT_REPLY_SUCCESS, 0xd0, 0x07, 0, 0};
  counted.resize(counted.size() + 8000, 0xff);
  put("app_replies", "vault_conflicts-2000-announced", counted);
  for (auto [op, action, name] :
       {std::tuple{COBALT_OP_VAULT_LIST_ITEMS, 1, "error"}, std::tuple{COBALT_OP_VAULT_LOCK, 1, "error-infallible"},
        std::tuple{COBALT_OP_VAULT_SEARCH, 3, "fault"}}) {
    WireWriter w;
    w.byte(static_cast<uint8_t>(action));
    w.text("the vault is locked");
    std::vector<uint8_t> out{static_cast<uint8_t>(op - 1)};
    out.insert(out.end(), w.data(), w.data() + w.size());
    put("app_replies", name, out);
  }
}

// ---- JSON documents --------------------------------------------------------

// An object holding arrays nested `depth` deep: past the readers' limit of 64
// (65), deep enough for a recursion to overflow the stack (10,000), and the
// depth of a 400 KB body, well under the 1 MiB caps (200,000).
std::string deep(size_t depth) { return "{\"deep\":" + std::string(depth, '[') + std::string(depth, ']') + "}"; }
constexpr size_t kDepths[] = {65, 10000, 200000};
std::string nul(std::string_view rest) { return std::string(1, '\0') + std::string(rest); }

// The core's JSON readers, whatever their format.
void deep_documents() {
  for (const char* target : {"import_1pux", "import_bitwarden", "import_vault", "json_map"})
    for (size_t d : kDepths) put(target, "deep-" + std::to_string(d), deep(d));
}

// telemetry_ingest's framing. Status selectors: 0 is 200, 10 is 429, 12 is 503, 13 no answer.
std::string framed(uint8_t what, uint8_t status, std::string_view retry, std::string_view type, std::string_view body) {
  qv_fuzz::Writer w;
  w.u8(what);
  w.u8(status);
  w.text(std::string(retry));
  w.text(std::string(type));
  return std::string(w.out.begin(), w.out.end()) + std::string(body);
}

void telemetry_ingest() {
  const std::string policy = R"({"schemaVersion":1,"revision":"r1","ttlSeconds":120,"events":{"sampleRate":0.5},)"
                             R"("tracing":{"enabled":true,"tracesSampleRate":0.1},"analytics":{"enabled":true},)"
                             R"("flags":{"enabled":true},"ingest":{"events":{"paused":false}},)"
                             R"("ingestBlock":{"state":"ok"},"capabilities":{"gzipRequests":true}})";
  const std::string definitions =
      R"({"flags":[{"key":"new-ui","kind":"boolean","enabled":true,"version":3,"defaultVariationKey":"off",)"
      R"("offVariationKey":"off","variations":[{"key":"on","valueJson":"true"},{"key":"off","valueJson":"false"}],)"
      R"("rules":[{"kind":"percentage","variationKey":"on","percent":50},)"
      R"({"kind":"attribute","variationKey":"on","attributeKey":"plan","attributeOp":"in","attributeValues":["pro"]}]}]})";
  const std::string evaluations =
      R"({"evaluations":[{"key":"new-ui","variationKey":"on","valueJson":"{\"a\":[1,2]}","version":2,"reason":"rule"}]})";
  const std::string problem = R"({"type":"about:blank","title":"Too many","status":429,"code":"rate_limited",)"
                              R"("detail":"slow down","retryable":true,"retryAfterSeconds":30})";
  const std::string quota = R"({"code":"quota_exceeded","meter":"events","reason":"monthly",)"
                            R"("resetAt":"2030-02-01T00:00:00Z","retryable":false})";
  put("telemetry_ingest", "sdk-config", framed(0, 0, "", "application/json", policy));
  put("telemetry_ingest", "flag-definitions", framed(1, 0, "", "", definitions));
  put("telemetry_ingest", "flag-evaluations", framed(2, 0, "", "", evaluations));
  put("telemetry_ingest", "latin1", framed(0, 0, "", "application/json; charset=iso-8859-1", "{\"a\":\"\xe9\"}"));
  put("telemetry_ingest", "retry-after-seconds", framed(0, 10, "120", "", problem));
  put("telemetry_ingest", "retry-after-date", framed(1, 10, "Fri, 31 Dec 2027 23:59:59 GMT", "", problem));
  put("telemetry_ingest", "quota", framed(2, 12, "", "", quota));
  put("telemetry_ingest", "no-answer", framed(0, 13, "", "", ""));
  put("telemetry_ingest", "client-policy", framed(0x80, 0, "", "", policy));
  put("telemetry_ingest", "client-blocked",
      framed(0x80, 0, "", "", R"({"schemaVersion":1,"ingestBlock":{"state":"blocked","retryAfterSeconds":1000}})"));
  put("telemetry_ingest", "client-quota", framed(0x80, 12, "60", "", quota));
  // Dates past what a clock time point holds.
  put("telemetry_ingest", "far-reset", framed(0x80, 0, "", "", R"({"resetAt":"9999-01-01T00:00:00Z"})"));
  put("telemetry_ingest", "far-quota-reset",
      framed(0x80, 12, "", "", R"({"code":"quota_exceeded","resetAt":"9999-01-01T00:00:00Z"})"));
  put("telemetry_ingest", "far-retry-after", framed(0, 10, "Fri, 31 Dec 9999 23:59:59 GMT", "", problem));
  put("telemetry_ingest", "far-past-retry-after", framed(0, 10, "Fri, 31 Dec 1013 23:59:59 GMT", "", problem));
  for (size_t d : kDepths) {
    const std::string n = std::to_string(d);
    put("telemetry_ingest", "deep-client-" + n, framed(0x80, 0, "", "", deep(d)));
    if (d < 200000) {
      put("telemetry_ingest", "deep-sdk-config-" + n, framed(0, 0, "", "", deep(d)));
      put("telemetry_ingest", "deep-problem-" + n, framed(1, 10, "", "", deep(d)));
      // A flag value is itself JSON in a text member.
      const std::string value = quorvel::dumpJson(std::string(d, '[') + std::string(d, ']'));
      put("telemetry_ingest", "deep-flag-value-" + n,
          framed(2, 0, "", "", R"({"evaluations":[{"key":"k","variationKey":"v","valueJson":)" + value + "}]}"));
    }
  }
}

// telemetry_store's framing: 0 and the preferences file, or 1 and a stored value.
void telemetry_store() {
  quorvel::EventFields f;
  f.message = "stored";
  const quorvel::Json event = quorvel::Event(f).toWire();
  const quorvel::Json offline = quorvel::Json::array({{{"savedAt", "2030-01-01T00:00:00Z"}, {"event", event}}});
  const std::string key = quorvel::stableKeyHash(qv_fuzz::test_key());
  const quorvel::Json prefs = {
      {"quorvel.anonymousId", "a1"},
      {"quorvel.sessionId", "s1"},
      {"quorvel.sessionTouchedAt", "2030-01-01T00:00:00Z"},
      {"quorvel.offline_events.v1", quorvel::dumpJson(offline)},
      {"quorvel.flags.definitions." + key, R"({"flags":[{"key":"f","enabled":true,"defaultVariationKey":"on",)"
                                           R"("variations":[{"key":"on","valueJson":"1"}]}]})"}};
  put("telemetry_store", "preferences", nul(quorvel::dumpJson(prefs)));
  put("telemetry_store", "preferences-empty", nul("{}"));
  // The flag cache of this installation's context ("<anonymous id>|<user>||<attributes>").
  const quorvel::Json cached = {
      {"quorvel.anonymousId", "a1"},
      {"quorvel.flags.cache." + key,
       R"({"fingerprint":"a1|||","evaluations":[{"key":"f","variationKey":"on","valueJson":"[1]","version":1}]})"}};
  put("telemetry_store", "preferences-flag-cache", nul(quorvel::dumpJson(cached)));
  put("telemetry_store", "offline-events", "\x01" + quorvel::dumpJson(offline));
  put("telemetry_store", "touched-at",
      "\x01"
      "2030-01-01T00:30:00.123+01:00");
  // Dates past what a clock time point holds.
  put("telemetry_store", "far-touched-at",
      nul(R"({"quorvel.sessionId":"s1","quorvel.sessionTouchedAt":"9999-12-31T00:00:00Z"})"));
  put("telemetry_store", "far-saved-at",
      "\x01"
      R"([{"savedAt":"3998-01-01T00:00:00Z","event":{"message":"m"}}])");
  put("telemetry_store", "far-past-saved-at",
      "\x01"
      R"([{"savedAt":"1000-01-01T00:00:00Z","event":{"message":"m"}}])");
  for (size_t d : kDepths) {
    put("telemetry_store", "deep-preferences-" + std::to_string(d), nul(deep(d)));
    quorvel::Json e = event;
    e["exception"] = {{"values", "@"}};
    std::string stored = quorvel::dumpJson(quorvel::Json::array({{{"savedAt", "2030-01-01T00:00:00Z"}, {"event", e}}}));
    stored.replace(stored.find("\"@\""), 3, std::string(d, '[') + std::string(d, ']'));
    put("telemetry_store", "deep-offline-exception-" + std::to_string(d), "\x01" + stored);
  }
}

// telemetry_env's framing: the values in the harness's order, NUL between them.
void telemetry_env() {
  using namespace std::string_literals;
  put("telemetry_env", "all-set",
      "https://ingest.example.org/\0service.name=svc,service.version=1.2.3\0otel-svc\0\0\0\0\0"
      "main\0"
      "0123456789abcdef0123456789abcdef01234567\0branch\0\0\0"s);
  put("telemetry_env", "loopback", "http://127.0.0.1:8080\0 a = b , service.name = x \0"s);
  put("telemetry_env", "gitlab", "\0\0\0\0\0\0\0\0\0\0feature/x\0abcdef0123456789\0v1\0"s);
  put("telemetry_env", "release", "\0\0\0quorvel-svc\0 2.0 \0app@1.0\0deadbeef\0"s);
}

// vault_replies' framing. Requests: 0 login start ... 11 push (0x80: refresh
// first); statuses: 0 is 200, 2 is 204, 4 is 400, 6 is 403.
void vault_replies() {
  const std::string id = "01890a5d-ac96-774b-bcce-b302099a8057";
  const std::string hash(64, 'a');
  const std::string sig = text::base64_encode(std::vector<uint8_t>(64, 7));
  const std::string sign_public = text::base64_encode(std::vector<uint8_t>(32, 1));
  const std::string tokens = R"({"access_token":"a","refresh_token":"r","expires_in":600,"keyset":"AAEC"})";
  auto reply = [](uint8_t what, uint8_t status, const std::string& body) {
    return std::string{static_cast<char>(what), static_cast<char>(status)} + body;
  };
  const std::string devices = R"({"devices":[{"device_id":")" + id +
                              R"(","status":"active","created_at":"2030-01-01T00:00:00Z","sign_public":")" +
                              sign_public + "\"}]}";
  put("vault_replies", "login-start", reply(0, 0, R"({"kdf":{"alg":"argon2id","m_kib":65536,"t":3,"p":4}})"));
  put("vault_replies", "login-finish", reply(1, 0, tokens));
  put("vault_replies", "enrol", reply(2, 0, tokens));
  put("vault_replies", "signup", reply(3, 0, tokens));
  put("vault_replies", "devices", reply(4, 0, devices));
  put("vault_replies", "signers", reply(5, 0, devices));
  put("vault_replies", "revoke", reply(6, 2, ""));
  put("vault_replies", "denied", reply(7, 6, R"({"error":"denied"})"));
  put("vault_replies", "heads",
      reply(9, 0, R"({"heads":[{"container_id":")" + id + R"(","seq":3,"hash":")" + hash + "\"}]}"));
  put("vault_replies", "changes",
      reply(10, 0,
            R"({"head":{"seq":1,"hash":")" + hash +
                R"("},"entries":[{"record":{"header":{"base_version":0,"item_id":")" + id +
                R"(","sizes":3,"type_id":1},"ciphertext":"AQID","sig":")" + sig + R"("},"seq":1,"record_id":")" + id +
                R"(","kind":"item_version","prev_hash":")" + hash + R"(","entry_hash":")" + hash +
                R"(","author_device":")" + id + "\"}]}"));
  put("vault_replies", "push",
      reply(11, 0,
            R"({"accepted":[{"op_id":")" + id + R"(","seq":4,"version":1}],"rejected":[{"op_id":")" + id +
                R"(","reason":"conflict","current_version":2}]})"));
  put("vault_replies", "refresh", reply(0x84, 0, R"({"access_token":"a2","refresh_token":"r2","expires_in":600})"));
  for (size_t d : kDepths) {
    put("vault_replies", "deep-devices-" + std::to_string(d), reply(4, 0, deep(d)));
    if (d < 200000) put("vault_replies", "deep-error-" + std::to_string(d), reply(6, 4, deep(d)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds <corpus folder>\n";
    return 2;
  }
  g_root = argv[1];
  envelopes();
  keysets();
  item_bodies();
  pages();
  bridge_args();
  app_replies();
  deep_documents();
  telemetry_ingest();
  telemetry_store();
  telemetry_env();
  vault_replies();
  return 0;
}
