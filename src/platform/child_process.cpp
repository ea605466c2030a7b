#include "platform/child_process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace valdrin::platform {

namespace {

std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::variant<pid_t, std::string> start_child(const std::string& program, const std::string& argv0,
                                             const std::vector<std::string>& extra_env, int keep_fd,
                                             int death_signal) {
  // Everything the child needs is made before the fork: between the fork and the exec
  // it may only make calls that are safe in a signal handler (other threads may hold the
  // allocator's locks).
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& extra : extra_env) replaced = replaced || name_of(extra) == name_of(entry);
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string arg0 = argv0;
  char* argv[] = {arg0.data(), nullptr};

  rlimit files{};
  const int last_fd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                          ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
                          : 1 << 16;
  // The exec's error comes back through this pipe; a successful exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::string("cannot start ") + program + ": " + std::strerror(errno);
  const pid_t parent = ::getpid();
  sigset_t none;
  sigemptyset(&none);

  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::string("cannot start ") + program + ": " + std::strerror(error);
  }
  if (pid == 0) {
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int error = 0;
    if (::prctl(PR_SET_PDEATHSIG, death_signal) != 0) error = errno;
    // The parent may have ended before the death signal was asked for.
    if (!error && ::getppid() != parent) ::_exit(0);
    if (!error && ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
      for (int fd = 3; fd < last_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (!error && ::fcntl(keep_fd, F_SETFD, 0) != 0) error = errno;
    if (!error) {
      ::execve(program.c_str(), argv, envp.data());
      error = errno;
    }
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got <= 0) return pid;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return std::string("cannot start ") + program + ": " + std::strerror(error);
}

}  // namespace valdrin::platform
