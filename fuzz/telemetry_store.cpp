// The telemetry SDK's readers of what it stored itself and reads back at the
// next start: the preferences file (a JSON object of text values, from a real
// file), and the values kept in it, the offline events, the flag definitions
// and the flag cache, read by the identity, the offline store and the flags.
// Nothing read here may throw; an event taken from the offline store writes
// and reads back to itself; a preferences file that opened opens again with
// the identity's values after the identity wrote them.
// Input: a selector (0: the bytes are the preferences file; 1: they are each
// stored value, in memory), then the bytes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "integration/client.h"
#include "support/bytes.h"
#include "support/folder.h"
#include "support/telemetry.h"

using namespace quorvel;

namespace {

using qv_fuzz::fake_clock;
using qv_fuzz::now;
using qv_fuzz::test_key;

std::shared_ptr<QuorvelOptions> options() {
  OptionsInput in;
  in.apiKey = test_key();
  in.url = "http://ingest.test";
  return std::make_shared<QuorvelOptions>(std::move(in));
}

std::string g_file;  // the preferences file, in a private folder of this run

void read_stored(const std::shared_ptr<QuorvelStorage>& storage) {
  Identity identity(storage, [] { return now(); });
  identity.touch();

  auto never = [](const Json&) { return engine::make_ready(Json::object()); };
  auto flags = std::make_shared<QuorvelFlags>(
      options(), identity.anonymousId(), storage, never, never, [] { return Text(); }, fake_clock());
  flags->stampTags();
  flags->close();

  OfflineEventStore store(
      storage, 50, [] { return now(); }, std::chrono::hours(24 * 365 * 100));
  for (const Event& e : store.take()) {
    Json wire = e.toWire();
    auto back = Event::tryFromWire(wire);
    if (!back || back->toWire() != wire) qv_fuzz::fault("an offline event does not read back to itself");
  }
}

void preferences_file(const std::string& bytes) {
  PreferencesQuorvelStorage::waitForWrites();  // no write of the last input lands on this one
  std::ofstream(g_file, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  auto storage = PreferencesQuorvelStorage::open(g_file);
  if (!storage) return;
  read_stored(storage);
  const Text anonymous = storage->read("quorvel.anonymousId");
  PreferencesQuorvelStorage::waitForWrites();
  auto again = PreferencesQuorvelStorage::open(g_file);
  // Rewritten numbers can grow the file past the reader's cap.
  if (!again && std::filesystem::file_size(g_file) > (1u << 20)) return;
  if (!again || again->read("quorvel.anonymousId") != anonymous)
    qv_fuzz::fault("a preferences file written by the SDK does not open again the same");
}

void stored_values(const std::string& bytes) {
  auto storage = std::make_shared<MemoryQuorvelStorage>();
  const std::string k = stableKeyHash(test_key());
  for (const std::string& key : {std::string(OfflineEventStore::kKey), "quorvel.flags.definitions." + k,
                                 "quorvel.flags.cache." + k, std::string("quorvel.sessionTouchedAt")})
    storage->write(key, bytes);
  storage->write("quorvel.sessionId", "s");
  read_stored(storage);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine::init_ui_context();
  FailSafe::setDebugSink([](const std::string&) {});
  qv_fuzz::reset_clock();
  // Every input rewrites the file: a memory-backed folder where there is one.
  g_file = qv_fuzz::private_folder("store") + "/quorvel_preferences.json";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20) + 1) return 0;
  qv_fuzz::Reader in({data, size});
  const uint8_t what = in.u8();
  const std::string bytes = in.rest();
  try {
    if (what & 1) stored_values(bytes);
    else preferences_file(bytes);
  } catch (...) {
    qv_fuzz::fault("a stored value's reader let an exception escape");
  }
  return 0;
}
