#include "vault_server.h"

#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>

#include "server_state.h"

namespace vault_server {

using nlohmann::json;

// ---- model ------------------------------------------------------------------

HeadView Container::head() const {
  if (head_override) return *head_override;
  HeadView h;
  if (!entries.empty()) {
    h.seq = entries.back().seq;
    h.hash = entries.back().entry_hash;
  }
  return h;
}

void rechain(Container& c, size_t from) {
  for (size_t i = from; i < c.entries.size(); ++i) {
    Entry& e = c.entries[i];
    e.prev_hash = i == 0 ? wire::Hash32{} : c.entries[i - 1].entry_hash;
    e.entry_hash = wire::entry_hash(e.prev_hash, e.header_text(), e.ciphertext, e.sig);
  }
}

uint64_t VaultServer::State::now_locked() const {
  if (fixed_now) return *fixed_now;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return secs.count() < 0 ? 0 : static_cast<uint64_t>(secs.count());
}

Account* VaultServer::State::account_by_id(const std::string& account_id) {
  for (auto& [email, a] : accounts) {
    if (a.account_id == account_id) return &a;
  }
  return nullptr;
}

bool VaultServer::State::device_id_taken(const std::string& device_id) const {
  for (const auto& [email, a] : accounts) {
    for (const auto& d : a.devices) {
      if (d.device_id == device_id) return true;
    }
  }
  return false;
}

void VaultServer::State::append(Container& c, Entry e) {
  HeadView h = c.head();
  e.seq = h.seq + 1;
  e.prev_hash = h.hash;
  e.entry_hash = wire::entry_hash(e.prev_hash, e.header_text(), e.ciphertext, e.sig);
  uint64_t& next = c.next_version[e.item_id];
  next = std::max(next, e.base_version + 1);
  c.taken.emplace(e.record_id, std::make_pair(e.seq, e.base_version + 1));
  c.entries.push_back(std::move(e));
}

json VaultServer::State::entry_json(const Entry& e) const {
  json j = {{"author_device", e.author_device},
            {"entry_hash", wire::hex_lower(e.entry_hash)},
            {"kind", e.kind},
            {"prev_hash", wire::hex_lower(e.prev_hash)},
            {"record",
             {{"ciphertext", wire::base64_encode(e.ciphertext)},
              {"header",
               {{"base_version", e.base_version}, {"item_id", e.item_id}, {"sizes", e.sizes}, {"type_id", e.type_id}}},
              {"sig", wire::base64_encode(e.sig)}}},
            {"record_id", e.record_id},
            {"seq", e.seq}};
  for (const auto& [pointer, value] : e.patches) {
    try {
      json::json_pointer ptr(pointer);
      if (value) {
        j[ptr] = *value;
      } else if (j.contains(ptr)) {
        j[ptr.parent_pointer()].erase(ptr.back());
      }
    } catch (const json::exception&) {
      // A pointer through a value that is not an object leaves the entry as it is.
    }
  }
  return j;
}

void VaultServer::State::append_entry_text(std::string& out, const Entry& e) const {
  if (!e.patches.empty()) {
    out += entry_json(e).dump();
    return;
  }
  // Members in byte order of their keys, as the JSON tree would write them.
  out += R"({"author_device":)";
  wire::append_json_text(out, e.author_device);
  out += R"(,"entry_hash":")" + wire::hex_lower(e.entry_hash) + R"(","kind":)";
  wire::append_json_text(out, e.kind);
  out += R"(,"prev_hash":")" + wire::hex_lower(e.prev_hash) + R"(","record":{"ciphertext":")";
  out += wire::base64_encode(e.ciphertext);
  out += R"(","header":{"base_version":)" + std::to_string(e.base_version) + R"(,"item_id":)";
  wire::append_json_text(out, e.item_id);
  out += R"(,"sizes":)" + std::to_string(e.sizes) + R"(,"type_id":)" + std::to_string(e.type_id) + R"(},"sig":")";
  out += wire::base64_encode(e.sig);
  out += R"("},"record_id":)";
  wire::append_json_text(out, e.record_id);
  out += R"(,"seq":)" + std::to_string(e.seq) + "}";
}

// ---- HTTP -------------------------------------------------------------------

namespace {

// Calls `f` with every connected socket of this process whose own port is
// `local_port` (and whose peer port is `remote_port`, unless that is -1).
template <class F>
void for_each_accepted(int local_port, int remote_port, F f) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* ent = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(ent->d_name, &end, 10);
    if (*end != '\0' || fd < 0 || fd == dirfd(dir)) continue;
    sockaddr_in local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0 ||
        local.sin_family != AF_INET) {
      continue;
    }
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (ntohs(local.sin_port) == local_port && (remote_port < 0 || ntohs(peer.sin_port) == remote_port)) {
      if (!f(static_cast<int>(fd))) break;
    }
  }
  closedir(dir);
}

void drop_connection(const httplib::Request& req) {
  // shutdown, not close: the server still owns the descriptor and closes it itself.
  if (req.ssl) {
    ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
    return;
  }
  for_each_accepted(req.local_port, req.remote_port, [](int fd) {
    ::shutdown(fd, SHUT_RDWR);
    return false;
  });
}

bool matches(const std::string& pattern, const std::string& value) { return pattern == "*" || pattern == value; }

std::optional<RouteFault> take_fault(VaultServer::State& st, const std::string& method, const std::string& path) {
  std::lock_guard lock(st.mu);
  for (auto it = st.faults.rbegin(); it != st.faults.rend(); ++it) {
    if (!matches(it->method, method) || !matches(it->path, path)) continue;
    RouteFault f = it->fault;
    if (it->fault.times > 0 && --it->fault.times == 0) st.faults.erase(std::next(it).base());
    return f;
  }
  return std::nullopt;
}

void serve(VaultServer::State& st, const httplib::Request& req, httplib::Response& res) {
  Call call;
  call.method = req.method;
  size_t q = req.target.find('?');
  call.path = req.target.substr(0, q);
  if (q != std::string::npos) call.query = req.target.substr(q + 1);
  call.body = req.body;
  call.content_type = req.get_header_value("content-type");
  call.proof_count = req.get_header_value_count("dpop");
  call.proof = req.get_header_value("dpop");
  call.authorization_count = req.get_header_value_count("authorization");
  call.authorization = req.get_header_value("authorization");

  LoggedRequest logged;
  logged.method = call.method;
  logged.path = call.path;
  logged.query = call.query;
  logged.content_type = call.content_type;
  logged.body = call.body;
  for (const auto& [name, value] : req.headers) {
    // The library adds the peer's and its own address as pseudo-headers.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    logged.header_names.push_back(lower);
  }

  std::optional<RouteFault> fault = take_fault(st, call.method, call.path);
  if (fault && fault->delay.count() > 0) {
    std::unique_lock lock(st.wait_mu);
    ++st.delayed;
    st.wait_cv.wait_for(lock, fault->delay, [&] { return st.stopping; });
    --st.delayed;
  }
  bool canned = fault && fault->status != 0;
  RouteFault::Cut cut = fault ? fault->cut : RouteFault::Cut::None;
  bool run = !fault || fault->apply || fault->edit || (!canned && cut == RouteFault::Cut::None);

  Reply reply;
  if (run) {
    try {
      reply = st.process(call, logged);
      if (fault && fault->edit) {
        json j = json::parse(reply.body, nullptr, false);
        if (!j.is_discarded()) {
          fault->edit(j);
          reply.body = j.dump();
        }
      }
    } catch (const std::exception&) {
      reply = {500, "internal error", "text/plain", {}};
    }
  }
  if (canned) reply = {fault->status, fault->body, fault->content_type, fault->headers};

  if (cut == RouteFault::Cut::BeforeHead) {
    // Logged before the connection drops: the client returns as soon as it
    // sees the close, and a test may read the log at once.
    logged.status = 0;
    {
      std::lock_guard lock(st.mu);
      if (st.keep_log) st.log.push_back(std::move(logged));
    }
    drop_connection(req);
    return;
  } else {
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (cut == RouteFault::Cut::MidBody) {
      auto body = std::make_shared<std::string>(std::move(reply.body));
      size_t promised = std::max<size_t>(body->size(), 1);
      size_t sent = body->size() / 2;
      res.set_content_provider(promised, reply.content_type,
                               [body, sent](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0 && sent > 0) sink.write(body->data(), sent);
                                 return false;  // ends the reply early: the connection closes
                               });
    } else {
      res.set_content(reply.body, reply.content_type);
    }
    logged.status = reply.status;
    logged.reply_bytes = reply.body.size();
  }
  std::lock_guard lock(st.mu);
  if (st.keep_log) st.log.push_back(std::move(logged));
}

}  // namespace

// ---- VaultServer ------------------------------------------------------------

VaultServer::VaultServer(Options options) : options_(std::move(options)), state_(std::make_unique<State>()) {
  state_->keep_log = options_.log_requests;
}

VaultServer::~VaultServer() { stop(); }

bool VaultServer::start() {
  State& st = *state_;
  if (st.http) return false;
  wire::ensure_sodium();
  // A client that closes early must not kill the process through a write.
  ::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<httplib::Server> svr;
  st.tls = !options_.cert_file.empty() && !options_.key_file.empty();
  if (st.tls) {
    svr = std::make_unique<httplib::SSLServer>(options_.cert_file.c_str(), options_.key_file.c_str());
  } else {
    svr = std::make_unique<httplib::Server>();
  }
  if (!svr->is_valid()) return false;
  httplib::Server::Handler handler = [&st](const httplib::Request& req, httplib::Response& res) {
    serve(st, req, res);
  };
  // Small replies must not wait for delayed ACKs (about 40 ms each on loopback).
  svr->set_tcp_nodelay(true);
  svr->Get(".*", handler);
  svr->Post(".*", handler);
  // The library's default adds SO_REUSEPORT, with which a second server would
  // silently share a port that is already taken.
  svr->set_socket_options([](socket_t sock) {
    int one = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  });
  uint16_t wanted = st.bound_port ? st.bound_port : options_.port;
  int port = -1;
  if (wanted != 0) {
    port = svr->bind_to_port("127.0.0.1", wanted) ? wanted : -1;
  } else {
    port = svr->bind_to_any_port("127.0.0.1");
  }
  if (port <= 0) return false;
  {
    std::lock_guard lock(st.wait_mu);
    st.stopping = false;
  }
  st.bound_port = static_cast<uint16_t>(port);
  httplib::Server* raw = svr.get();
  auto done = std::make_shared<std::atomic<bool>>(false);
  st.thread = std::thread([raw, done] {
    raw->listen_after_bind();
    *done = true;
  });
  // stop() only takes effect once the accept loop runs.
  while (!raw->is_running() && !*done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (*done) {
    st.thread.join();
    return false;
  }
  st.http = std::move(svr);
  return true;
}

void VaultServer::stop() {
  State& st = *state_;
  if (!st.http) return;
  {
    std::lock_guard lock(st.wait_mu);
    st.stopping = true;
  }
  st.wait_cv.notify_all();
  st.http->stop();
  // Idle keep-alive connections would hold their worker threads for the library's
  // keep-alive time-out; ending them makes stop() prompt.
  for_each_accepted(st.bound_port, -1, [](int fd) {
    ::shutdown(fd, SHUT_RDWR);
    return true;
  });
  st.thread.join();
  st.http.reset();
}

uint16_t VaultServer::port() const { return state_->bound_port; }

std::string VaultServer::base_url() const {
  return std::string(state_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(state_->bound_port);
}

void VaultServer::set_now(std::optional<uint64_t> unix_time) {
  std::lock_guard lock(state_->mu);
  state_->fixed_now = unix_time;
}

uint64_t VaultServer::now() const {
  std::lock_guard lock(state_->mu);
  return state_->now_locked();
}

void VaultServer::set_route_fault(const std::string& method, const std::string& path, RouteFault fault) {
  std::lock_guard lock(state_->mu);
  auto& faults = state_->faults;
  std::erase_if(faults, [&](const FaultSlot& s) { return s.method == method && s.path == path; });
  if (fault.times != 0) faults.push_back({method, path, std::move(fault)});
}

void VaultServer::clear_route_faults() {
  std::lock_guard lock(state_->mu);
  state_->faults.clear();
}

void VaultServer::set_expires_in(std::optional<int64_t> seconds) {
  std::lock_guard lock(state_->mu);
  state_->expires_in = seconds;
}

void VaultServer::reject_next_push(std::optional<std::string> reason) {
  std::lock_guard lock(state_->mu);
  state_->reject_next = std::move(reason);
}

void VaultServer::set_page_size(size_t entries) {
  std::lock_guard lock(state_->mu);
  state_->page_size = entries;
}

void VaultServer::set_check_proofs(bool on) {
  std::lock_guard lock(state_->mu);
  state_->check_proofs = on;
}

// ---- tampering --------------------------------------------------------------

namespace {

Entry* entry_at(VaultServer::State& st, const std::string& container, uint64_t seq, Container** c_out = nullptr) {
  auto it = st.containers.find(container);
  if (it == st.containers.end() || seq == 0 || seq > it->second.entries.size()) return nullptr;
  if (c_out) *c_out = &it->second;
  return &it->second.entries[seq - 1];
}

bool sign_entry(Entry& e, const std::string& container, const Key32& seed) {
  auto c = wire::parse_uuid(container);
  auto r = wire::parse_uuid(e.record_id);
  if (!c || !r) return false;
  auto msg = wire::log_message(*c, *r, e.kind, e.base_version, e.header_text(), e.ciphertext);
  if (!msg) return false;
  auto sig = wire::ed25519_sign(seed, *msg);
  e.sig.assign(sig.begin(), sig.end());
  return true;
}

}  // namespace

bool VaultServer::create_container(const std::string& email, const std::string& container) {
  std::lock_guard lock(state_->mu);
  auto a = state_->accounts.find(email);
  if (a == state_->accounts.end() || !wire::parse_uuid(container) || state_->containers.count(container)) return false;
  state_->containers.emplace(container, Container(a->second.account_id));
  a->second.containers.push_back(container);
  return true;
}

std::optional<uint64_t> VaultServer::inject_entry(const std::string& container, const ForeignEntry& in) {
  std::lock_guard lock(state_->mu);
  auto it = state_->containers.find(container);
  if (it == state_->containers.end() || !wire::parse_uuid(in.item_id)) return std::nullopt;
  Entry e;
  e.record_id = in.record_id.empty() ? wire::random_uuid_v4() : in.record_id;
  e.kind = in.kind;
  e.author_device = in.author_device;
  e.base_version = in.base_version;
  e.item_id = in.item_id;
  e.sizes = in.ciphertext.size();
  e.type_id = in.type_id;
  e.ciphertext = in.ciphertext;
  if (!sign_entry(e, container, in.seed)) return std::nullopt;
  state_->append(it->second, std::move(e));
  return it->second.entries.back().seq;
}

bool VaultServer::break_prev_hash(const std::string& container, uint64_t seq) {
  std::lock_guard lock(state_->mu);
  Container* c = nullptr;
  Entry* e = entry_at(*state_, container, seq, &c);
  if (!e) return false;
  e->prev_hash[0] ^= 0x01;
  e->entry_hash = wire::entry_hash(e->prev_hash, e->header_text(), e->ciphertext, e->sig);
  rechain(*c, seq);
  return true;
}

bool VaultServer::break_entry_hash(const std::string& container, uint64_t seq) {
  std::lock_guard lock(state_->mu);
  Container* c = nullptr;
  Entry* e = entry_at(*state_, container, seq, &c);
  if (!e) return false;
  e->entry_hash[0] ^= 0x01;
  rechain(*c, seq);
  return true;
}

bool VaultServer::make_seq_gap(const std::string& container, uint64_t seq) {
  std::lock_guard lock(state_->mu);
  Container* c = nullptr;
  if (!entry_at(*state_, container, seq, &c)) return false;
  for (size_t i = seq - 1; i < c->entries.size(); ++i) ++c->entries[i].seq;
  return true;
}

bool VaultServer::forge_signature(const std::string& container, uint64_t seq) {
  std::lock_guard lock(state_->mu);
  Container* c = nullptr;
  Entry* e = entry_at(*state_, container, seq, &c);
  if (!e || e->sig.empty()) return false;
  e->sig[0] ^= 0x01;
  rechain(*c, seq - 1);
  return true;
}

bool VaultServer::swap_entries(const std::string& container, uint64_t seq_a, uint64_t seq_b) {
  std::lock_guard lock(state_->mu);
  Entry* a = entry_at(*state_, container, seq_a);
  Entry* b = entry_at(*state_, container, seq_b);
  if (!a || !b) return false;
  std::swap(*a, *b);
  return true;
}

bool VaultServer::fork_at(const std::string& container, uint64_t seq, const Key32& seed) {
  std::lock_guard lock(state_->mu);
  Container* c = nullptr;
  Entry* e = entry_at(*state_, container, seq, &c);
  if (!e) return false;
  e->ciphertext.push_back(0x5a);
  e->sizes = e->ciphertext.size();
  if (!sign_entry(*e, container, seed)) return false;
  rechain(*c, seq - 1);
  return true;
}

bool VaultServer::replay_entry(const std::string& container, uint64_t seq) {
  std::lock_guard lock(state_->mu);
  Container* c = nullptr;
  Entry* e = entry_at(*state_, container, seq, &c);
  if (!e) return false;
  Entry copy = *e;
  state_->append(*c, std::move(copy));
  return true;
}

bool VaultServer::patch_entry(const std::string& container, uint64_t seq, const std::string& pointer,
                              std::optional<json> value) {
  try {
    json::json_pointer check(pointer);
  } catch (const json::exception&) {
    return false;
  }
  std::lock_guard lock(state_->mu);
  Entry* e = entry_at(*state_, container, seq);
  if (!e) return false;
  e->patches.emplace_back(pointer, std::move(value));
  return true;
}

bool VaultServer::override_head(const std::string& container, std::optional<HeadView> head) {
  std::lock_guard lock(state_->mu);
  auto it = state_->containers.find(container);
  if (it == state_->containers.end()) return false;
  it->second.head_override = head;
  return true;
}

// ---- accounts and views -----------------------------------------------------

bool VaultServer::add_device(const std::string& email, DeviceRecord device) {
  std::lock_guard lock(state_->mu);
  auto a = state_->accounts.find(email);
  if (a == state_->accounts.end() || !wire::parse_uuid(device.device_id) || state_->device_id_taken(device.device_id)) {
    return false;
  }
  if (device.created_at.empty()) device.created_at = wire::rfc3339_utc(state_->now_locked());
  a->second.devices.push_back(std::move(device));
  return true;
}

bool VaultServer::set_device_status(const std::string& email, const std::string& device_id, const std::string& status) {
  std::lock_guard lock(state_->mu);
  auto a = state_->accounts.find(email);
  if (a == state_->accounts.end()) return false;
  for (auto& d : a->second.devices) {
    if (d.device_id == device_id) {
      d.status = status;
      return true;
    }
  }
  return false;
}

std::optional<AccountView> VaultServer::account(const std::string& email) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->accounts.find(email);
  if (it == state_->accounts.end()) return std::nullopt;
  const Account& a = it->second;
  return AccountView{a.account_id, a.email, a.totp_secret, a.m_kib, a.t, a.p, a.keyset, a.devices, a.containers};
}

std::vector<EntryView> VaultServer::entries(const std::string& container) const {
  std::lock_guard lock(state_->mu);
  std::vector<EntryView> out;
  auto it = state_->containers.find(container);
  if (it == state_->containers.end()) return out;
  for (const Entry& e : it->second.entries) {
    out.push_back({e.seq, e.record_id, e.kind, e.author_device, e.item_id, e.base_version, e.type_id, e.ciphertext,
                   e.prev_hash, e.entry_hash, e.sig});
  }
  return out;
}

std::optional<HeadView> VaultServer::head(const std::string& container) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->containers.find(container);
  if (it == state_->containers.end()) return std::nullopt;
  return it->second.head();
}

size_t VaultServer::delayed() const {
  std::lock_guard lock(state_->wait_mu);
  return state_->delayed;
}

std::vector<LoggedRequest> VaultServer::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->log;
}

void VaultServer::clear_requests() {
  std::lock_guard lock(state_->mu);
  state_->log.clear();
}

}  // namespace vault_server
