// What the test server keeps between requests, and the endpoint logic over it.
// Private to the server library.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server_wire.h"
#include "vault_server.h"

namespace httplib {
class Server;
}

namespace vault_server {

struct Account {
  std::string account_id;
  std::string email;
  wire::Bytes salt;
  wire::Bytes verifier;
  wire::Bytes keyset;
  std::string totp_secret;
  uint64_t m_kib = 0, t = 0, p = 0;
  std::vector<DeviceRecord> devices;
  std::vector<std::string> containers;                // in order of creation
  std::map<std::string, nlohmann::json> idempotency;  // key -> the reply first given
};

struct Entry {
  uint64_t seq = 0;
  std::string record_id;
  std::string kind;
  std::string author_device;
  uint64_t base_version = 0;
  std::string item_id;
  uint64_t sizes = 0;
  uint64_t type_id = 0;
  wire::Bytes ciphertext;
  wire::Bytes sig;
  wire::Hash32 prev_hash{};
  wire::Hash32 entry_hash{};
  std::vector<std::pair<std::string, std::optional<nlohmann::json>>> patches;

  std::string header_text() const { return wire::item_header_text(base_version, item_id, sizes, type_id); }
};

struct Container {
  explicit Container(std::string owner_id) : owner(std::move(owner_id)) {}
  std::string owner;  // the account id
  std::vector<Entry> entries;
  std::map<std::string, uint64_t> next_version;                // item id -> base version its next change must carry
  std::map<std::string, std::pair<uint64_t, uint64_t>> taken;  // record id -> seq and version when appended
  std::optional<HeadView> head_override;

  HeadView head() const;
};

struct AccessToken {
  std::string email;
  std::string device_id;
  uint64_t expires_at = 0;
};

struct RefreshToken {
  std::string email;
  std::string device_id;
  std::string access;  // the access token issued with it
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

// One request as the endpoint logic sees it.
struct Call {
  std::string method;
  std::string path;
  std::string query;
  std::string body;
  std::string content_type;
  size_t proof_count = 0;
  std::string proof;
  size_t authorization_count = 0;
  std::string authorization;
};

struct FaultSlot {
  std::string method;
  std::string path;
  RouteFault fault;
};

struct VaultServer::State {
  mutable std::mutex mu;  // guards everything below but the server objects
  std::optional<uint64_t> fixed_now;
  std::optional<int64_t> expires_in = 600;
  std::optional<std::optional<std::string>> reject_next;
  size_t page_size = 500;
  bool check_proofs = true;
  std::vector<FaultSlot> faults;

  std::map<std::string, Account> accounts;  // by e-mail
  std::map<std::string, Container> containers;
  std::map<std::string, AccessToken> access;
  std::map<std::string, RefreshToken> refresh;
  std::set<std::string> seen_jti;
  std::vector<LoggedRequest> log;
  bool keep_log = true;

  // Only start() and stop() touch these.
  std::unique_ptr<httplib::Server> http;
  std::thread thread;
  uint16_t bound_port = 0;
  bool tls = false;

  std::mutex wait_mu;
  std::condition_variable wait_cv;
  bool stopping = false;
  size_t delayed = 0;  // requests now waiting out a fault's delay

  uint64_t now_locked() const;
  Account* account_by_id(const std::string& account_id);
  bool device_id_taken(const std::string& device_id) const;
  void append(Container& c, Entry e);  // chains on the head and records the item's next version
  nlohmann::json entry_json(const Entry& e) const;
  void append_entry_text(std::string& out, const Entry& e) const;  // the same JSON, written directly

  // Runs the endpoint for one call and notes the proof's fate in `logged`.
  Reply process(const Call& call, LoggedRequest& logged);
};

void rechain(Container& c, size_t from);
std::string error_body(std::string_view word);

}  // namespace vault_server
