// A vault server for tests: speaks every endpoint the client uses, on
// 127.0.0.1 only, and keeps accounts, devices, tokens and the per-container
// change logs in memory. It checks each request the way a strict server
// would (proof, token, body shape, credentials) and can be told to fail in
// the ways the client tells apart. Nothing here ever prints a request.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vault_server {

using Key32 = std::array<uint8_t, 32>;

struct Options {
  uint16_t port = 0;      // 0: any free port
  std::string cert_file;  // both set: https with this certificate chain and key
  std::string key_file;
  bool log_requests = true;  // a long-running program has no reader for the log
};

// Replaces or disturbs the replies of one route.
struct RouteFault {
  enum class Cut {
    None,
    BeforeHead,  // the connection closes before any byte of the reply
    MidBody,     // the head promises the whole body, half of it is sent, then the connection closes
  };
  int status = 0;  // 0: keep the real reply; otherwise send this status with `body`
  std::string body{};
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};  // sent with a canned reply
  std::chrono::milliseconds delay{0};                          // waited before anything else
  Cut cut = Cut::None;
  // The real handler runs (and its changes stay) although its reply is replaced or cut.
  // Without a canned status and without a cut the real handler always runs.
  bool apply = false;
  // Changes the real reply's JSON before it is sent (the real handler runs); for
  // replies with a member missing or of the wrong type that keep real tokens.
  std::function<void(nlohmann::json&)> edit{};
  int times = -1;  // requests it applies to; -1: until cleared
};

struct LoggedRequest {
  std::string method;
  std::string path;                       // without the query
  std::string query;                      // the raw text after "?", empty when none
  std::vector<std::string> header_names;  // lower case, sorted
  std::string content_type;
  std::string body;
  bool proof_checked = false;  // the proof was examined (a canned reply skips the check)
  std::string proof_error;     // why the proof was refused; empty when accepted or not checked
  int status = 0;              // 0 when the connection was closed before a reply
  size_t reply_bytes = 0;      // the reply body's size
};

struct DeviceRecord {
  std::string device_id;
  std::string status;  // "active", "pending" or "revoked"
  Key32 sign_public{};
  Key32 agree_public{};
  std::string created_at;  // empty: the server's clock
};

struct AccountView {
  std::string account_id;
  std::string email;
  std::string totp_secret;
  uint64_t m_kib = 0, t = 0, p = 0;
  std::vector<uint8_t> keyset;
  std::vector<DeviceRecord> devices;
  std::vector<std::string> containers;
};

struct EntryView {
  uint64_t seq = 0;
  std::string record_id;
  std::string kind;
  std::string author_device;
  std::string item_id;
  uint64_t base_version = 0;
  uint64_t type_id = 0;
  std::vector<uint8_t> ciphertext;
  std::array<uint8_t, 32> prev_hash{};
  std::array<uint8_t, 32> entry_hash{};
  std::vector<uint8_t> sig;
};

struct HeadView {
  uint64_t seq = 0;
  std::array<uint8_t, 32> hash{};
};

// An entry written straight into a log, signed with `seed` on behalf of
// `author_device`, which need not be a device of the account.
struct ForeignEntry {
  std::string author_device;
  Key32 seed{};
  std::string record_id;  // empty: a fresh id
  std::string item_id;
  uint64_t base_version = 0;
  uint64_t type_id = 1;
  std::vector<uint8_t> ciphertext;
  std::string kind = "item_version";
};

class VaultServer {
 public:
  explicit VaultServer(Options options = {});
  ~VaultServer();
  VaultServer(const VaultServer&) = delete;
  VaultServer& operator=(const VaultServer&) = delete;

  // Binds 127.0.0.1 and serves on a thread of its own. After stop() it may be
  // started again on the same port.
  bool start();
  void stop();
  uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:N" or "https://127.0.0.1:N"

  // The clock behind proof times, codes, token lifetimes and creation times.
  void set_now(std::optional<uint64_t> unix_time);
  uint64_t now() const;

  // Faults. A method or path of "*" matches any.
  void set_route_fault(const std::string& method, const std::string& path, RouteFault fault);
  void clear_route_faults();
  void set_expires_in(std::optional<int64_t> seconds);  // nullopt: the member is left out; default 600
  // Every op of the next push is rejected with this reason (nullopt: no "reason" member).
  void reject_next_push(std::optional<std::string> reason);
  void set_page_size(size_t entries);  // at most this many entries per changes page; default 500
  // A changes page also ends before its entries pass kMaxPageBytes (at least one entry).
  static constexpr size_t kMaxPageBytes = size_t{32} << 20;
  void set_check_proofs(bool on);  // default on

  // Change-log tampering; `seq` names the entry's position (1 is the first).
  // Each returns false when the container or the entry does not exist.
  std::optional<uint64_t> inject_entry(const std::string& container, const ForeignEntry& entry);
  bool create_container(const std::string& email, const std::string& container);
  bool break_prev_hash(const std::string& container, uint64_t seq);   // later entries rechained on it
  bool break_entry_hash(const std::string& container, uint64_t seq);  // later entries rechained on it
  bool make_seq_gap(const std::string& container, uint64_t seq);      // this entry and later ones numbered +1
  bool forge_signature(const std::string& container, uint64_t seq);   // hashes stay consistent
  bool swap_entries(const std::string& container, uint64_t seq_a, uint64_t seq_b);  // fields unchanged
  // Another entry at `seq` (other ciphertext, signed with `seed`), everything after rechained.
  bool fork_at(const std::string& container, uint64_t seq, const Key32& seed);
  // The entry at `seq` appended again at the head, its author's signature unchanged.
  bool replay_entry(const std::string& container, uint64_t seq);
  // Sets (or with nullopt removes) a member of the entry's JSON as served; `pointer` is RFC 6901.
  bool patch_entry(const std::string& container, uint64_t seq, const std::string& pointer,
                   std::optional<nlohmann::json> value);
  bool override_head(const std::string& container, std::optional<HeadView> head);

  // Accounts and devices.
  bool add_device(const std::string& email, DeviceRecord device);
  bool set_device_status(const std::string& email, const std::string& device_id, const std::string& status);
  std::optional<AccountView> account(const std::string& email) const;
  std::vector<EntryView> entries(const std::string& container) const;
  std::optional<HeadView> head(const std::string& container) const;

  std::vector<LoggedRequest> requests() const;
  void clear_requests();
  // How many requests are waiting out a fault's delay right now.
  size_t delayed() const;

  struct State;

 private:
  Options options_;
  std::unique_ptr<State> state_;
};

}  // namespace vault_server
