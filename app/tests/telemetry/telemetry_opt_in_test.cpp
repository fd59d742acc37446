/*
 * Checks the telemetry switch from its file on disk to a started client, and the scrubbing applied
 * to events before they leave. The OptIn cases give each test a temporary home and a cleared
 * environment, then drive the asynchronous calls to completion through run(). The TelemetryScrub
 * cases call the filters directly and need no files. The last case joins the two halves by
 * starting the SDK against a local fake service.
 */
#include "telemetry/telemetry_opt_in.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine_testing/ui_loop.h"
#include "fake_ingest.h"
#include "integration/client.h"
#include "private_file.h"
#include "toolkit/toolkit.h"

#include "support/temp_dir.h"

using namespace zenquil;
namespace fs = std::filesystem;

namespace {

// Pumps the main loop until the future settles. The value is set only on success and the text only
// on failure, so callers test second against "" for errors.
template <class T>
std::pair<std::optional<T>, std::string> run(engine::Future<T> f) {
  auto out = std::make_shared<std::pair<std::optional<T>, std::string>>();
  bool done = false;
  f.done([&, out](T v) { out->first = v, done = true; },
         [&, out](std::exception_ptr e) {
           out->second = engine::describe(e).text;
           done = true;
         });
  engine::testing::pump_until([&] { return done; });
  return *out;
}

class OptIn : public testing::Test {
 protected:
  fs::path home;
  void SetUp() override {
    home = qv_test::make_temp_dir("qvoptin");
    setenv("HOME", home.c_str(), 1);
    // Values inherited from the developer's shell would move the file or change the default, so
    // each one is cleared.
    for (const char* n : {"XDG_DATA_HOME", "MORDREL_PATH", "VAULT_TELEMETRY_DEFAULT", "QUORVEL_API_KEY", "QUORVEL_URL",
                          "QUORVEL_ID_SALT"})
      unsetenv(n);
  }
  void TearDown() override {
    quorvel::PreferencesQuorvelStorage::waitForWrites();  // a started SDK may still write its preferences
    fs::remove_all(home);
  }
  // The location used when neither MORDREL_PATH nor XDG_DATA_HOME is set, as SetUp leaves them.
  fs::path file() { return home / ".local/share/quorvel-vault/telemetry-opt-in"; }
  // Replaces any earlier content. Binary mode keeps the bytes exactly as the test wrote them.
  void put(const std::string& content) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << content;
  }
};

// The checksum is computed from the body, so the two stay in step if the body is edited.
std::string key() {
  std::string body = "qvl_pk_test_self_" + std::string(43, 'A');
  return body + quorvel::QuorvelCredential::crc32Base62(body);
}

}  // namespace

// An existing file decides alone, even when it is empty and the variable says on. The variable
// must be exactly "on", while the file's text is trimmed first; both the case of the letters and
// white space inside the word still count.
TEST_F(OptIn, Table) {
  struct Row {
    std::optional<std::string> env, file;
    bool optedIn;
  } rows[] = {{std::nullopt, std::nullopt, false},
              {"on", std::nullopt, true},
              {" on", std::nullopt, false},
              {std::nullopt, "on\n", true},
              {"off", " on \n", true},
              {"on", "ON", false},
              {"on", "off\n", false},
              {"on", "", false},
              // Unicode white space at either end (no-break space, line separator, byte-order mark).
              {std::nullopt, "\xC2\xA0on\xE2\x80\xA8", true},
              {std::nullopt, "\xEF\xBB\xBFon\r\n", true},
              {std::nullopt, "on\xC2\xA0\n", true},
              {std::nullopt, "o\xC2\xA0n", false}};
  for (const auto& r : rows) {
    // Run by hand for each row, so no file or variable from one row reaches the next.
    SetUp();
    if (r.env) setenv("VAULT_TELEMETRY_DEFAULT", r.env->c_str(), 1);
    if (r.file) put(*r.file);
    // A failed read leaves first empty, which equals neither true nor false, so it cannot pass as
    // an expected "off".
    EXPECT_EQ(run(telemetryOptedIn()).first, r.optedIn) << r.env.value_or("-") << " / " << r.file.value_or("-");
    TearDown();
  }
  // An empty MORDREL_PATH counts as unset. The last row's home is already deleted here, but only
  // path strings are compared.
  setenv("MORDREL_PATH", "", 1);
  EXPECT_EQ(telemetryOptInFile(), file().string());
  // The folder is joined as given: its doubled and trailing slashes survive.
  setenv("MORDREL_PATH", "/x//y/", 1);
  EXPECT_EQ(telemetryOptInFile(), "/x//y//telemetry-opt-in");
}

// Only a small regular file is read (a link to one is followed), and nothing here may hold the start.
TEST_F(OptIn, ReadsOnlyASmallRegularFile) {
  const std::string prefix = "cannot read the telemetry opt-in " + file().string() + ": ";
  fs::create_directories(file().parent_path());
  const fs::path target = home / "elsewhere";
  std::ofstream(target) << "on\n";
  // The size limit is inclusive: "on" plus 4094 spaces is 4096 bytes and is read, and one space
  // more is refused. An empty error means the row must read as opted in.
  struct Row {
    const char* name;
    std::function<void()> make;
    std::string error;
  } rows[] = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, prefix + "not a regular file"},
      {"link to a device", [&] { fs::create_symlink("/dev/zero", file()); }, prefix + "not a regular file"},
      {"folder", [&] { fs::create_directory(file()); }, prefix + "it is a folder"},
      {"over 4 KiB", [&] { put("on" + std::string(4095, ' ')); }, prefix + "larger than 4 KiB"},
      {"not UTF-8", [&] { put("on\xFF"); }, prefix + "not UTF-8"},
      {"4 KiB exactly", [&] { put("on" + std::string(4094, ' ')); }, ""},
      {"link to a regular file", [&] { fs::create_symlink(target, file()); }, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Removes a link itself and not what it points to, so target survives for the last row.
    fs::remove_all(file());
    row.make();
    auto out = run(telemetryOptedIn());
    EXPECT_EQ(out.second, row.error);
    EXPECT_EQ(out.first, row.error.empty() ? std::optional<bool>(true) : std::nullopt);
  }
}

// The write is the private writer's: a failing fsync reaches the caller and leaves the old file.
TEST_F(OptIn, AFailedWriteKeepsTheOldFile) {
  namespace files = vault_core::files;
  // Puts a known "off" on disk, so the check at the end can tell the old file from a new one.
  ASSERT_EQ(run(setTelemetryOptIn(false)).second, "");
  files::fail_writes_at(files::WriteStep::Sync, EIO);
  auto failed = run(setTelemetryOptIn(true));
  // Sets the error back to 0 right after the one write under test, so later writes in this process
  // don't fail with EIO.
  files::fail_writes_at(files::WriteStep::Create, 0);
  EXPECT_EQ(failed.second, "cannot write " + file().string() + ": " + std::strerror(EIO));
  std::ifstream in(file());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "off\n");
}

// The private folder doesn't exist yet, so the first write must create it. The second must replace
// the first's content, and the folder and file must end up open to their owner only.
TEST_F(OptIn, WritesInCallOrderOnAFreshHome) {
  EXPECT_FALSE(fs::exists(file().parent_path()));
  run(setTelemetryOptIn(false));
  auto last = run(setTelemetryOptIn(true));
  EXPECT_TRUE(last.first);
  std::ifstream in(file());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "on\n");
  struct stat st {};
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(run(telemetryOptedIn()).first.value());
  // A parent that is a regular file: the failure reaches the caller.
  std::ofstream(home / "plain") << "x";
  // The folder is now a regular file, so nothing can be created beneath it.
  setenv("MORDREL_PATH", (home / "plain").c_str(), 1);
  EXPECT_NE(run(setTelemetryOptIn(true)).second, "");
}

// Values must match as a whole, so a trailing newline fails. Numbers are plain digits within
// inclusive bounds, 100 to 599 for a status and 0 to 1000000000 for a duration; one too long for
// 64 bits must be refused, not wrapped. A key that isn't listed is refused whatever its value.
TEST(TelemetryScrub, AcceptTable) {
  struct Row {
    const char* key;
    const char* value;
    bool ok;
  } rows[] = {{"http.method", "get", false},    {"http.method", "GET", true},
              {"http.method", "GET\n", false},  {"http.status", "99", false},
              {"http.status", "600", false},    {"http.status", "100", true},
              {"http.status", "599", true},     {"http.status", "5e2", false},
              {"duration_ms", "-1", false},     {"duration_ms", "1000000001", false},
              {"duration_ms", "0", true},       {"duration_ms", "1000000000", true},
              {"duration_ms", "1.5", false},    {"duration_ms", "99999999999999999999999", false},
              {"unlock_ms", " 5", false},       {"http.route", "/items/{id}", true},
              {"http.route", "/Items", false},  {"http.route", "/", false},
              {"http.route", "/a\n", false},    {"error.code", "", false},
              {"error.code", "Bad", false},     {"error.code", "bad_code_9", true},
              {"decision", "allow", true},      {"decision", "deny\n", false},
              {"release.sha", "abcdef", false}, {"release.sha", "abcdef0", true},
              {"release.sha", "ABCDEF0", true}, {"other", "x", false}};
  for (const auto& r : rows) EXPECT_EQ(_accept(r.key, r.value), r.ok) << r.key << "=" << r.value;
  // The limit of 64 counts the leading slash: 1 + 63 passes and 1 + 64 fails.
  std::string route65 = "/" + std::string(64, 'a'), route64 = "/" + std::string(63, 'a');
  EXPECT_FALSE(_accept("http.route", route65));
  EXPECT_TRUE(_accept("http.route", route64));
  EXPECT_TRUE(_accept("error.code", std::string(64, 'a')));
  EXPECT_FALSE(_accept("error.code", std::string(65, 'a')));
  EXPECT_TRUE(_accept("release.sha", std::string(40, 'f')));
  EXPECT_FALSE(_accept("release.sha", std::string(41, 'f')));
}

TEST(TelemetryScrub, HashesAndValues) {
  const std::string vector = "e98f6ec2f284a56d53bf69053a616b793bcdfa16bb725bb164750ea00a1d52d9";
  EXPECT_EQ(hashTelemetryId("Kq3w-pings-digest", "abc"), vector);
  EXPECT_EQ(hashTelemetryId("", "abc"), vector);
  EXPECT_NE(hashTelemetryId("other", "abc"), vector);
  // Hexadecimal digits of either case count, but the length must be exactly 64.
  EXPECT_TRUE(_isHash(std::string(64, 'A')));
  EXPECT_FALSE(_isHash(std::string(63, 'a')));

  // A raw id leaves under the _hash name. A value that already looks like a hash passes unchanged,
  // case included, so it isn't hashed twice; a plain value under the _hash name is hashed all the
  // same.
  EXPECT_EQ(scrubTelemetry(Json{{"account_id", "abc"}}, "")["account_id_hash"], vector);
  std::string upper(64, 'F');
  EXPECT_EQ(scrubTelemetry(Json{{"account_id", upper}}, "")["account_id_hash"], upper);
  EXPECT_EQ(scrubTelemetry(Json{{"account_id_hash", "abc"}}, "")["account_id_hash"], vector);
  // A numeric id is dropped, not turned into text and hashed.
  EXPECT_TRUE(scrubTelemetry(Json{{"account_id", 42}}, "").empty());
  // A null raw id must not displace the value given under the _hash name.
  EXPECT_EQ(scrubTelemetry(Json{{"account_id", nullptr}, {"account_id_hash", "abc"}}, "")["account_id_hash"], vector);
  Json out = scrubTelemetry(
      Json{{"duration_ms", 250}, {"http.method", "GET"}, {"device_id", "d"}, {"hostname", "box"}, {"sync_ms", 2.5}},
      "salt");
  // Comparing the dump also fixes the order: the id's hash comes first, then http.method before
  // duration_ms, the reverse of the input. The number 250 becomes text, and hostname and sync_ms
  // are gone.
  EXPECT_EQ(out.dump(), "{\"device_id_hash\":\"" + hashTelemetryId("salt", "d") +
                            "\",\"http.method\":\"GET\",\"duration_ms\":\"250\"}");
}

TEST(TelemetryScrub, BeforeSendShape) {
  // This is a plain TEST, so no fixture clears the variable for it.
  unsetenv("QUORVEL_ID_SALT");
  BeforeSendEvent e;
  e.message = "secret text";
  e.title = "t";
  e.userId = "u";
  e.exception = Json{{"values", Json::array()}};
  e.tags = Json{{"runtime", "cpp"}, {"os", "Linux"}, {"gtk", "true"}};
  e.extra = Json{{"hostname", "box"}, {"cpp_version", "12"}};
  EXPECT_FALSE(telemetryBeforeSend(e, {}));  // nothing allow-listed: dropped

  // One accepted tag is enough to keep the event.
  e.tags["http.status"] = "200";
  e.extra["http.status"] = 503;  // extra wins over a tag
  auto kept = telemetryBeforeSend(e, {});
  ASSERT_TRUE(kept);
  // The survivor is rebuilt around a fixed message: title, user, exception and extra are emptied,
  // and the accepted value moves into tags as text.
  EXPECT_EQ(kept->message, "vault");
  EXPECT_FALSE(kept->title);
  EXPECT_FALSE(kept->userId);
  EXPECT_TRUE(kept->exception.is_null());
  EXPECT_TRUE(kept->extra.empty());
  EXPECT_EQ(kept->tags.dump(), R"({"http.status":"503"})");
  EXPECT_EQ(kept->level, quorvel::SeverityLevel::error);
}

TEST_F(OptIn, InitDesktopTelemetry) {
  // Without a key a broken opt-in file is never read.
  fs::create_directories(file());
  // The folder at the path would make a read fail, so an empty error shows that the key is checked
  // first.
  EXPECT_EQ(run(initDesktopTelemetry()).second, "");
  EXPECT_FALSE(quorvel::Quorvel::current());
  setenv("QUORVEL_API_KEY", key().c_str(), 1);
  EXPECT_NE(run(initDesktopTelemetry()).second, "");  // a folder at the path
  // The folder has to go before put() can create a file of that name.
  fs::remove(file());
  put("o\xffn");
  EXPECT_NE(run(initDesktopTelemetry()).second.find("not UTF-8"), std::string::npos);
  put("off\n");
  // Being opted out is a success without a client, not an error.
  EXPECT_EQ(run(initDesktopTelemetry()).second, "");
  EXPECT_FALSE(quorvel::Quorvel::current());

  fake_ingest::FakeIngest server;
  // Set before the switch goes on, so the client that starts sends to the fake service.
  setenv("QUORVEL_URL", server.url().c_str(), 1);
  put("on\n");
  EXPECT_EQ(run(initDesktopTelemetry()).second, "");
  auto client = quorvel::Quorvel::current();
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->disabled);
  EXPECT_EQ(client->options->serviceName, "quorvel-vault");
  EXPECT_TRUE(client->options->beforeSend);
  // The policy request shows that the client really runs and uses the configured address.
  EXPECT_TRUE(server.waitForRequests("/v1/sdk-config", 1));
}
