// The exclusive marks this process set: cleared on the way out, by an ending signal too.
#include "platform/port_marks.hpp"
#include "platform/serial_port.hpp"
#include "support/port_holder.hpp"
#include "support/pty_pair.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace valdrin::platform {
namespace {

using namespace std::chrono_literals;

bool marked(const test::PtyPair& pty) { return test::line_settings(pty.dev()).exclusive; }

TEST(PortMarks, ClearedThroughAnyHandleStillOpen) {
  test::PtyPair pty;
  auto port = SerialPort::open(pty.dev(), 19200, 5ms);
  auto write_handle = port.duplicate();
  port.close();
  EXPECT_TRUE(marked(pty)) << "the write handle still holds the port";
  clear_port_marks();
  EXPECT_FALSE(marked(pty));
  write_handle.close();
  EXPECT_FALSE(marked(pty));
}

TEST(PortMarks, AnEndingSignalClearsThemAndStillEndsTheProcess) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    test::PtyPair pty;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // System calls and the marks' table only: the parent may have threads.
      ::close(ready[0]);
      clear_port_marks_on_ending_signals();
      const int fd = ::open(pty.dev().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      remember_marked(fd);
      ::ioctl(fd, TIOCEXCL);
      (void)!::write(ready[1], "y", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    EXPECT_TRUE(marked(pty));
    ::kill(child, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_FALSE(marked(pty));
  }
}

}  // namespace
}  // namespace valdrin::platform
