// J6, server mode: two app processes, A and B, each with folders of its own,
// against the test vault server on 127.0.0.1:8082 inside this process. A
// creates the account and retypes its Secret Key; B joins through recovery
// with the kit pasted, the password and the current code; items go both ways;
// A approves a pending enrolment and revokes B, and B is refused from then on.
// Bad input on the way: a malformed kit, a wrong password and a wrong code.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "e2e/driver.h"
#include "server_support.h"

namespace {

using namespace std::chrono_literals;
using e2e_server::current_code;
using e2e_server::kPassword;

constexpr const char* kEmail = "j6@example.test";

// The account's device records as the server keeps them.
std::vector<vault_server::DeviceRecord> devices(const vault_server::VaultServer& server) {
  auto account = server.account(kEmail);
  return account ? account->devices : std::vector<vault_server::DeviceRecord>{};
}

std::string status_of(const vault_server::VaultServer& server, const std::string& id) {
  for (const auto& d : devices(server)) {
    if (d.device_id == id) return d.status;
  }
  return "absent";
}

// A row's label that starts with `prefix` (its first line is the id, the
// second the status and the creation time).
e2e::Node row_label(const e2e::Node& row, const std::string& prefix) {
  return row.find_if([&](const e2e::Node& n) { return n.role() == "label" && n.text().rfind(prefix, 0) == 0; });
}

// The devices page, loaded anew, showing the row of `id`.
e2e::Node devices_row(e2e::App& app, const std::string& id) {
  if (!app.press("shell-rail-item-vaults") || !app.find("page.vaults")) return {};
  if (!app.press("shell-rail-item-devices") || !app.find("page.devices")) return {};
  return app.find("devices.row." + id, 10s);
}

// Pastes `text` into a multi-line field with Ctrl+V, replacing what it held.
bool paste_into(e2e::App& app, const std::string& id, const std::string& text) {
  e2e::set_clipboard_text(text);
  e2e::Node field = app.find(id);
  if (!field || !field.focus()) return false;
  app.key(XK_a, {XK_Control_L});
  app.key(XK_v, {XK_Control_L});
  return e2e::wait_until([&] { return field.text() == text; }, 5s);
}

// The unlock page after a lock: the window minimised, then brought back.
bool lock(e2e::App& app) { return app.minimise() && app.activate() && app.find("page.unlock", 10s); }

// Unlock with the password and this code (empty: password only); answers the
// error line's text, or "" when home shows.
std::string unlock(e2e::App& app, const std::string& password, const std::string& code) {
  if (!app.type_into("unlock.password", password)) return "no password field";
  if (!app.type_into("unlock.code", code)) return "no code field";
  if (code.empty()) app.key(XK_BackSpace);  // what Ctrl+A selected goes
  if (!app.press("unlock.unlock")) return "no Unlock button";
  std::string outcome = "no answer";
  e2e::wait_until(
      [&] {
        if (app.try_find("page.home")) {
          outcome.clear();
          return true;
        }
        if (e2e::Node error = app.try_find("unlock.error"); error && !error.text().empty()) {
          outcome = error.text();
          return true;
        }
        return false;
      },
      30s);
  return outcome;
}

// Whether any showing text of the app holds `needle`.
bool shows_text(const e2e::App& app, const std::string& needle) {
  return static_cast<bool>(
      app.application().find_if([&](const e2e::Node& n) { return n.text().find(needle) != std::string::npos; }));
}

// The two windows overlap: the one a step is about comes to the front first.
void shot(e2e::Journey& j, e2e::App& app, const std::string& step) {
  app.activate();
  e2e::wait_until([] { return false; }, 200ms);  // the window manager restacks
  j.shot(step);
}

TEST(J6, ServerModeTwoDevices) {
  e2e::Journey j;
  auto server = e2e_server::start_server();
  ASSERT_TRUE(server);

  e2e::AppOptions a_options;
  a_options.name = "zenquil-a";
  e2e::App a(j, a_options);
  ASSERT_TRUE(a.ready()) << a.read_stderr();

  // 1. A creates the account; the retype form refuses a wrong key and takes
  // the right one from the kit text. The kit never holds the TOTP secret (U11).
  std::string kit = e2e_server::create_account(a, kEmail);
  ASSERT_FALSE(kit.empty()) << a.read_stderr();
  auto account = server->account(kEmail);
  ASSERT_TRUE(account);
  const std::string totp_secret = account->totp_secret;
  EXPECT_EQ(kit.find(totp_secret), std::string::npos);
  EXPECT_FALSE(shows_text(a, totp_secret));
  EXPECT_NE(kit.find("QV1-"), std::string::npos) << kit;
  shot(j, a, "a-retype");
  ASSERT_TRUE(a.type_into("onboarding.retype", "QV1-AAAAAA-BBBBBB-CCCCCC"));
  ASSERT_TRUE(a.press("onboarding.continue"));
  e2e::Node error = a.find("onboarding.error");
  ASSERT_TRUE(error);
  EXPECT_TRUE(e2e::wait_until([&] { return error.text() == "Secret Key does not match"; }, 10s)) << error.text();
  EXPECT_TRUE(a.find("onboarding.retype"));
  shot(j, a, "a-wrong-key");
  ASSERT_TRUE(e2e_server::confirm_key(a, kit)) << a.read_stderr();
  shot(j, a, "a-home");

  // 2. The devices page lists A as this device, with nothing to press.
  ASSERT_EQ(devices(*server).size(), 1u);
  const std::string a_id = devices(*server)[0].device_id;
  e2e::Node a_row = devices_row(a, a_id);
  ASSERT_TRUE(a_row);
  EXPECT_TRUE(row_label(a_row, a_id + " (this device)"));
  EXPECT_FALSE(a.try_find("devices.row." + a_id + ".revoke"));
  EXPECT_FALSE(shows_text(a, totp_secret));
  shot(j, a, "a-devices");

  // 3. A saves an item and syncs it to the server.
  ASSERT_TRUE(e2e_server::fresh_home(a));
  ASSERT_TRUE(e2e_server::save_item(a, "Shared login", "from-a-7391"));
  EXPECT_EQ(e2e_server::sync(a), "");
  account = server->account(kEmail);
  ASSERT_TRUE(account && !account->containers.empty());
  EXPECT_EQ(server->entries(account->containers[0]).size(), 1u);
  shot(j, a, "a-synced");

  // 4. B: "I lost my password" leads to recovery. A malformed kit is the core's
  // "usage error"; the real one, pasted with its line breaks, joins.
  e2e::AppOptions b_options;
  b_options.name = "zenquil-b";
  e2e::App b(j, b_options);
  ASSERT_TRUE(b.ready()) << b.read_stderr();
  ASSERT_TRUE(b.find("page.onboarding", 20s));
  ASSERT_TRUE(b.press("onboarding.haveVault"));
  ASSERT_TRUE(b.find("page.unlock"));
  ASSERT_TRUE(b.press("unlock.lost"));
  ASSERT_TRUE(b.find("page.recovery"));
  ASSERT_TRUE(b.type_into("recovery.email", kEmail));
  ASSERT_TRUE(b.type_into("recovery.password", kPassword));
  ASSERT_TRUE(paste_into(b, "recovery.kit", "Emergency Kit\naccount_id: not-an-id\nsecret_key: QV1-nothing\n"));
  ASSERT_TRUE(b.type_into("recovery.code", current_code(*server, kEmail)));
  ASSERT_TRUE(b.type_into("recovery.folder", e2e_server::vault_folder(b)));
  ASSERT_TRUE(b.press("recovery.join"));
  e2e::Node join_error = b.find("recovery.error", 30s);
  ASSERT_TRUE(join_error);
  EXPECT_TRUE(e2e::wait_until([&] { return join_error.text() == "usage error"; }, 10s)) << join_error.text();
  EXPECT_TRUE(b.find("page.recovery"));
  EXPECT_EQ(devices(*server).size(), 1u) << "a malformed kit reached the server";
  shot(j, b, "b-malformed-kit");

  ASSERT_TRUE(paste_into(b, "recovery.kit", kit));
  ASSERT_TRUE(b.type_into("recovery.code", current_code(*server, kEmail)));
  ASSERT_TRUE(b.press("recovery.join"));
  ASSERT_TRUE(b.find("page.home", 30s)) << b.read_stderr();
  EXPECT_TRUE(e2e::wait_until([&] { return e2e_server::lists(b, "Shared login"); }, 10s));
  EXPECT_FALSE(shows_text(b, totp_secret));
  shot(j, b, "b-joined");

  // 5. A's devices page: B with "Revoke" only; an enrolment made at the server
  // shows "Approve" as well, and Approve makes it active.
  ASSERT_EQ(devices(*server).size(), 2u);
  const std::string b_id = devices(*server)[1].device_id;
  ASSERT_TRUE(devices_row(a, b_id));
  EXPECT_TRUE(a.find("devices.row." + b_id + ".revoke"));
  EXPECT_FALSE(a.try_find("devices.row." + b_id + ".approve"));
  shot(j, a, "a-devices-b");

  vault_server::DeviceRecord pending;
  pending.device_id = vault_server::wire::random_uuid_v4();
  pending.status = "pending";
  std::array<uint8_t, 32> seed{};
  seed.fill(0x5a);
  pending.sign_public = vault_server::wire::ed25519_public(seed);
  pending.agree_public.fill(0x33);
  ASSERT_TRUE(server->add_device(kEmail, pending));
  e2e::Node pending_row = devices_row(a, pending.device_id);
  ASSERT_TRUE(pending_row);
  EXPECT_TRUE(row_label(pending_row, "pending"));
  EXPECT_TRUE(a.find("devices.row." + pending.device_id + ".revoke"));
  shot(j, a, "a-pending");
  ASSERT_TRUE(a.press("devices.row." + pending.device_id + ".approve"));
  EXPECT_TRUE(a.wait_gone("devices.row." + pending.device_id + ".approve"));
  EXPECT_TRUE(e2e::wait_until([&] { return status_of(*server, pending.device_id) == "active"; }, 5s));
  pending_row = a.find("devices.row." + pending.device_id);
  ASSERT_TRUE(pending_row);
  EXPECT_TRUE(e2e::wait_until([&] { return bool(row_label(pending_row, "active")); }, 5s));
  EXPECT_FALSE(a.try_find("devices.error"));
  shot(j, a, "a-approved");

  // 6. B saves an item and syncs; A syncs and lists it.
  ASSERT_TRUE(e2e_server::save_item(b, "From B", "from-b-2284"));
  EXPECT_EQ(e2e_server::sync(b), "");
  shot(j, b, "b-synced");
  EXPECT_EQ(e2e_server::sync(a), "");
  EXPECT_TRUE(e2e::wait_until([&] { return e2e_server::lists(a, "From B"); }, 10s));
  EXPECT_TRUE(e2e_server::lists(a, "Shared login"));
  shot(j, a, "a-lists-b");

  // 7. B locks. A joined device needs the code (U11): password only is a
  // "usage error". A wrong password and a wrong code are refused, and the
  // right pair opens it.
  ASSERT_TRUE(lock(b));
  EXPECT_EQ(unlock(b, kPassword, ""), "usage error");
  shot(j, b, "b-password-only");
  EXPECT_EQ(unlock(b, "not the password", current_code(*server, kEmail)), "integrity failure");
  shot(j, b, "b-wrong-password");
  std::string wrong_code = current_code(*server, kEmail) == "000000" ? "111111" : "000000";
  EXPECT_EQ(unlock(b, kPassword, wrong_code), "vault is locked");
  // Neither the password nor the code is shown in the clear.
  EXPECT_FALSE(b.find("unlock.password").text().find(kPassword) != std::string::npos);
  shot(j, b, "b-wrong-code");
  EXPECT_EQ(unlock(b, kPassword, current_code(*server, kEmail)), "");
  EXPECT_TRUE(e2e::wait_until([&] { return e2e_server::lists(b, "From B"); }, 10s));
  shot(j, b, "b-unlocked");

  // 8. A revokes B. B's next sync is refused on home (U8), and so is its
  // unlock with a correct code after a lock.
  ASSERT_TRUE(devices_row(a, b_id));
  ASSERT_TRUE(a.press("devices.row." + b_id + ".revoke"));
  EXPECT_TRUE(e2e::wait_until([&] { return status_of(*server, b_id) == "revoked"; }, 5s));
  e2e::Node b_row = a.find("devices.row." + b_id);
  ASSERT_TRUE(b_row);
  EXPECT_TRUE(e2e::wait_until([&] { return bool(row_label(b_row, "revoked")); }, 5s));
  shot(j, a, "a-revoked-b");
  EXPECT_EQ(e2e_server::sync(b), "permission denied");
  shot(j, b, "b-sync-refused");
  ASSERT_TRUE(lock(b));
  EXPECT_EQ(unlock(b, kPassword, current_code(*server, kEmail)), "permission denied");
  shot(j, b, "b-unlock-refused");

  // Both close cleanly.
  ASSERT_TRUE(b.close());
  EXPECT_EQ(b.wait_exit(20s), 0) << b.read_stderr();
  ASSERT_TRUE(a.close());
  EXPECT_EQ(a.wait_exit(20s), 0) << a.read_stderr();
}

}  // namespace
