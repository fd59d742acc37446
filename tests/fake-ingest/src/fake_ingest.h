// A fake ingest service on 127.0.0.1: scripted replies per path and a
// thread-safe log of every request it saw (decoded body included).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace fake_ingest {

struct Reply {
  Reply(int status = 200, std::string body = "{}", std::vector<std::pair<std::string, std::string>> headers = {},
        std::chrono::milliseconds delay = std::chrono::milliseconds(0), std::string contentType = "application/json")
      : status(status),
        body(std::move(body)),
        headers(std::move(headers)),
        delay(delay),
        contentType(std::move(contentType)) {}
  int status;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay;
  std::string contentType;
};

struct Request {
  std::string method, path, query;             // query: the raw text after "?"
  std::map<std::string, std::string> headers;  // lower-case names
  std::optional<long long> contentLength;      // as sent, before decoding
  std::string body;                            // decoded
  nlohmann::ordered_json json() const;         // body parsed, or null
  std::string header(const std::string& name) const;
};

// `depth` nested JSON arrays ("[[…]]", 2 bytes a level): a reply no reader may build.
std::string nestedArrays(size_t depth);

class FakeIngest {
 public:
  explicit FakeIngest(int port = 0);  // 0: an ephemeral port
  ~FakeIngest();
  FakeIngest(const FakeIngest&) = delete;
  FakeIngest& operator=(const FakeIngest&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Replies for a path: scripted ones first, in order, then the default.
  void script(const std::string& path, Reply reply);
  void setDefault(const std::string& path, Reply reply);
  void onRequest(std::function<void(const Request&)> observer);  // called on the server's threads

  std::vector<Request> requests(const std::string& path = "") const;
  size_t count(const std::string& path = "") const;
  // Requests on path whose reply has been written out in full.
  size_t served(const std::string& path) const;
  bool waitForRequests(const std::string& path, size_t n,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
  void clear();
  void stop();

  static nlohmann::ordered_json toJson(const Request& r);

 private:
  Reply next(const std::string& path);
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::string, std::deque<Reply>> scripted_;
  std::map<std::string, Reply> defaults_;
  std::vector<Request> log_;
  std::vector<std::string> served_;
  std::function<void(const Request&)> observer_;
};

}  // namespace fake_ingest
