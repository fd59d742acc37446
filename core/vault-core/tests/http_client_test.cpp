// The server client's transport, tokens and proofs, through real loopback HTTP.
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/http_client.h"
#include "support/http_test_server.h"

using namespace vault_core;
using namespace vault_core::testing;
using error::VaultError;
using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, which neither wall-clock changes nor the settable test time g_test_now
// can move, so the time-out bounds below measure real waiting.
long elapsed_ms(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The public half of the key derived from test_seed(). Proofs sent by clients from make_client()
// are verified against it below, so both sides must keep using the same seed.
std::array<uint8_t, 32> test_public() { return public_of(test_seed()); }

// Puts the shared test time back when a test ends. A failed ASSERT returns from the test early,
// and a destructor still runs then, so a pinned time cannot leak into later tests.
class ClockGuard {
 public:
  ClockGuard() : saved_(g_test_now.load()) {}
  ~ClockGuard() { g_test_now = saved_; }

 private:
  uint64_t saved_;
};

}  // namespace

// ---- transport rule ----

TEST(TransportRule, HttpsAnywhereHttpOnlyToLoopback) {
  const struct {
    const char* url;
    bool allowed;
  } rows[] = {
      {"https://vault.example.com", true},
      {"https://vault.example.com:8443/base/", true},
      {"https://10.0.0.1/", true},
      {"HTTPS://vault.example.com", true},
      {"http://127.0.0.1:8082", true},
      {"http://127.255.0.9/x", true},
      {"http://localhost:8082/", true},
      {"http://LocalHost", true},
      {"http://[::1]:8082/", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},  // the parser writes it as [::1]
      {"http://127.1/", true},              // and this as 127.0.0.1
      {"http://2130706433/", true},
      {"http://user@127.0.0.1/", true},
      {"http://10.255.255.1/", false},
      {"http://offline.invalid", false},
      {"http://vault.example.com", false},
      {"HTTP://vault.example.com", false},
      {"http://128.0.0.1/", false},
      {"http://0.0.0.0/", false},
      {"http://127.0.0.1.example.com/", false},
      {"http://localhost.example.com/", false},
      {"http://127.0.0.1@example.com/", false},
      {"http://example.com#@127.0.0.1/", false},
      {"http://[::2]/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"gopher://127.0.0.1/", false},
      {"ws://127.0.0.1/", false},
      {"", false},
      {"/v1/sync/heads", false},
      {"127.0.0.1:8082", false},
      {"localhost:8082/v1", false},
      {"https://", false},
      {"http://", false},
      {"http://127.0.0.1 /", false},
      {"http://127.0.0.1\r\n/", false},
  };
  for (const auto& r : rows) EXPECT_EQ(api::transport_allowed(r.url), r.allowed) << r.url;
  EXPECT_FALSE(api::transport_allowed(std::string_view("http://127.0.0.1\0.example.com", 30)));
}

TEST(TransportRule, NonLoopbackHttpIsOfflineWithoutAnyConnection) {
  // Were anything attempted, an unroutable address would hang until the time-out.
  for (const char* url : {"http://10.255.255.1", "http://10.255.255.1:8082/", api::kPlaceholderUrl}) {
    api::ClientOptions opts;
    // Far above the 200 ms limit checked below, so a client that tried to connect and waited for
    // its time-out would fail the test by a wide margin.
    opts.timeout_ms = 3000;
    auto client = make_client(url, opts);
    auto start = Clock::now();
    json body = {{"email", "a@example.com"}};
    auto r = client.call("POST", "/v1/account/login/start", &body, false);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), VaultError::Offline) << url;
    // login_start() has to obey the same transport rule as a bare call(). The clock started before
    // both, so the two refusals together must fit in the 200 ms.
    auto kdf = client.login_start("a@example.com");
    ASSERT_FALSE(kdf);
    EXPECT_EQ(kdf.error(), VaultError::Offline);
    EXPECT_LT(elapsed_ms(start), 200) << url;
  }
}

// ---- creation and request layout ----

TEST(HttpClient, TrailingSlashesAreRemovedAndPathsAppended) {
  TestServer server;
  auto client = make_client(server.url() + "///");
  EXPECT_EQ(client.base_url(), server.url());
  EXPECT_FALSE(client.has_tokens());
  EXPECT_EQ(client.token_expiry(), 0u);
  EXPECT_EQ(server.count(), 0u);  // nothing is connected at creation
  // A null body pointer means no body, and the last argument says whether the call is
  // authenticated. With false the call works although the client holds no tokens.
  ASSERT_TRUE(client.call("GET", "/v1/x?a=1", nullptr, false));
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/x?a=1");

  // A URL made only of slashes still produces a client. The refusal comes with the first call, as
  // Offline, and not at creation.
  auto empty = make_client("/");
  EXPECT_EQ(empty.base_url(), "");
  auto r = empty.call("GET", "/v1/x", nullptr, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Offline);
}

TEST(HttpClient, HeadersAndBodyAsSpecified) {
  TestServer server;
  auto client = make_client(server.url());
  give_tokens(client, "tok-A");

  // The keys are deliberately out of order and nested. nlohmann::json keeps object keys sorted, so
  // the text sent starts with alpha, then m, then zeta, at both levels. The expected string also
  // pins compact output, an unescaped é, and escapes for the quote and the line feed.
  json body = {{"zeta", 1}, {"alpha", {{"y", "é\"\n"}, {"b", json::array({1, true, nullptr})}}}, {"m", -3}};
  auto r = client.call("POST", "/v1/p", &body, true);
  ASSERT_TRUE(r);
  ASSERT_TRUE(client.call("GET", "/v1/g", nullptr, false));
  ASSERT_TRUE(client.call("POST", "/v1/empty", nullptr, true));

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"alpha":{"b":[1,true,null],"y":"é\"\n"},"m":-3,"zeta":1})");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("authorization"), "DPoP tok-A");
  // The client must not announce the body with an Expect header, which would make it wait for an
  // interim answer before sending.
  EXPECT_FALSE(seen[0].has("expect"));
  EXPECT_TRUE(seen[0].has("dpop"));

  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_FALSE(seen[1].has("authorization"));  // unauthenticated, although tokens are held
  EXPECT_FALSE(seen[1].has("content-type"));
  EXPECT_TRUE(seen[1].has("dpop"));

  // A POST without a body carries no content type, yet keeps its token and proof: the content type
  // follows the body, not the method.
  EXPECT_EQ(seen[2].method, "POST");
  EXPECT_EQ(seen[2].body, "");
  EXPECT_FALSE(seen[2].has("content-type"));
  EXPECT_EQ(seen[2].header("authorization"), "DPoP tok-A");
}

TEST(HttpClient, LocalPreconditionsSendNothing) {
  TestServer server;
  auto client = make_client(server.url());
  // Method names are matched exactly. Lower case, mixed case and a trailing space are refused just
  // like an unsupported verb.
  for (const char* method : {"PUT", "get", "Post", "", "GET "}) {
    auto r = client.call(method, "/v1/x", nullptr, false);
    ASSERT_FALSE(r) << method;
    EXPECT_EQ(r.error(), VaultError::Usage) << method;
  }
  // An authenticated call on a client that holds no tokens fails as Locked before anything is
  // sent, the same error a server's "unauthorized" gives.
  auto locked = client.call("GET", "/v1/sync/heads", nullptr, true);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), VaultError::Locked);

  // A body that cannot be written as JSON text (invalid UTF-8) is refused before sending.
  json bad = {{"email", std::string("a\xff")}};
  auto r = client.call("POST", "/v1/x", &bad, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Temporary);
  EXPECT_EQ(server.count(), 0u);

  // Even a due refresh is not attempted for a method that is refused.
  give_tokens(client, "a", "r", 0);
  // The tokens were stored with a lifetime of 0, so a refresh is due at once. The method check has
  // to come before the refresh, or this call would reach the server and rotate the tokens for a
  // request that can never be made.
  auto usage = client.call("DELETE", "/v1/x", nullptr, true);
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error(), VaultError::Usage);
  EXPECT_EQ(server.count(), 0u);
}

TEST(HttpClient, MovedClientKeepsWorking) {
  TestServer server;
  auto a = make_client(server.url());
  give_tokens(a, "moved-token");
  // The move has to carry over the base URL, the tokens and whatever is needed to send, as b is
  // used here without any further setup.
  api::HttpClient b = std::move(a);
  ASSERT_TRUE(b.call("GET", "/v1/x", nullptr, true));
  EXPECT_EQ(server.seen().at(0).header("authorization"), "DPoP moved-token");
}

// ---- replies ----

TEST(HttpClient, ReplyStatusAndBodyTable) {
  // For a 2xx the body must be exactly one complete JSON text; trailing text, comments, a lone
  // space or invalid UTF-8 make it Temporary. Otherwise the error word in the body decides and not
  // the status: 403 with "Denied" is only Temporary because of its capital, while 300 with
  // "denied" is PermissionDenied.
  const struct {
    int status;
    const char* body;
    std::optional<VaultError> error;
    const char* value;  // expected JSON when the call succeeds
  } rows[] = {
      {200, "", std::nullopt, "null"},
      {204, "", std::nullopt, "null"},
      {200, R"({"a":[1,2]})", std::nullopt, R"({"a":[1,2]})"},
      {299, " 7 ", std::nullopt, "7"},
      {201, R"("text")", std::nullopt, R"("text")"},
      {200, "not json", VaultError::Temporary, nullptr},
      {200, R"({"a":1} {"b":2})", VaultError::Temporary, nullptr},
      {200, " ", VaultError::Temporary, nullptr},
      {200, R"({"a":1)", VaultError::Temporary, nullptr},
      {200, "{\"a\":\"\xff\"}", VaultError::Temporary, nullptr},
      {200, R"({"a":1} // comment)", VaultError::Temporary, nullptr},
      {401, R"({"error":"unauthorized"})", VaultError::Locked, nullptr},
      {401, R"({"error":"login_failed"})", VaultError::Locked, nullptr},
      {403, R"({"error":"denied"})", VaultError::PermissionDenied, nullptr},
      {403, R"({"error":"Denied"})", VaultError::Temporary, nullptr},
      {400, R"({"error":"bad_request"})", VaultError::SchemaInvalid, nullptr},
      {409, R"({"error":"signup_failed"})", VaultError::SchemaInvalid, nullptr},
      {404, R"({"error":"not_found"})", VaultError::Temporary, nullptr},
      {409, R"({"error":"conflict"})", VaultError::Temporary, nullptr},
      {500, "Internal Server Error", VaultError::Temporary, nullptr},
      {500, R"({"error":5})", VaultError::Temporary, nullptr},
      {400, R"({"error":""})", VaultError::Temporary, nullptr},
      {400, R"({"message":"denied"})", VaultError::Temporary, nullptr},
      {400, "", VaultError::Temporary, nullptr},
      {300, R"({"error":"denied"})", VaultError::PermissionDenied, nullptr},    // a 3xx that is not followed
      {302, R"({"error":"bad_request"})", VaultError::SchemaInvalid, nullptr},  // no Location
      {304, "", VaultError::Temporary, nullptr},
  };
  TestServer server;
  // One client serves the whole table, so the rows also show that a failed reply does not spoil
  // the calls after it.
  auto client = make_client(server.url());
  for (const auto& r : rows) {
    server.reply(r.status, r.body);
    auto got = client.call("GET", "/v1/x", nullptr, false);
    if (r.error) {
      ASSERT_FALSE(got) << r.status << " " << r.body;
      EXPECT_EQ(got.error(), *r.error) << r.status << " " << r.body;
    } else {
      // The streamed got.error() is evaluated only when the assertion fails, because gtest builds
      // the message in the failure branch. A successful result is therefore never asked for its
      // error.
      ASSERT_TRUE(got) << r.status << " " << r.body << " " << got.error();
      EXPECT_EQ(*got, json::parse(r.value)) << r.status << " " << r.body;
    }
  }
}

TEST(MapStatus, ErrorWordTable) {
  // map_status() sees only the body. The word must be a string under "error" in a top-level object
  // and match exactly, including case and spaces. Other members do no harm, but text after the
  // object does, as the whole body must parse. Whatever is not recognised becomes Temporary.
  const std::pair<const char*, VaultError> rows[] = {
      {R"({"error":"denied"})", VaultError::PermissionDenied},
      {R"( {"error" : "denied", "detail": 1} )", VaultError::PermissionDenied},
      {R"({"error":"bad_request"})", VaultError::SchemaInvalid},
      {R"({"error":"unauthorized"})", VaultError::Locked},
      {R"({"error":"login_failed"})", VaultError::Locked},
      {R"({"error":"signup_failed"})", VaultError::SchemaInvalid},
      {R"({"error":"DENIED"})", VaultError::Temporary},
      {R"({"error":"denied "})", VaultError::Temporary},
      {R"({"error":["denied"]})", VaultError::Temporary},
      {R"({"error":null})", VaultError::Temporary},
      {R"(["denied"])", VaultError::Temporary},
      {R"("denied")", VaultError::Temporary},
      {"", VaultError::Temporary},
      {"denied", VaultError::Temporary},
      {R"({"error":"denied"} x)", VaultError::Temporary},
  };
  for (const auto& [body, want] : rows) EXPECT_EQ(api::map_status(body), want) << body;
}

TEST(HttpClient, TransportFailuresBeforeTheHeadAreOffline) {
  {
    auto client = make_client("http://127.0.0.1:" + std::to_string(closed_port()));
    auto r = client.call("GET", "/v1/x", nullptr, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), VaultError::Offline);
  }
  // The dividing line is a complete, valid response head. Until the client has one, it cannot tell
  // that a server answered at all, so these cases count as Offline like a refused connection.
  const char* replies[] = {
      "",                               // closed without a word
      "hello\r\n\r\n",                  // not HTTP
      "HTTP/1.1 200 OK\r\nContent-Le",  // head cut short
      "HTTP/1.1 2000 OK\r\n\r\n",       // malformed status
  };
  for (const char* reply : replies) {
    RawServer raw([reply](const std::string&) { return std::string(reply); });
    auto client = make_client(raw.url());
    auto r = client.call("GET", "/v1/x", nullptr, false);
    ASSERT_FALSE(r) << reply;
    EXPECT_EQ(r.error(), VaultError::Offline) << reply;
  }
  // An endless head is cut off rather than kept in memory.
  std::string endless = "HTTP/1.1 200 OK\r\n";
  // Each line has 53 fixed characters plus the digits of i, so the 20000 lines come to 1,148,890
  // bytes, a bit over 1 MB of header. The head does end properly afterwards, so a client without a
  // limit would accept it and read the {} body.
  for (int i = 0; i < 20000; ++i) endless += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'f') + "\r\n";
  endless += "\r\n{}";
  // Captured by reference to avoid another copy of the large text. That works because endless is
  // declared before raw and so is destroyed after it.
  RawServer raw([&endless](const std::string&) { return endless; });
  auto client = make_client(raw.url());
  auto r = client.call("GET", "/v1/x", nullptr, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Offline);
}

TEST(HttpClient, FailuresAfterTheHeadAreTemporary) {
  // Here a valid head has arrived, so a server is known to be there and the error changes to
  // Temporary. The first body is a complete JSON text of 7 bytes where 100 were announced: parsing
  // alone would accept it, so the short transfer itself has to be noticed.
  const char* replies[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":1}",                      // truncated
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\nZZ\r\n",  // broken chunking
      "HTTP/1.1 500 Oops\r\nContent-Length: 50\r\n\r\n{\"error\"",                    // truncated error body
  };
  for (const char* reply : replies) {
    RawServer raw([reply](const std::string&) { return std::string(reply); });
    auto client = make_client(raw.url());
    auto r = client.call("GET", "/v1/x", nullptr, false);
    ASSERT_FALSE(r) << reply;
    EXPECT_EQ(r.error(), VaultError::Temporary) << reply;
  }
}

TEST(HttpClient, SlowServerPastTheTimeout) {
  api::ClientOptions opts;
  // The numbers are ordered so that the cause is clear: the client gives up at 300 ms, the test
  // allows 1000 ms, and the handlers stall for 1200 ms. A call that waited for the server would
  // miss the limit.
  opts.timeout_ms = 300;
  {
    // No head in time: Offline.
    TestServer server;
    server.set_handler([](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
      res.set_content("{}", "application/json");
    });
    auto client = make_client(server.url(), opts);
    auto start = Clock::now();
    auto r = client.call("GET", "/v1/x", nullptr, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), VaultError::Offline);
    EXPECT_LT(elapsed_ms(start), 1000);
  }
  {
    // The head arrives, then the body stalls: Temporary.
    TestServer server;
    server.set_handler([](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
        // Writing the first 5 bytes pushes out the response head together with the start of the
        // body. The stall then falls after the head, which is what turns Offline into Temporary.
        sink.write("{\"a\":", 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        sink.done();
        return true;
      });
    });
    auto client = make_client(server.url(), opts);
    auto start = Clock::now();
    auto r = client.call("GET", "/v1/x", nullptr, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), VaultError::Temporary);
    EXPECT_LT(elapsed_ms(start), 1000);
  }
}

TEST(HttpClient, OversizeReplyIsRefused) {
  // One byte more than 64 MiB, that is 67108865 bytes.
  const size_t big = (size_t{64} << 20) + 1;
  TestServer server;
  server.set_handler([big](const httplib::Request&, httplib::Response& res) {
    // The body is produced piece by piece, so the test never holds 64 MiB itself. The provider is
    // called with a growing offset: 1024 chunks of 65536 bytes make up 64 MiB, and std::min then
    // cuts the last piece to the single byte that is left. Without that cut it would write past
    // the announced length.
    res.set_content_provider(big, "application/json", [big](size_t offset, size_t, httplib::DataSink& sink) {
      static const std::string chunk(1 << 16, ' ');
      size_t n = std::min(chunk.size(), big - offset);
      return sink.write(chunk.data(), n);
    });
  });
  auto client = make_client(server.url());
  auto r = client.call("GET", "/v1/x", nullptr, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Temporary);
}

TEST(HttpClient, DeeplyNestedReplyIsRefusedWithoutACrash) {
  TestServer server;
  const size_t depth = 200000;
  // The brackets balance, so this is well-formed JSON of 400000 bytes. Only its depth can be the
  // reason for the refusal.
  server.reply(200, std::string(depth, '[') + std::string(depth, ']'));
  auto client = make_client(server.url());
  auto r = client.call("GET", "/v1/x", nullptr, false);
  // Deeper than the reply limit: malformed, and no tree is built.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError::Temporary);
}

// ---- redirects ----

TEST(Redirects, SameServerIsFollowed) {
  TestServer server;
  // The three start paths redirect with different status codes to one end point, which echoes the
  // method and body it received. That lets the test see what the client really sent on the second
  // hop.
  server.set_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/start-307") return res.set_redirect("/v1/end", 307);
    if (req.path == "/start-303") return res.set_redirect("/v1/end", 303);
    if (req.path == "/start-302") return res.set_redirect("/v1/end", 302);
    res.set_content(json{{"method", req.method}, {"body", req.body}}.dump(), "application/json");
  });
  auto client = make_client(server.url());
  give_tokens(client, "tok");
  json body = {{"k", "v"}};

  // A 307 keeps the method and the body, so the POST arrives unchanged at the new path.
  auto r307 = client.call("POST", "/start-307", &body, true);
  ASSERT_TRUE(r307);
  EXPECT_EQ((*r307)["method"], "POST");
  EXPECT_EQ((*r307)["body"], R"({"k":"v"})");
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  // The token goes along because the target is the same server. The proof is made once per call
  // and not per hop: both requests carry the identical dpop header, so on the second hop it still
  // describes the path first asked for.
  EXPECT_EQ(seen[1].header("authorization"), "DPoP tok");
  EXPECT_EQ(seen[1].header("dpop"), seen[0].header("dpop"));

  // After 303 and 302 a POST continues as a GET without its body, unlike after 307.
  for (const char* path : {"/start-303", "/start-302"}) {
    auto r = client.call("POST", path, &body, true);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ((*r)["method"], "GET") << path;
    EXPECT_EQ((*r)["body"], "") << path;
  }
}

TEST(Redirects, AtMostTenHops) {
  TestServer server;
  server.set_handler([](const httplib::Request& req, httplib::Response& res) {
    // The path is a countdown: /10 redirects to /9 and so on until /0 answers. Starting at /n
    // therefore takes n redirects and n + 1 requests.
    int n = std::stoi(req.path.substr(1));
    if (n > 0) return res.set_redirect("/" + std::to_string(n - 1), 302);
    res.set_content("{\"done\":true}", "application/json");
  });
  auto client = make_client(server.url());
  auto ten = client.call("GET", "/10", nullptr, false);
  ASSERT_TRUE(ten);
  // Ten redirects make 11 requests, from /10 down to /0.
  EXPECT_EQ(server.count(), 11u);
  // Drops the recorded requests, so the next count starts from zero.
  server.clear();
  auto eleven = client.call("GET", "/11", nullptr, false);
  ASSERT_FALSE(eleven);
  // From /11 the requests run down to /1, again 11 of them. The reply of /1 would be the eleventh
  // redirect, so /0 is never asked and the call ends as Offline.
  EXPECT_EQ(eleven.error(), VaultError::Offline);
  EXPECT_EQ(server.count(), 11u);  // the eleventh redirect is not followed
}

TEST(Redirects, OtherHostsAndSchemesAreRefused) {
  TestServer other(nullptr, "127.0.0.2");  // another loopback host
  TestServer server;
  std::string target;
  // The handler holds target by reference, so assigning a new value before each call changes where
  // the server redirects.
  server.set_handler([&target](const httplib::Request&, httplib::Response& res) { res.set_redirect(target, 307); });
  api::ClientOptions opts;
  opts.timeout_ms = 3000;
  auto client = make_client(server.url(), opts);
  const std::string targets[] = {
      "http://10.255.255.1:8082/v1/x",  // never contacted: it would hang until the time-out
      "http://vault.example.com/v1/x",
      other.url() + "/v1/x",
      "http://localhost:" + std::to_string(server.port()) + "/v1/x",  // another name, even for the same machine
      "ftp://127.0.0.1/x",
      "file:///etc/passwd",
  };
  for (const auto& t : targets) {
    target = t;
    auto start = Clock::now();
    auto r = client.call("GET", "/v1/start", nullptr, false);
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(r.error(), VaultError::Offline) << t;
    EXPECT_LT(elapsed_ms(start), 1000) << t;
  }
  // The error alone could also come from a failed attempt. That the second server, which is up and
  // reachable, saw no request shows that the redirect was refused before contact.
  EXPECT_EQ(other.count(), 0u);
}

// ---- proxies ----

TEST(HttpClient, LoopbackBypassesEnvironmentProxies) {
  TestServer server;
  const char* vars[] = {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
  // The proxy address does not answer, so a client that used any of these variables would run into
  // its time-out and not reach the loopback server.
  for (const char* v : vars) setenv(v, "http://10.255.255.1:3128", 1);
  setenv("no_proxy", "", 1);
  api::ClientOptions opts;
  opts.timeout_ms = 2000;
  auto client = make_client(server.url(), opts);
  auto r = client.call("GET", "/v1/x", nullptr, false);
  // The variables belong to the whole process and must be removed before the first ASSERT, which
  // would return early on failure and leave the proxy set for the tests that follow.
  for (const char* v : vars) unsetenv(v);
  unsetenv("no_proxy");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(server.count(), 1u);
}

// ---- tokens ----

TEST(Tokens, StoreTokensTable) {
  ClockGuard guard;
  // With the time pinned at 1000, an expiry of 1600 in the table means the default lifetime of 600
  // seconds was used.
  g_test_now = 1000;
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // Only a non-negative JSON integer counts as a lifetime: 45 gives 1045, but -5, 60.0, 1e2 and
  // "60" fall back to 600. The largest 64-bit value stops at the maximum, where plain addition to
  // 1000 would wrap round to 999 and look long expired. One more no longer fits an unsigned 64-bit
  // integer, is parsed as a floating-point number and so gets the default. Both tokens must be
  // present as strings.
  const struct {
    const char* reply;
    bool ok;
    uint64_t expiry;
  } rows[] = {
      {R"({"access_token":"a","refresh_token":"r"})", true, 1600},
      {R"({"access_token":"a","refresh_token":"r","expires_in":0})", true, 1000},
      {R"({"access_token":"a","refresh_token":"r","expires_in":45})", true, 1045},
      {R"({"access_token":"a","refresh_token":"r","expires_in":-5})", true, 1600},
      {R"({"access_token":"a","refresh_token":"r","expires_in":1.5})", true, 1600},
      {R"({"access_token":"a","refresh_token":"r","expires_in":60.0})", true, 1600},
      {R"({"access_token":"a","refresh_token":"r","expires_in":1e2})", true, 1600},
      {R"({"access_token":"a","refresh_token":"r","expires_in":"60"})", true, 1600},
      {R"({"access_token":"a","refresh_token":"r","expires_in":18446744073709551615})", true, max},
      {R"({"access_token":"a","refresh_token":"r","expires_in":18446744073709551616})", true, 1600},
      {R"({"access_token":"","refresh_token":"","other":1})", true, 1600},
      {R"({"access_token":"é-ü","refresh_token":"r"})", true, 1600},
      {R"({"access_token":"a"})", false, 0},
      {R"({"refresh_token":"r"})", false, 0},
      {R"({"access_token":1,"refresh_token":"r"})", false, 0},
      {R"({"access_token":"a","refresh_token":null})", false, 0},
      {R"(["a","r"])", false, 0},
      {R"(null)", false, 0},
      // Control bytes could split a header line.
      {R"({"access_token":"a\r\nx-injected: 1","refresh_token":"r"})", false, 0},
      {R"({"access_token":"a","refresh_token":"r\n"})", false, 0},
      {R"({"access_token":"a\u0000","refresh_token":"r"})", false, 0},
      {R"({"access_token":"a\tb","refresh_token":"r"})", false, 0},
      {R"({"access_token":"a\u007f","refresh_token":"r"})", false, 0},
  };
  for (const auto& r : rows) {
    // A new client for each row starts without tokens and with expiry 0, so the refused rows prove
    // that nothing was stored.
    auto client = make_client("http://127.0.0.1:1");
    auto st = client.store_tokens(json::parse(r.reply));
    EXPECT_EQ(bool(st), r.ok) << r.reply;
    EXPECT_EQ(client.has_tokens(), r.ok) << r.reply;
    EXPECT_EQ(client.token_expiry(), r.expiry) << r.reply;
  }

  // A refused reply changes nothing of what was held.
  auto client = make_client("http://127.0.0.1:1");
  give_tokens(client, "old", "old-r", 100);
  EXPECT_FALSE(client.store_tokens(json::parse(R"({"access_token":"new\r\n","refresh_token":"r"})")));
  // Still 1000 + 100 from the old tokens. A reply has to be checked completely before any part of
  // it replaces what is held.
  EXPECT_EQ(client.token_expiry(), 1100u);
}

TEST(Tokens, RefreshShortlyBeforeExpiry) {
  ClockGuard guard;
  g_test_now = 50000;
  TestServer server;
  // The tokens from give_tokens() are numbered 1, and the counter is raised before use, so the
  // first refresh hands out access-2 and refresh-2. Each request can then be matched to the token
  // pair it used.
  int rotation = 1;
  server.set_handler([&rotation](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/v1/session/refresh") {
      ++rotation;
      res.set_content(json{{"access_token", "access-" + std::to_string(rotation)},
                           {"refresh_token", "refresh-" + std::to_string(rotation)}}
                          .dump(),
                      "application/json");
      return;
    }
    res.set_content("{}", "application/json");
  });
  auto client = make_client(server.url());
  give_tokens(client);  // no "expires_in": 600 seconds
  EXPECT_EQ(client.token_expiry(), 50600u);

  g_test_now = 50569;  // 31 seconds left
  // At 31 seconds the token is still used as it is, so only this one request is sent. The limit
  // lies between this step and the next.
  ASSERT_TRUE(client.call("GET", "/v1/sync/heads", nullptr, true));
  ASSERT_EQ(server.count(), 1u);

  g_test_now = 50570;  // 30 seconds left: refresh first
  ASSERT_TRUE(client.call("GET", "/v1/sync/heads", nullptr, true));
  auto seen = server.seen();
  // One request from the earlier call, then the refresh, then the call that triggered it.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].target, "/v1/session/refresh");
  EXPECT_EQ(seen[1].body, R"({"refresh_token":"refresh-1"})");
  EXPECT_EQ(seen[1].header("content-type"), "application/json");
  // The refresh is itself an authenticated request, made with the access token about to be
  // replaced. It therefore has to happen while that token is still valid, which is the use of the
  // 30 seconds of margin.
  EXPECT_EQ(seen[1].header("authorization"), "DPoP access-1");
  auto refresh_proof = check_proof(seen[1].header("dpop"), test_public());
  ASSERT_TRUE(refresh_proof);
  EXPECT_EQ(refresh_proof->claims_json["ath"], ath_of("access-1"));  // bound to the expiring token
  EXPECT_EQ(refresh_proof->claims_json["htm"], "POST");
  EXPECT_EQ(refresh_proof->claims_json["htu"], "/v1/session/refresh");

  EXPECT_EQ(seen[2].header("authorization"), "DPoP access-2");
  auto proof = check_proof(seen[2].header("dpop"), test_public());
  ASSERT_TRUE(proof);
  // The proof for the actual request is made after the refresh. If it were prepared earlier, its
  // ath would belong to access-1 while the header carries access-2.
  EXPECT_EQ(proof->claims_json["ath"], ath_of("access-2"));
  // The new lifetime counts from the time of the refresh, not from the old expiry.
  EXPECT_EQ(client.token_expiry(), 50570u + 600u);

  // Unauthenticated calls never refresh.
  g_test_now = 60000;
  server.clear();
  // The time is well past the expiry of 51170, so an authenticated call would have sent a refresh
  // first and the count would be 2.
  ASSERT_TRUE(client.call("GET", "/v1/x", nullptr, false));
  EXPECT_EQ(server.count(), 1u);
}

TEST(Tokens, ShortLifetimeRefreshesEveryCall) {
  ClockGuard guard;
  g_test_now = 7000;
  TestServer server;
  // The new tokens live for 30 seconds, which is exactly the margin at which a refresh is due.
  // They are good for the request that follows and due again at the next call.
  server.set_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/v1/session/refresh")
      res.set_content(R"({"access_token":"a","refresh_token":"r","expires_in":30})", "application/json");
    else res.set_content("{}", "application/json");
  });
  auto client = make_client(server.url());
  give_tokens(client, "a0", "r0", 0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.call("GET", "/v1/x", nullptr, true));
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 6u);
  // Three calls give six requests in strict pairs. One refresh per call is the limit: repeating it
  // until the token had more than 30 seconds left would never end here.
  for (size_t i = 0; i < seen.size(); i += 2) {
    EXPECT_EQ(seen[i].path, "/v1/session/refresh");
    EXPECT_EQ(seen[i + 1].path, "/v1/x");
  }
}

TEST(Tokens, FailedRefreshKeepsTheOldTokensAndSendsNothingElse) {
  ClockGuard guard;
  g_test_now = 9000;
  // What the server answers to the refresh, and the error the caller of the actual request gets. A
  // 200 without a usable token pair is Temporary; error replies are mapped by their word as for
  // any other call.
  const struct {
    int status;
    const char* body;
    VaultError error;
  } rows[] = {
      {200, R"({"access_token":"new"})", VaultError::Temporary},  // no refresh_token
      {200, "", VaultError::Temporary},
      {200, "garbage", VaultError::Temporary},
      {200, R"({"access_token":"n\r\nx: y","refresh_token":"r"})", VaultError::Temporary},
      {401, R"({"error":"unauthorized"})", VaultError::Locked},
      {403, R"({"error":"denied"})", VaultError::PermissionDenied},
      {500, "down", VaultError::Temporary},
  };
  for (const auto& r : rows) {
    TestServer server;
    server.reply(r.status, r.body);
    auto client = make_client(server.url());
    // A lifetime of 10 seconds is inside the 30-second margin, so the first authenticated call
    // starts with a refresh.
    give_tokens(client, "old-a", "old-r", 10);
    auto got = client.call("GET", "/v1/sync/heads", nullptr, true);
    ASSERT_FALSE(got) << r.body;
    EXPECT_EQ(got.error(), r.error) << r.body;
    EXPECT_EQ(server.count(), 1u) << r.body;  // the request itself was not sent
    // The old expiry, 9000 + 10, is still in place, so the failed refresh remains due and the next
    // call starts with it again.
    EXPECT_EQ(client.token_expiry(), 9010u);

    // The next call tries the refresh again with the old refresh token.
    server.clear();
    (void)client.call("GET", "/v1/sync/heads", nullptr, true);
    auto seen = server.seen();
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/v1/session/refresh");
    EXPECT_EQ(seen[0].body, R"({"refresh_token":"old-r"})");
    EXPECT_EQ(seen[0].header("authorization"), "DPoP old-a");
  }

  // Unreachable during the refresh: Offline.
  auto client = make_client("http://127.0.0.1:" + std::to_string(closed_port()));
  give_tokens(client, "a", "r", 0);
  auto got = client.call("GET", "/v1/sync/heads", nullptr, true);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), VaultError::Offline);
}

TEST(Tokens, NoSecondRefreshAfterAnErrorReply) {
  ClockGuard guard;
  g_test_now = 3000;
  TestServer server;
  server.set_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/v1/session/refresh") {
      res.set_content(R"({"access_token":"fresh","refresh_token":"fresh-r","expires_in":600})", "application/json");
    } else {
      res.status = 401;
      res.set_content(R"({"error":"unauthorized"})", "application/json");
    }
  });
  auto client = make_client(server.url());
  // With 5 seconds left a refresh is due. It succeeds, but the server then answers 401 to the
  // request made with the fresh token.
  give_tokens(client, "stale", "stale-r", 5);
  auto got = client.call("GET", "/v1/sync/heads", nullptr, true);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), VaultError::Locked);
  // The refresh and the request, and nothing more. Refreshing again on a 401 could loop for as
  // long as the server keeps refusing.
  EXPECT_EQ(server.count(), 2u);
  // The refresh succeeded before the request failed, so its tokens stay.
  EXPECT_EQ(client.token_expiry(), 3600u);
  server.clear();
  (void)client.call("GET", "/v1/sync/heads", nullptr, true);
  // The first request after clear() is the call itself, with the new token. With 600 seconds left
  // no refresh comes before it.
  EXPECT_EQ(server.seen().at(0).header("authorization"), "DPoP fresh");

  // A plain 401 without a due refresh is not answered by one either.
  server.clear();
  auto again = client.call("GET", "/v1/sync/heads", nullptr, true);
  ASSERT_FALSE(again);
  EXPECT_EQ(server.count(), 1u);
}

// ---- DPoP ----

TEST(Dpop, ProofLayoutAndSignature) {
  ClockGuard guard;
  g_test_now = 1712345678;
  TestServer server;
  auto client = make_client(server.url());
  give_tokens(client, "the-access-token");
  // The query is there to show that it reaches the server in the URL but is left out of the htu
  // claim.
  const std::string path = "/v1/sync/changes?container=0190a000-0000-7000-8000-000000000001&after=17&limit=500";
  ASSERT_TRUE(client.call("GET", path, nullptr, true));
  json body = {{"email", "a@example.com"}};
  ASSERT_TRUE(client.call("POST", "/v1/account/login/start", &body, false));

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  const auto pk = test_public();
  auto auth = check_proof(seen[0].header("dpop"), pk);
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->header, expected_proof_header(pk));
  // An Ed25519 signature has 64 bytes, that is 512 bits. At 6 bits per base64url character and
  // without padding this takes 86 characters.
  EXPECT_EQ(auth->sig_part_chars, 86u);
  const json& c = auth->claims_json;
  ASSERT_TRUE(c.is_object());
  // The jti is random, so it is read from the proof and put into the expected text. The other
  // claims are known in advance.
  std::string jti = c["jti"];
  // Compares the raw text and not parsed JSON, which also fixes the key order, the absence of
  // spaces and iat being a plain number taken from the test clock.
  EXPECT_EQ(auth->claims, R"({"ath":")" + ath_of("the-access-token") +
                              R"(","htm":"GET","htu":"/v1/sync/changes","iat":1712345678,"jti":")" + jti + R"("})");
  // 32 bytes are 256 bits and need 43 base64url characters without padding. This holds for the
  // token hash here and for the public key in the next line.
  EXPECT_EQ(ath_of("the-access-token").size(), 43u);
  EXPECT_EQ(b64url(pk.data(), pk.size()).size(), 43u);
  // 32 lower-case hex digits, so 16 bytes.
  ASSERT_EQ(jti.size(), 32u);
  for (char ch : jti) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << jti;

  auto plain = check_proof(seen[1].header("dpop"), pk);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->claims_json.contains("ath"));  // tokens are held, but this call is unauthenticated
  EXPECT_EQ(plain->claims_json["htm"], "POST");
  EXPECT_EQ(plain->claims_json["htu"], "/v1/account/login/start");
  EXPECT_EQ(plain->claims, R"({"htm":"POST","htu":"/v1/account/login/start","iat":1712345678,"jti":")" +
                               plain->claims_json["jti"].get<std::string>() + R"("})");
}

TEST(Dpop, ProofsDifferInJtiAndSignature) {
  auto seed = test_seed();
  keys::Ed25519Secret key(seed.data());
  const auto pk = test_public();
  keys::PublicKey pub;
  // keys::PublicKey is a type of its own, so the bytes are copied over from the array that the
  // checking helper takes.
  std::copy(pk.begin(), pk.end(), pub.begin());
  std::set<std::string> jtis, sigs;
  const int n = 200;
  for (int i = 0; i < n; ++i) {
    // Called directly with a fixed time of 42 and no access token, so the jti is the only part
    // that can differ between rounds. Ed25519 gives the same signature for the same input, so
    // different signatures follow from different jti values.
    auto proof = api::dpop(key, pub, "GET", "/v1/sync/heads", nullptr, 42);
    ASSERT_TRUE(proof);
    auto checked = check_proof(*proof, pk);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->claims_json["iat"], 42);
    jtis.insert(checked->claims_json["jti"].get<std::string>());
    // The proof has three parts joined by dots; the text after the last dot is the signature.
    sigs.insert(proof->substr(proof->rfind('.') + 1));
  }
  EXPECT_EQ(jtis.size(), static_cast<size_t>(n));
  EXPECT_EQ(sigs.size(), static_cast<size_t>(n));
}

TEST(Dpop, PathTextIsEscapedAndCutAtTheFirstQuery) {
  auto seed = test_seed();
  keys::Ed25519Secret key(seed.data());
  const auto pk = test_public();
  keys::PublicKey pub;
  std::copy(pk.begin(), pk.end(), pub.begin());
  // The path is cut at the first question mark, so a second one does not matter. Quotes and
  // backslashes have to be escaped when the claims are written, and come back unchanged once
  // check_proof() has parsed them.
  const std::pair<const char*, const char*> rows[] = {
      {"/v1/a?b?c", "/v1/a"},
      {"/v1/a\"b\\c?x", "/v1/a\"b\\c"},
      {"?only", ""},
      {"/", "/"},
  };
  for (const auto& [path, htu] : rows) {
    auto proof = api::dpop(key, pub, "POST", path, nullptr, 0);
    ASSERT_TRUE(proof) << path;
    auto checked = check_proof(*proof, pk);
    ASSERT_TRUE(checked) << path;
    EXPECT_EQ(checked->claims_json["htu"], htu) << path;
  }
  // The byte 0xff is not valid UTF-8 and cannot be written as JSON. The result is an error and no
  // proof, in line with the request body that cannot be written.
  auto bad = api::dpop(key, pub, "GET", "/v1/\xff", nullptr, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), VaultError::Temporary);
}

TEST(Dpop, EveryRequestOfAClientCarriesAFreshVerifiableProof) {
  TestServer server;
  auto client = make_client(server.url());
  give_tokens(client, "t");
  // Odd rounds are GET and even ones POST, and every third is authenticated, from 0 to 18, which
  // makes 7 of 20. The mix covers both methods with and without a token.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(client.call(i % 2 ? "GET" : "POST", "/v1/x", nullptr, i % 3 == 0));
  std::set<std::string> jtis;
  for (const auto& s : server.seen()) {
    auto p = check_proof(s.header("dpop"), test_public());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->claims_json["htm"], s.method);
    // The ath claim and the Authorization header must appear together or not at all, since the
    // claim binds the proof to the token sent beside it.
    EXPECT_EQ(p->claims_json.contains("ath"), s.has("authorization"));
    jtis.insert(p->claims_json["jti"].get<std::string>());
  }
  EXPECT_EQ(jtis.size(), 20u);
}

// ---- parse_id ----

TEST(ParseId, OnlyUuidTexts) {
  // Upper-case hex is accepted, but the id is printed in lower case, so ids should be compared as
  // parsed values and not as the received text.
  const json ok = "0190A000-0000-7000-8000-00000000000F";
  auto id = api::parse_id(&ok);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->to_string(), "0190a000-0000-7000-8000-00000000000f");
  // The last entry holds a valid id inside an array, which is still refused: the value itself must
  // be a string. These ids come from server replies, so a bad one is Temporary like any malformed
  // reply.
  const json bad[] = {json(5), json(nullptr), json("not-a-uuid"), json(""),
                      json::array({"0190a000-0000-7000-8000-00000000000f"})};
  for (const auto& v : bad) {
    auto r = api::parse_id(&v);
    ASSERT_FALSE(r) << v.dump();
    EXPECT_EQ(r.error(), VaultError::Temporary);
  }
  // A null pointer stands for a member that is absent and gives the same error as a wrong value,
  // so a caller can pass the result of a lookup straight on.
  auto absent = api::parse_id(nullptr);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), VaultError::Temporary);
}

// ---- TLS ----

namespace {

// True only when the command exits with 0. The output is discarded, so a failure shows up only
// through the returned value.
bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A throw-away CA, a server certificate for 127.0.0.1 and localhost, and one for another name.
struct TestPki {
  TempDir dir;
  bool ok = false;
  // Paths inside dir, not contents. They must agree with the names that issue() derives from its
  // first argument: "good" writes good.key and good.pem.
  std::string ca, good_cert, good_key, wrong_cert, wrong_key;

  TestPki() {
    auto f = [this](const char* n) { return dir.file(n); };
    ca = f("ca.pem");
    good_cert = f("good.pem");
    good_key = f("good.key");
    wrong_cert = f("wrong.pem");
    wrong_key = f("wrong.key");
    // The order matters, as issue() signs with the CA key and certificate made first. The chain
    // stops at the first command that fails and leaves ok false, which the test checks before it
    // starts a server.
    ok = run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=qv-test-ca"
             " -keyout " +
             f("ca.key") + " -out " + ca) &&
         issue("good", "subjectAltName=IP:127.0.0.1,DNS:localhost") &&
         issue("wrong", "subjectAltName=DNS:wrong.example");
  }
  bool issue(const std::string& name, const std::string& san) {
    // The subject alternative names go into a separate file that is given to the signing step. The
    // stream is a temporary that closes at the end of its statement, so the text is on disk before
    // openssl reads it.
    std::string ext = dir.file((name + ".ext").c_str());
    { std::ofstream(ext) << san << "\n"; }
    // Two steps: create a key and a signing request, then let the CA sign the request into
    // name.pem. The key is not encrypted, so the server can load it without a passphrase.
    return run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=" + name + " -keyout " +
               dir.file((name + ".key").c_str()) + " -out " + dir.file((name + ".csr").c_str())) &&
           run("openssl x509 -req -in " + dir.file((name + ".csr").c_str()) + " -CA " + ca + " -CAkey " +
               dir.file("ca.key") + " -CAcreateserial -days 2 -extfile " + ext + " -out " +
               dir.file((name + ".pem").c_str()));
  }
};

}  // namespace

TEST(Tls, TestCaWorksAndEveryOtherCaseIsOffline) {
  TestPki pki;
  ASSERT_TRUE(pki.ok) << "openssl could not make the test certificates";
  TestServer good(std::make_unique<httplib::SSLServer>(pki.good_cert.c_str(), pki.good_key.c_str()));
  TestServer wrong(std::make_unique<httplib::SSLServer>(pki.wrong_cert.c_str(), pki.wrong_key.c_str()));
  good.reply(200, R"({"tls":true})");

  api::ClientOptions with_ca;
  with_ca.extra_ca_file = pki.ca;
  // The certificate lists both the address and localhost, so either form of the URL has to pass
  // the name check.
  for (const std::string& url : {good.url("https"), "https://localhost:" + std::to_string(good.port())}) {
    auto client = make_client(url, with_ca);
    give_tokens(client, "tls-token");
    auto r = client.call("GET", "/v1/sync/heads", nullptr, true);
    ASSERT_TRUE(r) << url << " " << r.error();
    EXPECT_EQ((*r)["tls"], true);
    // The connection is reused for the next request.
    ASSERT_TRUE(client.call("GET", "/v1/sync/heads", nullptr, true));
  }
  EXPECT_EQ(good.seen().at(0).header("authorization"), "DPoP tls-token");

  // Taken after the successful calls, so the comparison at the end shows that none of the failing
  // clients got a request through.
  const size_t before = good.count();
  // Without the extra CA file the issuer of the certificate is unknown, so the handshake fails
  // before any token or proof could be sent.
  auto no_ca = make_client(good.url("https"));
  auto r1 = no_ca.call("GET", "/v1/x", nullptr, false);
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error(), VaultError::Offline);

  // The CA is accepted here and the chain is valid, but the certificate is only for wrong.example
  // while the client connects to 127.0.0.1. The name check alone has to stop it.
  auto wrong_name = make_client(wrong.url("https"), with_ca);
  auto r2 = wrong_name.call("GET", "/v1/x", nullptr, false);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), VaultError::Offline);

  // Plain http to a TLS port, and TLS to a plain port, are failures to connect too.
  auto mismatch = make_client(good.url("http"));
  auto r3 = mismatch.call("GET", "/v1/x", nullptr, false);
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error(), VaultError::Offline);
  TestServer plain;
  auto tls_to_plain = make_client(plain.url("https"), with_ca);
  auto r4 = tls_to_plain.call("GET", "/v1/x", nullptr, false);
  ASSERT_FALSE(r4);
  EXPECT_EQ(r4.error(), VaultError::Offline);

  EXPECT_EQ(good.count(), before);
  EXPECT_EQ(wrong.count(), 0u);
}

TEST(Tls, UnreadableExtraCaFailsCreation) {
  api::ClientOptions opts;
  opts.extra_ca_file = "/nonexistent/ca.pem";
  auto seed = test_seed();
  // Calls create() directly to look at its error. The URL is acceptable, so the missing CA file is
  // the only reason to fail, and it is reported at creation and not as Offline on the first call.
  auto client = api::HttpClient::create("https://127.0.0.1:1", keys::Ed25519Secret(seed.data()), opts);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), VaultError::Temporary);
}
