// Waits on the UI loop for a future of the async base and hands back its outcome.
#pragma once

#include "identity/identity.h"

#include <engine/async.h>
#include <engine_testing/ui_loop.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace qvtest {

template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  std::string errorText() const {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

template <class T>
Outcome<T> await(engine::Future<T> f, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
  auto o = std::make_shared<Outcome<T>>();
  f.done([o](T v) { o->value = std::move(v), o->done = true; },
         [o](std::exception_ptr e) { o->error = e, o->done = true; });
  engine::testing::pump_until([&] { return o->done; }, timeout);
  return *o;
}

// A publishable test key of cell "self" with a valid checksum.
inline std::string selfKey(const std::string& kind = "pk") {
  std::string body = "qvl_" + kind + "_test_self_" + std::string(43, 'A');
  return body + quorvel::QuorvelCredential::crc32Base62(body);
}

}  // namespace qvtest
