// The bridge's exports driven as the UI drives them, for fuzz_bridge_exports:
// the bridge's sources are linked into the program, replies come back through
// the post function into a table by port, and one local vault is created (one
// Argon2id run) and left open for the whole process, in a folder of its own
// that is removed at exit.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "cobalt_bridge.h"
#include "support/bytes.h"
#include "support/folder.h"
#include "wire/table.h"
#include "wire/wire.h"

namespace qv_fuzz::exports {

namespace wire = cobalt_bridge::wire;

struct Replies {
  std::mutex mu;
  std::condition_variable arrived;
  std::map<int64_t, std::vector<uint8_t>> by_port;
  std::map<int64_t, int> posts;
};
inline Replies& replies() {
  static auto* r = new Replies;
  return *r;
}

// Copies the reply and finalises it at once, as a host that has read it.
inline bool post(int64_t port, cobalt_message* m) {
  std::vector<uint8_t> bytes(m->data, m->data + m->length);
  m->finalizer(nullptr, m->peer);
  Replies& r = replies();
  {
    std::lock_guard<std::mutex> lock(r.mu);
    if (++r.posts[port] > 1) fault("a call was answered twice");
    r.by_port[port] = std::move(bytes);
  }
  r.arrived.notify_all();
  return true;
}

inline std::optional<std::vector<uint8_t>> wait(int64_t port) {
  Replies& r = replies();
  std::unique_lock<std::mutex> lock(r.mu);
  if (!r.arrived.wait_for(lock, std::chrono::seconds(60), [&] { return r.by_port.count(port) > 0; }))
    return std::nullopt;
  auto bytes = std::move(r.by_port[port]);
  r.by_port.erase(port);
  return bytes;
}

inline int64_t g_next_port = 1;
inline std::string g_root;

// Copies the bytes into a core buffer of their size and dispatches them.
inline int64_t dispatch(int32_t id, std::span<const uint8_t> bytes, int32_t data_len) {
  const auto len = static_cast<int32_t>(bytes.size());
  uint8_t* buffer = core_buffer_new(len);
  if (len > 0) std::memcpy(buffer, bytes.data(), bytes.size());
  const int64_t port = g_next_port++;
  core_dispatcher_primary(id, port, buffer, len, data_len);
  return port;
}

template <typename Op>
std::vector<uint8_t> encoded(const typename Op::Args& args) {
  wire::WireWriter w;
  wire::encode(w, args);
  return {w.data(), w.data() + w.size()};
}

inline void open_fixture() {
  // No session bus: the keystore's first connection fails at once, and that
  // answer is kept for the process.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qv-fuzz-bus", 1);
  g_root = private_folder("bridge");
  // A folder the import operations can read ("d" in an argument).
  std::filesystem::create_directories(g_root + "/f-d/app");
  std::ofstream(g_root + "/f-d/.env") << "A=1\nB=two\n";
  std::ofstream(g_root + "/f-d/app/config.json") << "{\"k\":\"v\"}\n";

  core_store_post_message(&post);
  const auto args = encoded<wire::VaultCreateLocalOp>({g_root + "/vault", "fuzz password"});
  auto reply = wait(dispatch(wire::VaultCreateLocalOp::id, args, static_cast<int32_t>(args.size())));
  if (!reply || reply->empty() || (*reply)[0] != COBALT_REPLY_SUCCESS) fault("the fixture vault was not created");
}

// Operations that derive a key (each would cost an Argon2id run), or that
// would close or delete the fixture vault.
template <typename Op>
constexpr bool kLeftOut =
    std::is_same_v<Op, wire::VaultCreateAccountOp> || std::is_same_v<Op, wire::VaultCreateLocalOp> ||
    std::is_same_v<Op, wire::VaultJoinOp> || std::is_same_v<Op, wire::VaultUnlockOp> ||
    std::is_same_v<Op, wire::VaultUnlockRememberedOp> || std::is_same_v<Op, wire::VaultUnlockWithCodeOp> ||
    std::is_same_v<Op, wire::VaultLockOp> || std::is_same_v<Op, wire::VaultDeleteAccountOp>;

// A path argument, kept inside this run's folder: "f-" and the name with
// anything but letters, digits, '-' and '_' turned into '_'.
inline std::string inside(const std::string& path) {
  std::string name = "f-";
  for (char c : path.substr(0, 100))
    name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  return g_root + "/" + name;
}

// Rewrites the path arguments; true when the operation has any.
template <typename Op>
bool confine(typename Op::Args& a) {
  if constexpr (std::is_same_v<Op, wire::VaultExportToOp>) {
    a.path = inside(a.path);
  } else if constexpr (std::is_same_v<Op, wire::VaultImportDirOp> ||
                       std::is_same_v<Op, wire::VaultPreviewImportDirOp>) {
    a.dir = inside(a.dir);
    if (!a.manifest.empty()) a.manifest = inside(a.manifest);
  } else if constexpr (std::is_same_v<Op, wire::VaultKeystoreStatusOp> ||
                       std::is_same_v<Op, wire::VaultRememberDeviceOp>) {
    a.vault_dir = inside(a.vault_dir);
  } else {
    return false;
  }
  return true;
}

template <typename Op>
void call(std::span<const uint8_t> buffer, int32_t data_len, bool accepted) {
  if constexpr (kLeftOut<Op>) {
    return;
  } else {
    std::vector<uint8_t> bytes(buffer.begin(), buffer.end());
    if (accepted) {
      wire::WireReader r(buffer.data(), static_cast<int32_t>(buffer.size()), data_len);
      typename Op::Args args{};
      wire::decode(r, args);
      if (r.finish() && confine<Op>(args)) {
        bytes = encoded<Op>(args);
        data_len = static_cast<int32_t>(bytes.size());
      }
    }
    auto reply = wait(dispatch(Op::id, bytes, data_len));
    if (!reply) fault("a call was never answered");
    wire::DecodedReply<typename Op::Result> decoded;
    std::string problem;
    if (!wire::decode_reply(std::span<const uint8_t>(*reply), decoded, problem)) fault("a malformed reply");
    const bool is_fault = decoded.action == wire::ReplyAction::Fault;
    if (accepted && is_fault) fault("accepted arguments answered with a Fault");
    if (!accepted && !is_fault) fault("refused arguments not answered with a Fault");
    if (!Op::can_fail && decoded.action == wire::ReplyAction::Error) fault("an infallible operation answered Error");
  }
}

}  // namespace qv_fuzz::exports
