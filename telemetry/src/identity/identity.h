// Who is sending: the ingest credential with its checksum, the release
// identity from options, environment and CI, and the anonymous and session
// ids of this installation.
#pragma once

#include "context/context.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace quorvel {

struct QuorvelCredential {
  std::string kind;  // "pk", "sk" or "mon"
  std::string cell;
  std::string key;  // the whole trimmed key text

  bool isPublishable() const { return kind == "pk"; }
  bool isMonitor() const { return kind == "mon"; }
  bool isSelfCell() const { return cell == "self"; }
  std::string derivedIngestUrl() const;

  // Throws std::invalid_argument with the user-facing message.
  static QuorvelCredential parse(std::string_view text);
  static uint32_t crc32(std::string_view bytes);
  static std::string crc32Base62(std::string_view text);
  static void warnIfPublishableOnServer(const QuorvelCredential& credential, const std::string& platform);
};

struct ReleaseIdentity {
  Text release, commitSha, releaseRefKind;

  static ReleaseIdentity resolve(const Text& commitSha, const Text& release);
  static Text resolveServiceName();
  static Text resolveServiceVersion();
  static Text _parseResourceAttribute(const Text& text, std::string_view key);

 private:
  static ReleaseIdentity _fromCi();
};

Text envText(const char* name);  // trimmed; empty counts as unset

class Identity {
 public:
  explicit Identity(std::shared_ptr<QuorvelStorage> storage, WallClock clock = systemWallClock());
  std::string touch();
  const std::string& anonymousId() const { return anonymousId_; }
  const std::string& sessionId() const { return sessionId_; }

 private:
  static bool _shouldRotate(TimePoint touched, TimePoint now);
  void rotateSession(TimePoint now);
  std::shared_ptr<QuorvelStorage> storage_;
  WallClock clock_;
  std::string anonymousId_, sessionId_;
  TimePoint touchedAt_;
};

}  // namespace quorvel
