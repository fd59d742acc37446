// The server client's transport over libcurl: the URL rule (https everywhere,
// plain http only to loopback, which bypasses proxies), one request and the
// same-host redirects that follow it, each hop under that rule, and the caps on
// a reply's head and body. Private to the api module.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "error/error.h"
#include "keys/secure.h"

namespace vault_core::api {

using error::Result;

// Header values are sent as they are; a control byte would end the line and start another.
bool header_safe(std::string_view s);

// The status and body of one exchange.
struct HttpReply {
  long status = 0;
  keys::SecretBytes body;
};

class Transport {
 public:
  // `extra_ca_file`, when not empty, is a PEM file added to the system trust store.
  static Result<std::unique_ptr<Transport>> create(const std::string& extra_ca_file);

  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  ~Transport();

  // One request to `url` with its DPoP proof, the access token when given and a
  // JSON body when given, and the redirects that follow it, all within
  // `timeout_ms`: Offline when no reply head arrives, Temporary when the body
  // breaks off.
  Result<HttpReply> send(std::string url, std::string_view method, const std::string& proof,
                         const keys::SecretText* access_token, const keys::SecretBytes* body, long timeout_ms);

 private:
  Transport() = default;

  CURL* easy_ = nullptr;
  std::string ca_bundle_;  // system bundle plus the test-only extra CA; empty when not set
};

}  // namespace vault_core::api
