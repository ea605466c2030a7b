#include "platform/child_process.hpp"

#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <variant>

extern char** environ;

namespace valdrin::platform {
namespace {

std::string read_all(int fd) {
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

/// An executable shell script in `dir`.
std::string script(const test::TempDir& dir, const std::string& name, const std::string& body) {
  const auto path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

int wait_status(pid_t pid) {
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return status;
}

// This test program started again by start_child: it reports what it was given on the
// kept descriptor and ends, before any test runs.
const bool g_ran_as_child = [] {
  const char* keep = std::getenv("VALDRIN_TEST_KEEP");
  if (!keep) return false;
  const int out = std::atoi(keep);
  std::string report = std::string("mark=") + (std::getenv("VALDRIN_TEST_MARK") ?: "") + "\n";
  int marks = 0;
  for (char** e = environ; *e; ++e) marks += std::string_view(*e).starts_with("VALDRIN_TEST_MARK=");
  report += std::to_string(marks) + "\n";
  report += ::fcntl(std::atoi(std::getenv("VALDRIN_TEST_LEAK")), F_GETFD) < 0 ? "closed\n" : "leaked\n";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("SigBlk:")) report += line + "\n";
  (void)!::write(out, report.data(), report.size());
  std::_Exit(0);
}();

// The child sees the kept descriptor under its own number, none of the others (even one
// opened without close-on-exec), the environment with the extra entries in place of
// those of the same name, and no blocked signal.
TEST(ChildProcess, KeepsOneDescriptorAndTheEnvironmentAndBlocksNoSignal) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const int leak = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(leak, 3);
  ::setenv("VALDRIN_TEST_MARK", "ours", 1);
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
  const auto started = start_child("/proc/self/exe", "child_process_test",
                                   {"VALDRIN_TEST_MARK=theirs", "VALDRIN_TEST_KEEP=" + std::to_string(pair[1]),
                                    "VALDRIN_TEST_LEAK=" + std::to_string(leak)},
                                   pair[1], SIGTERM);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(leak);
  ::unsetenv("VALDRIN_TEST_MARK");
  ::close(pair[1]);
  ASSERT_TRUE(std::holds_alternative<pid_t>(started)) << std::get<std::string>(started);
  EXPECT_EQ(wait_status(std::get<pid_t>(started)), 0);
  const std::string out = read_all(pair[0]);
  ::close(pair[0]);
  EXPECT_EQ(out, "mark=theirs\n1\nclosed\nSigBlk:\t0000000000000000\n");
}

TEST(ChildProcess, AProgramThatCannotBeStartedIsAnError) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const auto started = start_child("/nonexistent/valdrin", "valdrin", {}, pair[1], SIGTERM);
  ASSERT_TRUE(std::holds_alternative<std::string>(started));
  EXPECT_EQ(std::get<std::string>(started), "cannot start /nonexistent/valdrin: No such file or directory");
  ::close(pair[0]);
  ::close(pair[1]);
}

// A child outlives nothing: when the process (here: its main thread) that started it
// ends, it gets the death signal.
TEST(ChildProcess, TheChildGetsTheDeathSignalWhenItsStarterEnds) {
  const test::TempDir dir("valdrin-child");
  const auto program = script(dir, "wait", "exec sleep 100");
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphan comes to us, to be waited for
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    ::close(report[0]);
    const auto started = start_child(program, "wait", {}, report[1], SIGTERM);
    const pid_t child = std::holds_alternative<pid_t>(started) ? std::get<pid_t>(started) : -1;
    (void)!::write(report[1], &child, sizeof child);
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t child = -1;
  ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(report[0]);
  EXPECT_EQ(wait_status(starter), 0);
  ASSERT_GT(child, 0);
  const int status = wait_status(child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace valdrin::platform
