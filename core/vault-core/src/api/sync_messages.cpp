// The three sync messages over the server's "/v1/sync/" endpoints. Every reply is
// read completely before anything is returned: a fault anywhere yields the error
// alone, never a partial list or page.
#include <string>

#include "api/http_client.h"
#include "api/messages.h"
#include "text/codec.h"

namespace vault_core::api {

namespace {

using messages::counter;
using messages::member;
using nlohmann::json;

constexpr char kPageLimit[] = "500";

// A hash member as 64 hex digits; a missing or non-text member reads as the empty text.
Result<sync::Hash32> hash_member(const json& obj, std::string_view key) {
  const std::string* s = messages::text(member(obj, key));
  return sync::hex_decode_32(s != nullptr ? std::string_view(*s) : std::string_view());
}

// A base64 member; a missing or non-text member reads as no bytes.
std::optional<std::vector<uint8_t>> bytes_member(const json& obj, std::string_view key) {
  const std::string* s = messages::text(member(obj, key));
  if (s == nullptr) return std::vector<uint8_t>();
  return text::base64_decode(*s);
}

// The header fields a reader takes over, each only with its own JSON type; everything else is dropped.
sync::HeaderFields take_header(const json& header) {
  enum class Kind { Counter, Text };
  static const std::pair<const char*, Kind> kFields[] = {
      {"base_version", Kind::Counter}, {"expires_at", Kind::Text}, {"item_id", Kind::Text},    {"kid", Kind::Text},
      {"recipient_id", Kind::Text},    {"sizes", Kind::Counter},   {"type_id", Kind::Counter},
  };
  sync::HeaderFields fields;
  for (const auto& [name, kind] : kFields) {
    const json* v = member(header, name);
    if (kind == Kind::Counter) {
      if (auto n = counter(v)) fields.emplace_back(name, *n);
    } else if (const std::string* s = messages::text(v)) {
      fields.emplace_back(name, *s);
    }
  }
  return fields;
}

Result<sync::LogEntry> read_entry(const json& e) {
  const json* record = member(e, "record");
  if (record == nullptr) return VaultError::Temporary;
  const json* header = member(*record, "header");
  if (header == nullptr) return VaultError::Temporary;

  sync::LogEntry entry;
  sync::HeaderFields fields = take_header(*header);
  QV_TRY_ASSIGN(entry.header, sync::canonical_json(fields));
  auto base = counter(member(*header, "base_version"));
  if (!base) return VaultError::Temporary;
  entry.base_version = *base;

  auto ciphertext = bytes_member(*record, "ciphertext");
  if (!ciphertext) return VaultError::Temporary;
  entry.ciphertext = std::move(*ciphertext);
  auto sig = bytes_member(*record, "sig");
  if (!sig) return VaultError::Temporary;
  if (sig->size() != entry.sig.size()) return VaultError::Integrity;
  std::copy(sig->begin(), sig->end(), entry.sig.begin());

  auto seq = counter(member(e, "seq"));
  if (!seq) return VaultError::Temporary;
  entry.seq = *seq;
  QV_TRY_ASSIGN(entry.record_id, parse_id(member(e, "record_id")));
  if (const std::string* kind = messages::text(member(e, "kind"))) entry.kind = *kind;
  QV_TRY_ASSIGN(entry.prev_hash, hash_member(e, "prev_hash"));
  QV_TRY_ASSIGN(entry.entry_hash, hash_member(e, "entry_hash"));
  QV_TRY_ASSIGN(entry.author_device, parse_id(member(e, "author_device")));
  return entry;
}

json op_json(const sync::PushOp& op) {
  json header = json::object();
  header["base_version"] = op.base_version;
  header["item_id"] = op.item_id.to_string();
  header["sizes"] = static_cast<uint64_t>(op.ciphertext.size());
  header["type_id"] = op.type_id;
  json o = json::object();
  o["base_version"] = op.base_version;
  o["ciphertext"] = text::base64_encode(op.ciphertext);
  o["header"] = std::move(header);
  o["kind"] = op.kind;
  o["op_id"] = op.op_id.to_string();
  o["sig"] = text::base64_encode(op.sig);
  return o;
}

}  // namespace

Result<std::vector<sync::Head>> HttpClient::heads() {
  return messages::guarded([&]() -> Result<std::vector<sync::Head>> {
    QV_TRY_ASSIGN(json reply, call("GET", "/v1/sync/heads", nullptr, true));
    const json* list = member(reply, "heads");
    if (list == nullptr || !list->is_array()) return VaultError::Temporary;
    std::vector<sync::Head> out;
    out.reserve(list->size());
    for (const json& h : *list) {
      sync::Head head;
      QV_TRY_ASSIGN(head.container_id, parse_id(member(h, "container_id")));
      auto seq = counter(member(h, "seq"));
      if (!seq) return VaultError::Temporary;
      head.seq = *seq;
      QV_TRY_ASSIGN(head.hash, hash_member(h, "hash"));
      out.push_back(head);
    }
    return out;
  });
}

Result<sync::ChangePage> HttpClient::changes(const Uuid& container_id, uint64_t after) {
  return messages::guarded([&]() -> Result<sync::ChangePage> {
    std::string path = "/v1/sync/changes?container=";
    path += container_id.to_string();
    path += "&after=";
    path += std::to_string(after);
    path += "&limit=";
    path += kPageLimit;
    QV_TRY_ASSIGN(json reply, call("GET", path, nullptr, true));

    const json* head = member(reply, "head");
    if (head == nullptr) return VaultError::Temporary;
    sync::ChangePage page;
    auto seq = counter(member(*head, "seq"));
    if (!seq) return VaultError::Temporary;
    page.head.seq = *seq;
    QV_TRY_ASSIGN(page.head.hash, hash_member(*head, "hash"));
    page.head.container_id = container_id;

    const json* entries = member(reply, "entries");
    if (entries == nullptr || !entries->is_array()) return VaultError::Temporary;
    page.entries.reserve(entries->size());
    for (const json& e : *entries) {
      QV_TRY_ASSIGN(sync::LogEntry entry, read_entry(e));
      page.entries.push_back(std::move(entry));
    }
    return page;
  });
}

Result<sync::PushReply> HttpClient::push(const sync::PushRequest& request) {
  return messages::guarded([&]() -> Result<sync::PushReply> {
    json ops = json::array();
    if (request.ops != nullptr)
      for (const sync::PushOp& op : *request.ops) ops.push_back(op_json(op));
    json body = json::object();
    body["container"] = request.container_id.to_string();
    body["idempotency_key"] = request.idempotency_key.to_string();
    body["ops"] = std::move(ops);
    QV_TRY_ASSIGN(json reply, call("POST", "/v1/sync/push", &body, true));

    sync::PushReply out;
    const json* accepted = member(reply, "accepted");
    if (accepted == nullptr || !accepted->is_array()) return VaultError::Temporary;
    out.accepted.reserve(accepted->size());
    for (const json& a : *accepted) {
      sync::Accepted acc;
      QV_TRY_ASSIGN(acc.op_id, parse_id(member(a, "op_id")));
      auto seq = counter(member(a, "seq"));
      auto version = counter(member(a, "version"));
      if (!seq || !version) return VaultError::Temporary;
      acc.seq = *seq;
      acc.version = *version;
      out.accepted.push_back(acc);
    }

    const json* rejected = member(reply, "rejected");
    if (rejected == nullptr || !rejected->is_array()) return VaultError::Temporary;
    out.rejected.reserve(rejected->size());
    for (const json& r : *rejected) {
      sync::Rejected rej;
      const std::string* reason = messages::text(member(r, "reason"));
      if (reason != nullptr && *reason == "conflict") rej.reason = sync::RejectReason::Conflict;
      else if (reason != nullptr && *reason == "denied") rej.reason = sync::RejectReason::Denied;
      else rej.reason = sync::RejectReason::Other;
      QV_TRY_ASSIGN(rej.op_id, parse_id(member(r, "op_id")));
      rej.current_version = counter(member(r, "current_version"));
      out.rejected.push_back(rej);
    }
    return out;
  });
}

}  // namespace vault_core::api
