// qv-fake-ingest --port N: the fake ingest service as a program on 127.0.0.1,
// writing each request as one JSON line on standard output until it is killed.
// Port 0 picks a free port.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fake_ingest.h"

int main(int argc, char** argv) {
  long port = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) port = -1;
    } else {
      port = -1;
      break;
    }
  }
  if (port < 0) {
    std::fprintf(stderr, "usage: qv-fake-ingest --port N\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  fake_ingest::FakeIngest server(static_cast<int>(port));
  if (!server.running()) {
    std::fprintf(stderr, "qv-fake-ingest: cannot listen on 127.0.0.1:%ld\n", port);
    return 1;
  }
  std::fprintf(stderr, "listening on %s\n", server.url().c_str());
  server.onRequest([](const fake_ingest::Request& r) {
    std::string line =
        fake_ingest::FakeIngest::toJson(r).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    static std::mutex out;
    std::lock_guard<std::mutex> lock(out);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
  });
  int sig = 0;
  sigwait(&stop, &sig);
  server.stop();
  return 0;
}
