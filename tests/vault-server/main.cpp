// qv-vault-server --port N: the test vault server as a program, plain http on
// 127.0.0.1, until it is killed. Port 0 picks a free port.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server_wire.h"
#include "vault_server.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: qv-vault-server --port N\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t port = 0;
  bool have_port = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      if (!vault_server::wire::parse_decimal_u64(argv[++i], port) || port > 65535) return usage();
      have_port = true;
    } else {
      return usage();
    }
  }
  if (!have_port) return usage();

  // Block the stop signals before any thread starts, so only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  vault_server::VaultServer server({static_cast<uint16_t>(port), "", "", /*log_requests=*/false});
  if (!server.start()) {
    std::fprintf(stderr, "qv-vault-server: cannot listen on 127.0.0.1:%llu\n", static_cast<unsigned long long>(port));
    return 1;
  }
  std::printf("listening on %s\n", server.base_url().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  server.stop();
  return 0;
}
