// What the server journeys share: the authenticator code as the in-process
// test server computes it, the Secret Key line of a kit, the app's steps that
// several journeys take (creating an account, saving an item, syncing), and a
// device of an account that lives in the driver's own process.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/driver.h"

#include "keys/keys.h"
#include "server_wire.h"
#include "session/vault.h"
#include "vault_server.h"

namespace e2e_server {

using namespace std::chrono_literals;

inline constexpr const char* kPassword = "orchard lamp 39";

// The test server on the default server address, started; empty (with a
// test failure) when the port is taken or it does not start.
inline std::unique_ptr<vault_server::VaultServer> start_server() {
  if (!e2e::require_port_free(8082)) {
    ADD_FAILURE() << "127.0.0.1:8082 is taken; the server journeys need it free";
    return nullptr;
  }
  vault_server::Options options;
  options.port = 8082;
  auto server = std::make_unique<vault_server::VaultServer>(options);
  if (!server->start()) {
    ADD_FAILURE() << "the test vault server did not start on 127.0.0.1:8082";
    return nullptr;
  }
  return server;
}

// The folder the app unlocks by default (its data folder's "quorvel-vault").
inline std::string vault_folder(const e2e::App& app) { return (app.options().data_home / "quorvel-vault").string(); }

// The account's code for the server's current time (RFC 6238 through the
// server's own HMAC-SHA1 helper); "000000" with a test failure when unknown.
inline std::string current_code(const vault_server::VaultServer& server, const std::string& email) {
  auto account = server.account(email);
  if (!account) {
    ADD_FAILURE() << "the server has no account " << email;
    return "000000";
  }
  auto code = vault_server::wire::totp_code(account->totp_secret, server.now());
  if (!code) {
    ADD_FAILURE() << "the account's TOTP secret does not decode";
    return "000000";
  }
  return *code;
}

// The value of the kit's "secret_key:" line, trimmed; empty when there is none.
inline std::string kit_secret_key(std::string_view kit) {
  constexpr std::string_view prefix = "secret_key:";
  size_t at = kit.find(prefix);
  if (at == std::string_view::npos) return {};
  std::string_view rest = kit.substr(at + prefix.size());
  rest = rest.substr(0, rest.find('\n'));
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r' || rest.back() == '\t')) rest.remove_suffix(1);
  return std::string(rest);
}

// Empties the field, then types the text. The driver's type_into waits until
// the field holds as many characters as were typed, which a field already
// holding a text of that length satisfies at once; from empty it cannot.
inline bool fill(const e2e::App& app, const std::string& id, const std::string& text) {
  if (!app.type_into(id, "")) return false;
  app.key(XK_BackSpace);
  e2e::Node field = app.find(id);
  if (!e2e::wait_until([&] { return field.text().empty(); }, 3s)) {
    ADD_FAILURE() << id << " still holds '" << field.text() << "'";
    return false;
  }
  return app.type_into(id, text);
}

// Onboarding's server form: the default server, the app's default folder, the
// e-mail and the password, then "Create vault". Answers the kit text that the
// retype form shows (empty, with a test failure, when it never shows).
inline std::string create_account(e2e::App& app, const std::string& email) {
  if (!app.find("page.onboarding", 20s) || !app.press("onboarding.toServer")) return {};
  if (!app.find("onboarding.create")) return {};
  EXPECT_EQ(app.text("onboarding.server"), "http://127.0.0.1:8082");
  if (!app.type_into("onboarding.folder", vault_folder(app)) || !app.type_into("onboarding.email", email) ||
      !app.type_into("onboarding.password", kPassword)) {
    return {};
  }
  if (!app.press("onboarding.create")) return {};
  if (!app.find("onboarding.retype", 30s)) return {};
  return app.text("onboarding.kit");
}

// The retype form answered with the kit's Secret Key: home.
inline bool confirm_key(e2e::App& app, const std::string& kit) {
  return fill(app, "onboarding.retype", kit_secret_key(kit)) && app.press("onboarding.continue") &&
         app.find("page.home", 20s);
}

// The home list's titles (each row's first line).
inline std::vector<std::string> item_titles(const e2e::App& app) {
  std::vector<std::string> titles;
  e2e::Node list = app.try_find("home.list", 2s);
  if (!list) return titles;
  for (int i = 0, n = list.rows(); i < n; ++i) {
    std::string cell = list.cell(i);
    titles.push_back(cell.substr(0, cell.find('\n')));
  }
  return titles;
}

inline bool lists(const e2e::App& app, const std::string& title) {
  for (const std::string& t : item_titles(app)) {
    if (t == title) return true;
  }
  return false;
}

// Home's "New item": a password item with this name and value, saved and listed.
inline bool save_item(e2e::App& app, const std::string& name, const std::string& value) {
  if (!app.press("home.new") || !app.type_into("editor.name", name) || !app.type_into("editor.secret", value) ||
      !app.press("editor.save")) {
    return false;
  }
  if (!app.wait_gone("editor.save")) return false;
  return e2e::wait_until([&] { return lists(app, name); }, 10s);
}

// A new home page (through the Vaults page), so its info line starts hidden.
inline bool fresh_home(e2e::App& app) {
  return app.press("shell-rail-item-vaults") && app.find("page.vaults") && app.press("shell-rail-item-home") &&
         app.find("page.home");
}

// "Sync" on a fresh home page, waited for: "" once "Synced" shows, else the
// error line's text when it shows instead.
inline std::string sync(e2e::App& app) {
  if (!fresh_home(app)) return "no home page";
  if (!app.press("home.sync")) return "no Sync button";
  std::string outcome = "no answer";
  e2e::wait_until(
      [&] {
        if (e2e::Node error = app.try_find("home.error"); error && !error.text().empty()) {
          outcome = error.text();
          return true;
        }
        if (e2e::Node info = app.try_find("home.info"); info && info.text() == "Synced") {
          outcome.clear();
          return true;
        }
        return false;
      },
      20s);
  return outcome;
}

// A device of an existing account, joined through the core in this process,
// so a journey can make real, correctly sealed and signed entries that a
// forged page then carries.
class CoreDevice {
 public:
  static std::optional<CoreDevice> join(const vault_server::VaultServer& server, const std::filesystem::path& dir,
                                        const std::string& email, const std::string& password, const std::string& kit) {
    vault_core::session::Config config;
    config.server = server.base_url();
    config.data_dir = dir.string();
    auto vault = vault_core::session::Vault::join_with_kit(config, email, vault_core::keys::SecretText(password), kit,
                                                           current_code(server, email));
    if (!vault) {
      ADD_FAILURE() << "the in-process device could not join: " << vault_core::error::display(vault.error());
      return std::nullopt;
    }
    return CoreDevice(std::move(vault).value());
  }

  // A password item named `name`, queued for the next sync.
  bool put_password(const std::string& name, const std::string& value) {
    vault_core::session::ItemDraft draft;
    draft.overview["name"] = name;
    draft.secrets.emplace("password", vault_core::keys::SecretText(value));
    draft.item_type = 1;
    auto id = vault_.put_item(draft);
    if (!id) ADD_FAILURE() << "put_item: " << vault_core::error::display(id.error());
    return static_cast<bool>(id);
  }

  bool sync() {
    auto report = vault_.sync();
    if (!report) ADD_FAILURE() << "sync: " << vault_core::error::display(report.error());
    return report && !report->offline;
  }

 private:
  explicit CoreDevice(vault_core::session::Vault vault) : vault_(std::move(vault)) {}
  vault_core::session::Vault vault_;
};

}  // namespace e2e_server
