#include "engine/errors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Outside the anonymous namespace: only exported symbols have names in a trace.
[[gnu::noinline]] std::string stack_from_named_frame() {
  std::string s = engine::capture_stack();
  asm volatile("" ::: "memory");  // keeps this frame from becoming a tail call
  return s;
}

[[gnu::noinline]] void throw_engine_error() { throw engine::Error("thrown here"); }

namespace {

TEST(Stack, CapturedInTheOneFormatWithDemangledNamesAndHomeAsTilde) {
  std::string text = stack_from_named_frame();
  auto frames = engine::parse_stack(text);
  ASSERT_GE(frames.size(), 3u);
  EXPECT_NE(frames[0].function.find("stack_from_named_frame"), std::string::npos) << text;
  EXPECT_EQ(text.substr(0, 3), "#0 ");
  EXPECT_EQ(text.find("0x"), std::string::npos) << "addresses are not part of the text";
  EXPECT_EQ(engine::format_stack(frames), text);

  // A program under $HOME is written with "~".
  std::string exe = frames[0].file;
  ASSERT_FALSE(exe.empty());
  auto slash = exe.rfind('/');
  std::string dir = exe.substr(0, slash);
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  setenv("HOME", (dir + "/").c_str(), 1);
  std::string under_home = stack_from_named_frame();
  setenv("HOME", saved.c_str(), 1);
  EXPECT_EQ(engine::parse_stack(under_home)[0].file, "~" + exe.substr(slash));
}

TEST(Stack, ParserReadsFunctionsWithParametersUnknownFramesAndLines) {
  const std::string text =
      "#0 ns::Page::build(int, std::string const&) (/usr/lib/libapp.so)\n"
      "#1 <unknown> (~/bin/zenquil)\n"
      "#2 main (src/main.cpp:42)\n"
      "#3 free_function ()\n"
      "not a frame\n";
  auto f = engine::parse_stack(text);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0].function, "ns::Page::build(int, std::string const&)");
  EXPECT_EQ(f[0].file, "/usr/lib/libapp.so");
  EXPECT_EQ(f[1].function, "<unknown>");
  EXPECT_EQ(f[1].file, "~/bin/zenquil");
  EXPECT_EQ(f[2].file, "src/main.cpp");
  EXPECT_EQ(f[2].line, 42);
  EXPECT_EQ(f[3].file, "");
  EXPECT_EQ(engine::format_stack(f), text.substr(0, text.find("not a frame")));
}

TEST(Errors, OurExceptionKeepsTheThrowStackOthersGetTheCatchStack) {
  std::exception_ptr ours, theirs;
  try {
    throw_engine_error();
  } catch (...) {
    ours = std::current_exception();
  }
  try {
    throw std::out_of_range("range");
  } catch (...) {
    theirs = std::current_exception();
  }
  auto a = engine::describe(ours);
  EXPECT_EQ(a.text, "thrown here");
  EXPECT_EQ(a.type, "engine::Error");
  EXPECT_NE(a.stack.find("throw_engine_error"), std::string::npos) << a.stack;
  auto b = engine::describe(theirs);
  EXPECT_EQ(b.type, "std::out_of_range");
  EXPECT_FALSE(b.stack.empty());
  auto c = engine::describe(std::make_exception_ptr(17));
  EXPECT_EQ(c.text, "unknown exception");
  EXPECT_EQ(c.type, "int");
}

TEST(Errors, FrameworkSlotChainsAndGuardReportsLibraryAndContext) {
  std::vector<std::string> seen;
  auto previous = engine::framework_handler();  // the default presentation
  engine::set_framework_handler([&](const engine::FrameworkErrorDetails& d) {
    seen.push_back(d.library + "|" + d.context + "|" + d.type + "|" + d.text);
    previous(d);  // chain, as a telemetry hook does
  });
  testing::internal::CaptureStderr();
  bool ok = engine::guard(engine::kPageLibrary, engine::building_context("UnlockPage"),
                          [] { throw std::runtime_error("bad\nlayout"); });
  bool fine = engine::guard("ui", "draw", [] {});
  std::string err = testing::internal::GetCapturedStderr();
  engine::set_framework_handler({});
  EXPECT_FALSE(ok);
  EXPECT_TRUE(fine);
  EXPECT_EQ(seen, std::vector<std::string>{"ui-pages|while building UnlockPage|std::runtime_error|bad\nlayout"});
  // One line on standard error.
  EXPECT_EQ(err, "Error in ui-pages while building UnlockPage: std::runtime_error: bad layout\n");
}

TEST(Errors, DispatcherHandlerDecidesWhetherTheDefaultLinePrints) {
  auto e = std::make_exception_ptr(std::runtime_error("lost"));
  EXPECT_FALSE(engine::dispatcher_handler());
  testing::internal::CaptureStderr();
  engine::report_uncaught(e);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unhandled error: std::runtime_error: lost\n");

  int calls = 0;
  engine::set_dispatcher_handler([&](std::exception_ptr, const std::string& stack) {
    ++calls;
    return !stack.empty() && calls == 1;  // handles the first only
  });
  testing::internal::CaptureStderr();
  engine::report_uncaught(e);
  engine::report_uncaught(e);
  std::string err = testing::internal::GetCapturedStderr();
  engine::set_dispatcher_handler({});
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(err, "Unhandled error: std::runtime_error: lost\n");
}

}  // namespace
