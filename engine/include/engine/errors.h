// The UI toolkit's two process-wide error handlers, the one stack-trace text
// format with its parser, and the guard that every GTK-facing trampoline of our
// UI layer runs its C++ code in. No C++ exception ever crosses a GTK C frame.
//
// - The framework handler receives failures raised while the UI builds or
//   draws, or inside a signal handler: guard() catches them and reports them
//   with their library and context. Its default presentation (present_error)
//   writes one line to standard error and can be called on its own.
// - The dispatcher handler receives failures that nobody awaited: a failed
//   future without an error continuation, a throwing continuation, a throwing
//   idle or timeout callback. It answers whether it handled the failure; when
//   it did not (or none is set) one line goes to standard error. The app goes on.
//
// Each handler is a slot with get and set, so a telemetry layer can install its
// hook and chain to the previous one.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

// One frame per line: "#<n> <function> (<file>)" or, when the line is known,
// "#<n> <function> (<file>:<line>)", where function may be "<unknown>" and
// file is a library or source path; addresses are not part of the text.
// Paths under $HOME are written with "~".
struct StackFrame {
  std::string function;  // demangled when possible, else "<unknown>"
  std::string file;      // library or source path, may be empty
  int line = 0;          // 0 when unknown
};

// The current thread's stack in the text format above, innermost frame first,
// after dropping `skip` frames of the caller's own.
std::string capture_stack(int skip = 0);
std::vector<StackFrame> parse_stack(std::string_view text);
std::string format_stack(const std::vector<StackFrame>& frames);

// Our own exception base: it captures the stack where it is thrown.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message);
  const std::string& stack() const noexcept { return stack_; }

 private:
  std::string stack_;
};

// A failure's text, type name and stack: engine::Error's own stack, or for any
// other exception the stack where it is examined.
struct ErrorInfo {
  std::string text;  // what(), or "unknown exception"
  std::string type;  // demangled dynamic type, e.g. "std::runtime_error"
  std::string stack;
};
ErrorInfo describe(const std::exception_ptr& error);

struct FrameworkErrorDetails {
  std::exception_ptr exception;
  std::string text;
  std::string type;
  std::string stack;
  std::string library;  // e.g. "ui-pages" for page building
  std::string context;  // e.g. "while building UnlockPage"
};

using FrameworkHandler = std::function<void(const FrameworkErrorDetails&)>;
using DispatcherHandler = std::function<bool(std::exception_ptr error, const std::string& stack)>;

FrameworkHandler framework_handler();  // the default presentation until set
void set_framework_handler(FrameworkHandler handler);
void present_error(const FrameworkErrorDetails& details);  // one line on stderr

DispatcherHandler dispatcher_handler();  // empty until set
void set_dispatcher_handler(DispatcherHandler handler);

// Hands a failure to the framework handler (with library and context) or to
// the dispatcher handler. Never throws.
void report_framework_error(std::exception_ptr error, std::string library, std::string context) noexcept;
void report_uncaught(std::exception_ptr error) noexcept;

// Library label and context used for errors raised while building a page.
inline constexpr const char* kPageLibrary = "ui-pages";
inline std::string building_context(std::string_view page) { return "while building " + std::string(page); }

// Runs fn; any exception goes to the framework handler with library and
// context. Returns false when fn threw.
template <class F>
bool guard(const char* library, std::string_view context, F&& fn) noexcept {
  try {
    std::forward<F>(fn)();
    return true;
  } catch (...) {
    report_framework_error(std::current_exception(), library, std::string(context));
    return false;
  }
}

}  // namespace engine
