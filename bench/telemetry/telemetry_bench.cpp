// Telemetry benchmarks.
//   BM_TelemetryInit    one initDesktopTelemetry per process (children of this program), with a key, opt-in on
//                       and an ingest URL whose port accepts and never answers; also the worst lateness of a 1 ms
//                       repeating timeout over the next 5 s.
//   BM_CaptureToQueue   one error through the gates, enrichment, stack capture and a keeping hook into the queue.
//   BM_FlushBatch/50    encoding and gzipping one batch of 50 events.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <engine/async.h>
#include <engine/errors.h>
#include <integration/client.h>
#include <toolkit/toolkit.h>
#include "telemetry/telemetry_opt_in.h"

#include "support/temp_dir.h"

using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

std::string benchKey() {
  std::string body = "qvl_pk_test_self_" + std::string(43, 'D');
  return body + QuorvelCredential::crc32Base62(body);
}

// The child: one start, then five seconds of a 1 ms repeating timeout.
int runInitChild() {
  g_set_prgname("org.example.TelemetryBench");
  engine::init_ui_context();
  auto t0 = Clock::now();
  bool done = false;
  zenquil::initDesktopTelemetry().done([&](engine::Unit) { done = true; }, [&](std::exception_ptr) { done = true; });
  GMainContext* ctx = g_main_context_default();
  while (!done) g_main_context_iteration(ctx, TRUE);
  double initMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  bool baseline = std::getenv("QV_BENCH_BASELINE") != nullptr;
  if (!baseline && (!Quorvel::current() || Quorvel::current()->disabled)) return 3;

  struct Probe {
    Clock::time_point last = Clock::now(), end = Clock::now() + std::chrono::seconds(5);
    double worst = 0;
    bool over = false;
  } probe;
  g_timeout_add(
      1,
      [](gpointer p) -> gboolean {
        auto* pr = static_cast<Probe*>(p);
        auto now = Clock::now();
        pr->worst = std::max(pr->worst, std::chrono::duration<double, std::milli>(now - pr->last).count() - 1.0);
        pr->last = now;
        pr->over = now >= pr->end;
        return pr->over ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      &probe);
  while (!probe.over) g_main_context_iteration(ctx, TRUE);
  std::printf("%.3f %.3f\n", initMs, probe.worst);
  std::fflush(stdout);
  _exit(0);  // nothing flushes at exit, and the pending request must not hold the process
}

// A port that accepts connections (the kernel's backlog) and never answers.
int silentPort(int& fd) {
  fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 128);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

std::string self() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// Runs `starts` children, `parallel` at a time; each reports its start time and worst stall.
void runChildren(int port, int starts, int parallel, bool baseline, std::vector<double>& inits,
                 std::vector<double>& stalls) {
  {
    for (int batch = 0; batch < starts / parallel; ++batch) {
      std::vector<std::pair<pid_t, FILE*>> children;
      std::vector<std::filesystem::path> homes;
      for (int i = 0; i < parallel; ++i) {
        homes.emplace_back(qv_test::make_temp_dir("qvbench"));
        int pipefd[2];
        if (pipe(pipefd) != 0) continue;
        pid_t pid = fork();
        if (pid == 0) {
          dup2(pipefd[1], 1);
          close(pipefd[0]);
          setenv("HOME", homes.back().c_str(), 1);
          unsetenv("XDG_DATA_HOME");
          unsetenv("MORDREL_PATH");
          setenv("QUORVEL_API_KEY", baseline ? "" : benchKey().c_str(), 1);
          if (baseline) setenv("QV_BENCH_BASELINE", "1", 1);
          setenv("VAULT_TELEMETRY_DEFAULT", "on", 1);
          setenv("QUORVEL_URL", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
          std::string exe = self();
          execl(exe.c_str(), exe.c_str(), "--init-child", static_cast<char*>(nullptr));
          _exit(127);
        }
        close(pipefd[1]);
        children.push_back({pid, fdopen(pipefd[0], "r")});
      }
      for (auto& [pid, out] : children) {
        double initMs = 0, stallMs = 0;
        if (out && std::fscanf(out, "%lf %lf", &initMs, &stallMs) == 2) {
          inits.push_back(initMs);
          stalls.push_back(stallMs);
        }
        if (out) std::fclose(out);
        int status = 0;
        waitpid(pid, &status, 0);
      }
      for (auto& h : homes) std::filesystem::remove_all(h);
    }
  }
}

void BM_TelemetryInit(benchmark::State& state) {
  int fd;
  int port = silentPort(fd);
  std::vector<double> inits, stalls, baseInits, baseStalls;
  // Four children at a time keep the run near 25 s; QV_BENCH_PARALLEL=1 measures them one by one.
  int parallel = 4;
  if (const char* p = std::getenv("QV_BENCH_PARALLEL"); p && std::atoi(p) > 0) parallel = std::atoi(p);
  for (auto _ : state) runChildren(port, 20, parallel, false, inits, stalls);
  // The same probe in processes that start no telemetry: the machine's own noise.
  runChildren(port, 4, 4, true, baseInits, baseStalls);
  close(fd);
  if (inits.empty()) {
    state.SkipWithError("no child reported");
    return;
  }
  std::sort(inits.begin(), inits.end());
  state.counters["starts"] = static_cast<double>(inits.size());
  state.counters["median_init_ms"] = inits[inits.size() / 2];
  state.counters["worst_init_ms"] = inits.back();
  std::sort(stalls.begin(), stalls.end());
  state.counters["median_stall_ms"] = stalls[stalls.size() / 2];
  state.counters["worst_stall_ms"] = stalls.back();
  if (!baseStalls.empty())
    state.counters["baseline_worst_stall_ms"] = *std::max_element(baseStalls.begin(), baseStalls.end());
}
BENCHMARK(BM_TelemetryInit)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// An HTTP client that answers every request at once with 202 {}.
class InstantHttp : public HttpClient {
 public:
  engine::Future<HttpResponse> send(HttpRequest) override {
    HttpResponse r;
    r.status = 202;
    r.body = "{}";
    return engine::make_ready(std::move(r));
  }
  void close() override {}
};

void BM_CaptureToQueue(benchmark::State& state) {
  engine::FakeClock timers;
  Quorvel::setEnvironment({&timers, {}, {}, std::make_shared<InstantHttp>()});
  OptionsInput in;
  in.apiKey = benchKey();
  in.url = "http://ingest.invalid";
  in.serviceName = "quorvel-vault";
  in.storage = std::make_shared<MemoryQuorvelStorage>();
  in.beforeSend = [](BeforeSendEvent e, const BeforeSendHint&) { return std::optional<BeforeSendEvent>(e); };
  std::shared_ptr<QuorvelClient> client;
  toolkit::QuorvelToolkit::init(std::make_shared<QuorvelOptions>(in)).done([&](auto c) { client = c; });
  while (!client) g_main_context_iteration(nullptr, TRUE);
  auto error = std::make_exception_ptr(std::runtime_error("could not open the vault at the given folder"));
  CaptureContext ctx{Json(), ExceptionMechanism{"platform_dispatcher", false, false}};
  size_t captured = 0;
  for (auto _ : state) {
    client->captureException(error, ctx);
    if (++captured % 40 == 0) {
      state.PauseTiming();  // let the queue's sends complete on the loop
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      state.ResumeTiming();
    }
  }
  state.counters["queued"] = static_cast<double>(client->queue->size());
  Quorvel::setEnvironment({});
}
BENCHMARK(BM_CaptureToQueue)->Unit(benchmark::kMicrosecond);

void BM_FlushBatch(benchmark::State& state) {
  std::vector<Event> batch;
  std::string stack = engine::capture_stack();
  for (int i = 0; i < state.range(0); ++i) {
    EventFields f;
    f.message = "vault";
    f.level = SeverityLevel::error;
    f.eventType = "error";
    f.stackTrace = stack;
    f.platform = "gtk";
    f.serviceName = "quorvel-vault";
    f.anonymousId = RuntimeContext::newSessionId();
    f.sessionId = RuntimeContext::newSessionId();
    f.tags = Json{{"runtime", "cpp"},
                  {"os", "Linux"},
                  {"cpp.version", "12.2.0"},
                  {"gtk", "true"},
                  {"locale", "en-US"},
                  {"device", "desktop"},
                  {"http.status", std::to_string(500 + i % 3)}};
    f.extraJson = R"({"cpp_version":"12.2.0","hostname":"desk","number_of_processors":8,"os":"Linux"})";
    f.timestamp = "2030-01-01T12:00:00.123Z";
    batch.emplace_back(f);
  }
  HttpTransport transport("http://ingest.invalid", "k", Millis(3000));
  transport.applyCapabilities(Json{{"gzipRequests", true}});
  size_t bytes = 0;
  bool gzipped = false;
  for (auto _ : state) {
    Json list = Json::array();
    for (const auto& e : batch) list.push_back(e.toWire());
    EncodedBody body = transport.encodeBody(dumpJson(Json{{"events", std::move(list)}}));
    bytes = body.bytes.size();
    gzipped = body.gzipped;
    benchmark::DoNotOptimize(body);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
  state.counters["gzipped"] = gzipped ? 1 : 0;
}
BENCHMARK(BM_FlushBatch)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--init-child") == 0) return runInitChild();
  engine::init_ui_context();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
