// Shared pieces of the operation tests: one call through the real exports
// decoded into its reply, throw-away folders, and a local vault made once per
// test program with the real Argon2id cost and copied for every test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "keys/secure.h"
#include "session/vault.h"
#include "support/host.h"
#include "support/temp_dir.h"

namespace cobalt_bridge::wire {
inline std::ostream& operator<<(std::ostream& os, ReplyAction a) {
  switch (a) {
    case ReplyAction::Success: return os << "Success";
    case ReplyAction::Error: return os << "Error";
    case ReplyAction::Fault: return os << "Fault";
  }
  return os << static_cast<int>(a);
}

// Readable failure messages for the records.
inline void PrintTo(const ItemRow& r, std::ostream* os) {
  *os << "{" << r.id << ", " << r.kind << ", \"" << r.title << "\"}";
}
inline void PrintTo(const DeviceRow& r, std::ostream* os) {
  *os << "{" << r.id << ", " << r.status << ", \"" << r.created_at << "\", " << r.is_current << "}";
}
inline void PrintTo(const HistoryRow& r, std::ostream* os) { *os << "{" << r.version << ", \"" << r.title << "\"}"; }
inline void PrintTo(const SyncCounts& c, std::ostream* os) {
  *os << "{pushed " << c.pushed << ", pulled " << c.pulled << ", conflicts " << c.conflicts << ", offline " << c.offline
      << "}";
}
inline void PrintTo(const ImportTreeRow& r, std::ostream* os) {
  *os << "{\"" << r.label << "\", " << r.size << ", \"" << r.env_name << "\", " << r.from_env << "}";
}
inline void PrintTo(const ImportWritten& r, std::ostream* os) {
  *os << "{\"" << r.label << "\", " << r.size << ", \"" << r.env_name << "\", " << r.status << "}";
}
inline void PrintTo(const ImportNameClash& c, std::ostream* os) {
  *os << "{" << c.env_name << ":";
  for (const auto& l : c.labels) *os << " \"" << l << "\"";
  *os << "}";
}
}  // namespace cobalt_bridge::wire

namespace cobalt_test {

namespace fs = std::filesystem;

inline constexpr char kPassword[] = "correct horse battery staple";

// A decoded reply; `text` is the Error or Fault text.
template <typename Op>
using Outcome = wire::DecodedReply<typename Op::Result>;

// Takes the reply of a call made earlier and decodes it as Op's reply.
template <typename Op>
Outcome<Op> reply_of(int64_t port) {
  Outcome<Op> out;
  std::optional<Reply> r = Host::attached().take(port);
  if (!r) {
    ADD_FAILURE() << Op::name << ": no reply on port " << port;
    out.text = "<no reply>";
    return out;
  }
  std::string problem;
  if (!Host::decode<Op>(*r, out, problem)) {
    ADD_FAILURE() << Op::name << ": malformed reply: " << problem;
    out.action = wire::ReplyAction::Fault;
    out.text = "<malformed reply>";
  }
  return out;
}

// One call, waited for.
template <typename Op>
Outcome<Op> run(const typename Op::Args& args = {}) {
  return reply_of<Op>(Host::attached().call<Op>(args));
}

// The value of a call that must succeed.
template <typename Op>
typename Op::Result ok(const typename Op::Args& args = {}) {
  Outcome<Op> out = run<Op>(args);
  EXPECT_EQ(out.action, wire::ReplyAction::Success) << Op::name << ": " << out.text;
  return std::move(out.value);
}

// The error text of a call that must fail with an Error reply.
template <typename Op>
std::string error(const typename Op::Args& args = {}) {
  Outcome<Op> out = run<Op>(args);
  EXPECT_EQ(out.action, wire::ReplyAction::Error) << Op::name;
  return out.text;
}

// A folder under the temporary directory (or `base`), removed with the object.
class TempDir {
 public:
  explicit TempDir(const std::string& base = "") {
    path_ = qv_test::make_temp_dir("cobalt-ops", base.empty() ? fs::temp_directory_path() : fs::path(base));
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A local vault created once per process with the real cost (65536 KiB, 3
// passes, 4 lanes), locked, and its printable kit.
struct TemplateVault {
  std::string folder;
  std::string kit;
};

inline const TemplateVault& template_vault() {
  static TemplateVault* made = [] {
    static TempDir root;
    auto* t = new TemplateVault;
    t->folder = root / "template";
    vault_core::session::Config config;
    config.data_dir = t->folder;
    auto created = vault_core::session::Vault::create_local(config, vault_core::keys::SecretText(kPassword));
    if (!created) {
      ADD_FAILURE() << "cannot create the template vault";
      return t;
    }
    t->kit = std::string(created->kit.printable().view());
    vault_core::session::Vault::lock(std::move(created->vault));
    return t;
  }();
  return *made;
}

// A copy of the template vault's folder at `to`.
inline std::string copy_template(const std::string& to) {
  fs::copy(template_vault().folder, to, fs::copy_options::recursive);
  return to;
}

// The "secret_key: " line of a printable kit.
inline std::string kit_secret_key(const std::string& kit) {
  const std::string tag = "secret_key: ";
  size_t at = kit.find(tag);
  if (at == std::string::npos) return "";
  size_t end = kit.find('\n', at);
  return kit.substr(at + tag.size(), end - at - tag.size());
}

// Runs `done` every few milliseconds until it is true or `limit` has passed.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace cobalt_test
