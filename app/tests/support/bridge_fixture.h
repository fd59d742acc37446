// Helpers for CoreLib's tests: where the fake cores are, which library the
// process has loaded, what a fake recorded, and init run to completion.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bridge/core_lib.h"
#include "engine_testing/ui_loop.h"
#include "fake_core.h"

namespace bridge_test {

inline std::string fake(const char* variant) { return std::string(FAKE_CORES_DIR) + "/" + variant; }
inline std::string library_in(const std::string& dir) { return dir + "/libcobalt_bridge.so"; }

// Whether the library at path (or by bare name) is loaded in this process.
inline bool loaded(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

template <class Fn>
Fn fake_export(const std::string& dir, const char* name) {
  void* h = dlopen(library_in(dir).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return nullptr;
  Fn fn = reinterpret_cast<Fn>(dlsym(h, name));
  dlclose(h);
  return fn;
}
inline fake_core_stats stats(const std::string& dir) {
  auto fn = fake_export<fake_core_read_stats_fn>(dir, "fake_core_read_stats");
  EXPECT_TRUE(fn) << dir << " is not loaded";
  return fn ? fn() : fake_core_stats{};
}
inline std::string call_log(const std::string& dir) {
  auto fn = fake_export<fake_core_call_log_fn>(dir, "fake_core_call_log");
  EXPECT_TRUE(fn) << dir << " is not loaded";
  return fn ? fn() : "";
}

// Runs CoreLib.init to completion: "" on success, else the error's text.
inline std::string init_core() {
  std::optional<std::string> outcome;
  zenquil::bridge::CoreLib::instance().init().done([&](engine::Unit) { outcome = ""; },
                                                   [&](std::exception_ptr e) { outcome = engine::describe(e).text; });
  EXPECT_FALSE(outcome) << "init completed inside the call";
  EXPECT_TRUE(engine::testing::pump_until([&] { return outcome.has_value(); }));
  return outcome.value_or("init never completed");
}

// One call through the bridge's handler with a script for the fake; the
// reply's bytes (copied) land in *out.
inline void call(const std::vector<uint8_t>& args, std::optional<std::vector<uint8_t>>* out, int32_t op = 1) {
  auto& h = zenquil::bridge::CoreLib::instance().api().handler();
  int32_t cap = 8;
  uint8_t* buf = h.buffer_new(cap);
  while (cap < static_cast<int32_t>(args.size())) {
    buf = h.buffer_resize(buf, cap, cap * 2);
    cap *= 2;
  }
  if (!args.empty()) std::memcpy(buf, args.data(), args.size());
  h.call(op, buf, cap, static_cast<int32_t>(args.size()),
         [out](std::span<const uint8_t> r) { out->emplace(r.begin(), r.end()); });
}

// Each case needs a process of its own (the loader's search path and the
// bridge state are per process); ctest runs them so.
class OwnProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::testing::UnitTest::GetInstance()->test_to_run_count() != 1)
      GTEST_SKIP() << "run one case per process (ctest does)";
  }
};

}  // namespace bridge_test
