#include "fake_ingest.h"

#include <httplib.h>

#include <algorithm>

namespace fake_ingest {

nlohmann::ordered_json Request::json() const {
  auto j = nlohmann::ordered_json::parse(body, nullptr, false);
  return j.is_discarded() ? nlohmann::ordered_json() : j;
}

std::string nestedArrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string Request::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

FakeIngest::FakeIngest(int port) : server_(std::make_unique<httplib::Server>()) {
  setDefault("/v1/sdk-config", {200, R"({"schemaVersion":1,"ttlSeconds":300})"});
  setDefault("/v1/flags", {200, R"({"flags":[]})"});
  setDefault("/v1/flags/evaluate", {200, R"({"evaluations":[]})"});
  setDefault("*", {202, "{}"});
  server_->set_payload_max_length(64 << 20);
  // One request per connection, so stop() never waits out an idle keep-alive.
  server_->set_keep_alive_max_count(1);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    Request r;
    r.method = req.method;
    r.path = req.path;
    auto q = req.target.find('?');
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      std::string name = k;
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // httplib's own entries, not sent by the client
      if (name == "local_addr" || name == "local_port" || name == "remote_addr" || name == "remote_port") continue;
      r.headers[name] = v;
    }
    if (auto cl = r.headers.find("content-length"); cl != r.headers.end())
      r.contentLength = std::atoll(cl->second.c_str());
    r.body = req.body;
    std::function<void(const Request&)> observer;
    {
      std::lock_guard<std::mutex> lock(mu_);
      log_.push_back(r);
      observer = observer_;
    }
    cv_.notify_all();
    if (observer) observer(r);
    Reply reply = next(r.path);
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (!reply.body.empty()) res.set_content(reply.body, reply.contentType);
  };
  // The logger runs once the reply has been written to the connection.
  server_->set_logger([this](const httplib::Request& req, const httplib::Response&) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      served_.push_back(req.path);
    }
    cv_.notify_all();
  });
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  }
  if (port_ <= 0) {
    port_ = 0;
    return;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeIngest::~FakeIngest() { stop(); }

void FakeIngest::stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

void FakeIngest::script(const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  scripted_[path].push_back(std::move(reply));
}

void FakeIngest::setDefault(const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  defaults_[path] = std::move(reply);
}

void FakeIngest::onRequest(std::function<void(const Request&)> observer) {
  std::lock_guard<std::mutex> lock(mu_);
  observer_ = std::move(observer);
}

Reply FakeIngest::next(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  // A path of the base URL's own prefix still matches its /v1/... tail.
  std::string key = path;
  if (auto v1 = path.find("/v1/"); v1 != std::string::npos) key = path.substr(v1);
  auto& q = scripted_[key];
  if (!q.empty()) {
    Reply r = q.front();
    q.pop_front();
    return r;
  }
  auto it = defaults_.find(key);
  return it != defaults_.end() ? it->second : defaults_["*"];
}

static bool matches(const Request& r, const std::string& path) { return path.empty() || r.path == path; }

std::vector<Request> FakeIngest::requests(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Request> out;
  for (const auto& r : log_)
    if (matches(r, path)) out.push_back(r);
  return out;
}

size_t FakeIngest::count(const std::string& path) const { return requests(path).size(); }

size_t FakeIngest::served(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<size_t>(std::count(served_.begin(), served_.end(), path));
}

bool FakeIngest::waitForRequests(const std::string& path, size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    size_t c = 0;
    for (const auto& r : log_) c += matches(r, path) ? 1 : 0;
    return c >= n;
  });
}

void FakeIngest::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
  served_.clear();
  scripted_.clear();
}

nlohmann::ordered_json FakeIngest::toJson(const Request& r) {
  nlohmann::ordered_json j;
  j["method"] = r.method;
  j["path"] = r.path;
  j["query"] = r.query;
  j["headers"] = r.headers;
  j["contentLength"] = r.contentLength ? nlohmann::ordered_json(*r.contentLength) : nlohmann::ordered_json();
  j["body"] = r.body;
  return j;
}

}  // namespace fake_ingest
