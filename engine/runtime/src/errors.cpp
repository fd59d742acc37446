// Stack capture in the one text format, the two handler slots and the reports.
#include "engine/errors.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace engine {
namespace {

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

std::string home_relative(std::string path) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return path;
  std::string_view h(home);
  while (h.size() > 1 && h.back() == '/') h.remove_suffix(1);
  if (h == "/") return path;
  if (path.size() > h.size() && path.compare(0, h.size(), h) == 0 && path[h.size()] == '/')
    return "~" + path.substr(h.size());
  return path;
}

// One line of backtrace_symbols: "file(symbol+0xoff) [0xaddr]", "file(+0xoff) [..]" or "file [..]".
StackFrame frame_from_symbol(const char* line) {
  StackFrame f;
  std::string_view s(line);
  auto bracket = s.rfind(" [");
  if (bracket != std::string_view::npos) s = s.substr(0, bracket);
  auto open = s.find('(');
  std::string_view file = open == std::string_view::npos ? s : s.substr(0, open);
  std::string symbol;
  if (open != std::string_view::npos) {
    auto rest = s.substr(open + 1);
    auto end = rest.find_first_of("+)");
    symbol = std::string(rest.substr(0, end));
  }
  f.function = symbol.empty() ? "<unknown>" : demangle(symbol.c_str());
  f.file = home_relative(std::string(file));
  return f;
}

std::mutex& slots_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
FrameworkHandler& framework_slot() {
  static auto* h = new FrameworkHandler;
  return *h;
}
DispatcherHandler& dispatcher_slot() {
  static auto* h = new DispatcherHandler;
  return *h;
}

// Handlers print one line, whatever the text holds.
std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

}  // namespace

[[gnu::noinline]] std::string capture_stack(int skip) {
  void* frames[128];
  int n = backtrace(frames, 128);
  // Start at our caller: sanitizer builds put an extra frame in front.
  void* caller = __builtin_return_address(0);
  int first = 1;
  for (int i = 0; i < n; ++i)
    if (frames[i] == caller) {
      first = i;
      break;
    }
  std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, n), std::free);
  std::vector<StackFrame> out;
  if (!symbols) return {};
  for (int i = first + std::max(skip, 0); i < n; ++i) out.push_back(frame_from_symbol(symbols.get()[i]));
  return format_stack(out);
}

std::string format_stack(const std::vector<StackFrame>& frames) {
  std::string out;
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& f = frames[i];
    out += "#" + std::to_string(i) + " " + (f.function.empty() ? "<unknown>" : one_line(f.function)) + " (" +
           one_line(f.file);
    if (f.line > 0) out += ":" + std::to_string(f.line);
    out += ")\n";
  }
  return out;
}

std::vector<StackFrame> parse_stack(std::string_view text) {
  std::vector<StackFrame> frames;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.size() < 2 || line[0] != '#') continue;
    auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    std::string_view body = line.substr(space + 1);
    StackFrame f;
    // The file is the last parenthesised group; a function's own parameter
    // list comes before it.
    auto open = body.rfind(" (");
    if (!body.empty() && body.back() == ')' && open != std::string_view::npos) {
      f.function = std::string(body.substr(0, open));
      std::string_view file = body.substr(open + 2, body.size() - open - 3);
      auto colon = file.rfind(':');
      if (colon != std::string_view::npos && colon + 1 < file.size() &&
          file.find_first_not_of("0123456789", colon + 1) == std::string_view::npos) {
        f.line = std::atoi(std::string(file.substr(colon + 1)).c_str());
        file = file.substr(0, colon);
      }
      f.file = std::string(file);
    } else {
      f.function = std::string(body);
    }
    if (f.function.empty()) f.function = "<unknown>";
    frames.push_back(std::move(f));
  }
  return frames;
}

Error::Error(const std::string& message) : std::runtime_error(message), stack_(capture_stack(1)) {}

ErrorInfo describe(const std::exception_ptr& error) {
  ErrorInfo info;
  if (!error) {
    info.text = "unknown exception";
    info.type = "<none>";
    info.stack = capture_stack(1);
    return info;
  }
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    info.text = e.what();
    info.type = demangle(typeid(e).name());
    info.stack = e.stack();
  } catch (const std::exception& e) {
    info.text = e.what();
    info.type = demangle(typeid(e).name());
    info.stack = capture_stack(1);
  } catch (...) {
    info.text = "unknown exception";
    const std::type_info* t = abi::__cxa_current_exception_type();
    info.type = t ? demangle(t->name()) : "<unknown>";
    info.stack = capture_stack(1);
  }
  return info;
}

FrameworkHandler framework_handler() {
  std::lock_guard lock(slots_mutex());
  if (framework_slot()) return framework_slot();
  return present_error;
}

void set_framework_handler(FrameworkHandler handler) {
  std::lock_guard lock(slots_mutex());
  framework_slot() = std::move(handler);
}

void present_error(const FrameworkErrorDetails& d) {
  std::string line = "Error in " + (d.library.empty() ? std::string("ui") : d.library);
  if (!d.context.empty()) line += " " + d.context;
  line += ": " + d.type + ": " + d.text;
  std::fprintf(stderr, "%s\n", one_line(line).c_str());
}

DispatcherHandler dispatcher_handler() {
  std::lock_guard lock(slots_mutex());
  return dispatcher_slot();
}

void set_dispatcher_handler(DispatcherHandler handler) {
  std::lock_guard lock(slots_mutex());
  dispatcher_slot() = std::move(handler);
}

void report_framework_error(std::exception_ptr error, std::string library, std::string context) noexcept {
  try {
    ErrorInfo info = describe(error);
    FrameworkErrorDetails d{error,
                            std::move(info.text),
                            std::move(info.type),
                            std::move(info.stack),
                            std::move(library),
                            std::move(context)};
    try {
      framework_handler()(d);
    } catch (...) {
      present_error(d);
    }
  } catch (...) {
    std::fputs("Error in ui: failure while reporting an error\n", stderr);
  }
}

void report_uncaught(std::exception_ptr error) noexcept {
  try {
    ErrorInfo info = describe(error);
    bool handled = false;
    if (DispatcherHandler h = dispatcher_handler()) {
      try {
        handled = h(error, info.stack);
      } catch (...) {
        handled = false;
      }
    }
    if (!handled) std::fprintf(stderr, "%s\n", one_line("Unhandled error: " + info.type + ": " + info.text).c_str());
  } catch (...) {
    std::fputs("Unhandled error: failure while reporting an error\n", stderr);
  }
}

}  // namespace engine
