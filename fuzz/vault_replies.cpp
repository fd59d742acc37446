// The core's readers of the vault server's replies: every request of
// api::HttpClient, answered by a loopback server with the status and body
// given (a refresh first where the selector asks for one). Each ends in a
// value or an error, never an escaping exception; a reply the depth-limited
// parser accepts writes (the core's JSON writer) and parses back to itself.
// Input: a selector (which request; 0x80: the token is due for a refresh), a
// status selector, then the body.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/body_writer.h"
#include "api/http_client.h"
#include "api/messages.h"
#include "support/bytes.h"
#include "support/fixed.h"

using namespace vault_core;
using nlohmann::json;

namespace {

struct Answer {
  std::mutex mu;
  int status = 200;
  std::string body;
};
Answer g_answer;
std::unique_ptr<api::HttpClient> g_client;

void serve(const httplib::Request&, httplib::Response& res) {
  std::lock_guard<std::mutex> lock(g_answer.mu);
  res.status = g_answer.status;
  res.set_content(g_answer.body, "application/json");
}

void tokens(uint64_t lifetime) {
  json reply{{"access_token", "access"}, {"refresh_token", "refresh"}, {"expires_in", lifetime}};
  if (!g_client->store_tokens(reply)) qv_fuzz::fault("the fixed tokens were refused");
}

void same_after_writing(const std::string& body) {
  json v = api::messages::parse_reply_text(body);
  if (v.is_discarded()) return;
  keys::SecretBytes out;
  if (!api::messages::write_json(v, out)) return;  // a reply member the writer never sends
  json back = api::messages::parse_reply_text(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
  if (back != v) qv_fuzz::fault("a reply does not write and parse back to itself");
}

void request(uint8_t what) {
  api::HttpClient& c = *g_client;
  const auto id = qv_fuzz::uuid(1);
  std::array<uint8_t, 32> ak{};
  switch (what % 12) {
    case 0: (void)c.login_start("a@example.org"); break;
    case 1: (void)c.login_with_code("a@example.org", id, ak, "123456"); break;
    case 2: (void)c.enrol_active("a@example.org", ak, id, "123456", keys::PublicKey{}); break;
    case 3: {
      api::Signup s;
      s.email = "a@example.org";
      s.account_id = id;
      s.device_id = id;
      (void)c.signup(s);
      break;
    }
    case 4: (void)c.list_devices(); break;
    case 5: (void)c.active_signers(); break;
    case 6: (void)c.revoke_device(id); break;
    case 7: {
      std::vector<uint8_t> wrap{1, 2, 3};
      (void)c.approve_with_wrap(id, std::span<const uint8_t>(wrap));
      break;
    }
    case 8: (void)c.delete_account(); break;
    case 9: (void)c.heads(); break;
    case 10: (void)c.changes(qv_fuzz::uuid(2), 7); break;
    default: {
      std::vector<sync::PushOp> ops(1);
      ops[0].op_id = qv_fuzz::uuid(3);
      ops[0].kind = sync::kItemVersionKind;
      ops[0].item_id = qv_fuzz::uuid(4);
      ops[0].ciphertext = {1, 2, 3};
      sync::PushRequest push{qv_fuzz::uuid(2), qv_fuzz::uuid(5), &ops};
      (void)c.push(push);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static httplib::Server server;
  server.set_tcp_nodelay(true);
  server.Get(".*", serve);
  server.Post(".*", serve);
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) qv_fuzz::fault("no loopback port");
  std::thread([] { server.listen_after_bind(); }).detach();
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto client = api::HttpClient::create("http://127.0.0.1:" + std::to_string(port),
                                        qv_fuzz::key32<keys::Ed25519Secret>(12), {"", 10000, nullptr});
  if (!client) qv_fuzz::fault("no client");
  g_client = std::make_unique<api::HttpClient>(std::move(*client));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  qv_fuzz::Reader in({data, size});
  static constexpr int kStatus[] = {200, 201, 204, 299, 400, 401, 403, 404, 409, 413, 429, 500};
  const uint8_t what = in.u8();
  const uint8_t status = in.u8();
  std::string body = in.rest();
  same_after_writing(body);
  {
    std::lock_guard<std::mutex> lock(g_answer.mu);
    g_answer.status = kStatus[status % std::size(kStatus)];
    g_answer.body = std::move(body);
  }
  try {
    tokens((what & 0x80) ? 0 : 3600);
    request(what);
  } catch (...) {
    qv_fuzz::fault("a reply reader let an exception escape");
  }
  return 0;
}
