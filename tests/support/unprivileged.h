// Checks that rest on file modes, run as a user the modes apply to. Root reads
// every file whatever its mode, and CI runs as root, so such a check runs in a
// child process that first drops to the unprivileged user 65534 (when it is
// root; otherwise it keeps its own user). The files it uses must belong to
// that user: hand a fixture tree over with give_tree before the check.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace qv_test {

inline constexpr uid_t kUnprivileged = 65534;

// Gives the tree at path (links themselves, never their targets) to the
// unprivileged user when this process is root.
inline void give_tree(const std::string& path) {
  if (::geteuid() != 0) return;
  namespace fs = std::filesystem;
  std::error_code ec;
  (void)::lchown(path.c_str(), kUnprivileged, kUnprivileged);
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    (void)::lchown(it->path().c_str(), kUnprivileged, kUnprivileged);
}

// Runs check in a child as the unprivileged user. check returns "" when all is
// well and what went wrong otherwise; so does run_unprivileged, for the parent
// to assert on.
inline std::string run_unprivileged(const std::function<std::string()>& check) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    std::string problem;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kUnprivileged, kUnprivileged, kUnprivileged) != 0 ||
         ::setresuid(kUnprivileged, kUnprivileged, kUnprivileged) != 0))
      problem = "could not drop to the unprivileged user";
    else if (::geteuid() == 0) problem = "still root";
    else problem = check();
    (void)!::write(fds[1], problem.data(), problem.size());
    ::_exit(problem.empty() ? 0 : 1);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return "waitpid failed";
  if (WIFSIGNALED(status)) return "the check ended by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0 && out.empty()) return "the check failed";
  return out;
}

}  // namespace qv_test
