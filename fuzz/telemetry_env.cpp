// The environment values the telemetry SDK reads at start-up: the ingest URL,
// the OpenTelemetry resource attributes and service name, the release and
// commit, and the CI variables the release falls back on. Resolving options
// never throws; a client that is on has an ingest URL and one that is off says
// why; a service name or version and a commit read from the environment are
// trimmed and not empty.
// Input: the values in the order of kNames, separated by NUL bytes (an empty
// one is unset).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "integration/client.h"
#include "support/bytes.h"
#include "support/telemetry.h"

using namespace quorvel;

namespace {

constexpr const char* kNames[] = {"QUORVEL_URL",          "OTEL_RESOURCE_ATTRIBUTES", "OTEL_SERVICE_NAME",
                                  "QUORVEL_SERVICE_NAME", "QUORVEL_SERVICE_VERSION",  "QUORVEL_RELEASE",
                                  "QUORVEL_COMMIT_SHA",   "GITHUB_REF_NAME",          "GITHUB_SHA",
                                  "GITHUB_REF_TYPE",      "CI_COMMIT_REF_NAME",       "CI_COMMIT_SHA",
                                  "CI_COMMIT_TAG"};

void trimmed(const Text& value) {
  if (value && (value->empty() || value->front() == ' ' || value->back() == ' '))
    qv_fuzz::fault("a value from the environment is empty or untrimmed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (const char* name : kNames) {
    const size_t end = std::min(in.find('\0'), in.size());
    const std::string value(in.substr(0, end));
    in.remove_prefix(std::min(end + 1, in.size()));
    if (value.empty()) unsetenv(name);
    else setenv(name, value.c_str(), 1);
  }
  try {
    // A self cell takes its address from QUORVEL_URL alone; another cell derives one.
    for (std::string_view cell : {"self", "eu"}) {
      OptionsInput input;
      input.apiKey = qv_fuzz::test_key(cell);
      QuorvelOptions options(input);
      if (options.on() && options.ingestUrl.empty()) qv_fuzz::fault("a client that is on has no ingest URL");
      if (!options.on() && options.offReason->empty()) qv_fuzz::fault("a client that is off gives no reason");
      trimmed(clientServiceName(options, std::nullopt));
      trimmed(clientServiceVersion(options));
      trimmed(options.releaseIdentity.commitSha);
    }
    trimmed(ReleaseIdentity::resolveServiceName());
    trimmed(ReleaseIdentity::resolveServiceVersion());
  } catch (...) {
    qv_fuzz::fault("reading the environment let an exception escape");
  }
  return 0;
}
