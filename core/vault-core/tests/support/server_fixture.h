// Helpers of the server-mode vault tests: one loopback test server per suite,
// accounts signed up and devices joined through it at the real Argon2id cost,
// a clock the tests can pin on both sides, a fake boot id file, and small item
// and store helpers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/totp.h"
#include "keys/keys.h"
#include "model/item_type.h"
#include "model/uuid.h"
#include "session/vault.h"
#include "store/store.h"
#include "vault_fixture.h"
#include "vault_server.h"

namespace vault_core::testing {

using session::Config;
using session::Vault;

inline constexpr char kPassword[] = "pale mango, seven rivers & one kite";

inline uint64_t real_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return static_cast<uint64_t>(s.count());
}

// The clock of every vault under test: the real time unless a test pins it.
inline std::atomic<uint64_t> g_pinned_now{0};
inline uint64_t test_clock() {
  uint64_t pinned = g_pinned_now.load();
  return pinned != 0 ? pinned : real_now();
}

// What a test keeps of an account it signed up.
struct AccountInfo {
  std::string email;
  std::string kit;  // the printable Emergency Kit
  model::Uuid account_id;
  model::Uuid first_device;
};

inline std::string fresh_email() {
  static std::atomic<int> n{0};
  return "user" + std::to_string(::getpid()) + "-" + std::to_string(n++) + "@example.test";
}

class ServerFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<vault_server::VaultServer>();
    ASSERT_TRUE(server_->start());
    running_ = true;
    boot_dir_ = std::make_unique<TempDir>();
    set_boot_id("6f1c2b9e-4d7a-4c1e-9a53-0b8e2f7d1c44\n");
  }
  static void TearDownTestSuite() {
    server_.reset();
    boot_dir_.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(server_);
    if (!running_) start_server();
    reset_server_knobs();
  }
  void TearDown() override {
    if (!running_) start_server();
    reset_server_knobs();
    g_pinned_now = 0;
  }

  // Stopping keeps the server's state and its port; starting again serves it.
  static void stop_server() {
    server_->stop();
    running_ = false;
  }
  static void start_server() {
    ASSERT_TRUE(server_->start());
    running_ = true;
  }

  static void reset_server_knobs() {
    server_->clear_route_faults();
    server_->set_now(std::nullopt);
    server_->set_page_size(500);
    server_->set_expires_in(600);
    server_->clear_requests();
    set_boot_id("6f1c2b9e-4d7a-4c1e-9a53-0b8e2f7d1c44\n");
  }

  static std::string boot_id_path() { return boot_dir_->file("boot_id"); }
  static void set_boot_id(std::string_view text) { write_bytes(boot_id_path(), bytes_of(text)); }

  // Pins the vaults' clock and the server's to the same second.
  static void pin_clock(uint64_t t) {
    g_pinned_now = t;
    server_->set_now(t);
  }

  static Config config(const std::filesystem::path& dir) {
    Config c;  // the real cost: 65536 KiB, 3 passes, 4 lanes
    c.server = server_->base_url();
    c.data_dir = dir.string();
    c.client_options.clock = test_clock;
    c.client_options.timeout_ms = 5000;
    c.boot_id_path = boot_id_path();
    return c;
  }

  // The account's current code, from its secret as the server keeps it.
  static std::string code_for(const std::string& email, int64_t offset_secs = 0) {
    auto a = server_->account(email);
    if (!a) {
      ADD_FAILURE() << "no account " << email;
      return "000000";
    }
    auto code =
        api::totp_code(a->totp_secret, static_cast<uint64_t>(static_cast<int64_t>(server_->now()) + offset_secs));
    if (!code) {
      ADD_FAILURE() << "totp_code failed";
      return "000000";
    }
    return *code;
  }

  // Signs up a new account whose first device lives in `dir`.
  static std::optional<Vault> sign_up(const std::filesystem::path& dir, AccountInfo& info,
                                      std::string email = fresh_email()) {
    auto created = Vault::create_account(config(dir), email, keys::SecretText(kPassword));
    if (!created) {
      ADD_FAILURE() << "create_account failed: " << created.error();
      return std::nullopt;
    }
    info.email = email;
    info.kit = std::string(created->kit.printable().view());
    info.account_id = created->kit.account_id;
    info.first_device = created->vault.keys().device_id;
    return std::move(created->vault);
  }

  static error::Result<Vault> try_join(const std::filesystem::path& dir, const AccountInfo& info) {
    return Vault::join_with_kit(config(dir), info.email, keys::SecretText(kPassword), info.kit, code_for(info.email));
  }

  static std::optional<Vault> join(const std::filesystem::path& dir, const AccountInfo& info) {
    auto r = try_join(dir, info);
    if (!r) {
      ADD_FAILURE() << "join failed: " << r.error();
      return std::nullopt;
    }
    return std::move(r).value();
  }

  static std::optional<Vault> unlock(const std::filesystem::path& dir) {
    auto r = Vault::unlock(config(dir), keys::SecretText(kPassword));
    if (!r) {
      ADD_FAILURE() << "unlock failed: " << r.error();
      return std::nullopt;
    }
    return std::move(r).value();
  }

  static std::optional<Vault> unlock_with_code(const std::filesystem::path& dir, const std::string& email) {
    auto r = Vault::unlock_with_code(config(dir), keys::SecretText(kPassword), code_for(email));
    if (!r) {
      ADD_FAILURE() << "unlock_with_code failed: " << r.error();
      return std::nullopt;
    }
    return std::move(r).value();
  }

  // Every request the server saw since the last clear carried a proof that it checked and accepted.
  static void expect_proofs_verified() {
    auto log = server_->requests();
    EXPECT_FALSE(log.empty());
    for (const auto& r : log) {
      EXPECT_TRUE(r.proof_checked) << r.method << " " << r.path;
      EXPECT_EQ(r.proof_error, "") << r.method << " " << r.path;
    }
  }

  // No request body since the last clear holds any of these texts in the clear.
  static void expect_never_sent(std::initializer_list<std::string_view> texts) {
    for (const auto& r : server_->requests()) {
      for (std::string_view t : texts) EXPECT_EQ(r.body.find(t), std::string::npos) << r.path << " carries " << t;
    }
  }

  static size_t count_requests(std::string_view method, std::string_view path) {
    size_t n = 0;
    for (const auto& r : server_->requests()) n += r.method == method && r.path == path ? 1 : 0;
    return n;
  }

  static inline std::unique_ptr<vault_server::VaultServer> server_;
  static inline std::unique_ptr<TempDir> boot_dir_;
  static inline bool running_ = false;
};

// ---- items ----

inline model::Uuid put_secret(Vault& v, const std::string& name, const std::string& password) {
  session::ItemDraft d;
  d.item_type = model::item_type::kPassword;
  d.overview["name"] = name;
  d.secrets.emplace("password", keys::SecretText(password));
  auto id = v.put_item(d);
  if (!id) {
    ADD_FAILURE() << "put_item failed: " << id.error();
    return model::Uuid{};
  }
  return *id;
}

// A variable as the folder import writes it; revisable through store_item.
inline error::VoidResult store_variable(Vault& v, const model::Uuid& id, const std::string& name,
                                        const std::string& value) {
  session::Overview ov{{"name", name}, {"project", "billing"}, {"environment", "staging"}, {"path", ".env"}};
  std::map<std::string, keys::SecretBytes> s;
  s.emplace("value", keys::SecretBytes(bytes_of(value)));
  return v.store_item(id, std::move(ov), std::move(s));
}

inline std::string revealed(const Vault& v, const model::Uuid& id, std::string_view field) {
  auto r = v.reveal_field(id, field);
  if (!r) return "<" + std::string(error::display(r.error())) + ">";
  return std::string(r->view());
}

inline std::string name_of(const Vault& v, const model::Uuid& id) {
  auto it = v.items().find(id);
  if (it == v.items().end()) return "<absent>";
  auto n = it->second.overview.find("name");
  return n == it->second.overview.end() ? "<no name>" : n->second;
}

inline size_t queued(Vault& v) {
  auto ops = v.engine().store().outbox(v.keys().container_id);
  return ops ? ops->size() : 0;
}

inline std::string mode_of(const std::filesystem::path& dir) {
  Raw raw((dir / "vault.db").string());
  auto m = raw.texts("SELECT mode FROM meta WHERE id = 1");
  return m.empty() ? "" : m[0];
}

}  // namespace vault_core::testing
