// Telemetry for the app: the person's opt-in (a one-line file next to the
// vault), the SDK's start at application start, and the before-send hook that
// keeps only a short allow-list of non-identifying values.
#pragma once

#include "integration/options.h"

#include "engine/async.h"

namespace zenquil {

using quorvel::BeforeSendEvent;
using quorvel::BeforeSendHint;
using quorvel::Json;

std::string telemetryOptInFile();  // MORDREL_PATH or the default vault folder, + "/telemetry-opt-in"
// Fails when the file exists but is not a regular file (a link to one is
// followed) of at most 4 KiB of UTF-8 text; its content is trimmed of Unicode
// white space at both ends.
engine::Future<bool> telemetryOptedIn();
// Writes "on\n" or "off\n"; failures reach the caller. Off also withdraws the
// running client at once (nothing more is captured or sent); on applies from
// the next start.
engine::Future<engine::Unit> setTelemetryOptIn(bool on);
// Starts the SDK when a key is configured and the person opted in. A failure
// to read an existing opt-in file fails it; every failure of the start is swallowed.
engine::Future<engine::Unit> initDesktopTelemetry();
std::string telemetryApiKey();

std::optional<BeforeSendEvent> telemetryBeforeSend(BeforeSendEvent event, const BeforeSendHint& hint);
Json scrubTelemetry(const Json& values, const std::string& salt);
std::string hashTelemetryId(const std::string& salt, const std::string& id);
bool _accept(const std::string& key, const std::string& value);
bool _isHash(const std::string& text);

}  // namespace zenquil
