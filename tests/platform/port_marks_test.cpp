// The exclusive marks this process set: cleared on the way out, by an ending signal too.
#include "platform/port_marks.hpp"
#include "platform/serial_port.hpp"
#include "support/port_holder.hpp"
#include "support/pty_pair.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace valdrin::platform {
namespace {

using namespace std::chrono_literals;

bool marked(const test::PtyPair& pty) { return test::line_settings(pty.dev()).exclusive; }

/// Every signal whose default action ends the process (Term or Core in signal(7)) and
/// that a handler can catch: all but SIGKILL and SIGSTOP, the real-time ones included.
std::vector<int> ending_signals() {
  std::vector<int> sigs{SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
                        SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                        SIGXFSZ,   SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSYS};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigs.push_back(sig);
  return sigs;
}

std::string signal_name(int sig) {
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
  return sigabbrev_np(sig) ? std::string("SIG") + sigabbrev_np(sig) : std::to_string(sig);
}

// What a child does before and after it sets the program's handlers: a library's own
// handlers, there before ours or put in after them.
enum class Around { nothing, ignored_before, handler_before, passing_on_after };

// Handlers of the child (system calls only).
int g_told = -1;  // the pipe on which a handler of the child says it ran
struct sigaction g_before_ours{};

void tell(int) { (void)!::write(g_told, "h", 1); }

// As the web engine's fault handler does: what it does not handle goes to the handler
// that was there before it, or to the default action when there was none.
void pass_on(int sig, siginfo_t* info, void* context) {
  if (g_before_ours.sa_flags & SA_SIGINFO) {
    g_before_ours.sa_sigaction(sig, info, context);
    return;
  }
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(sig, &dfl, nullptr);
}

/// A child that holds the pseudo-terminal marked exclusive, as the program's opening
/// leaves it, and waits for a signal; writing a byte to its pipe makes it fault, abort
/// or trap.
class MarkingChild {
 public:
  MarkingChild(const test::PtyPair& pty, int sig, Around around) {
    int ready[2], go[2], told[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0 || ::pipe(told) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // System calls and the marks' table only: the parent may have threads.
      ::close(ready[0]);
      ::close(go[1]);
      ::close(told[0]);
      g_told = told[1];
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      struct sigaction action{};
      sigemptyset(&action.sa_mask);
      if (around == Around::ignored_before) action.sa_handler = SIG_IGN;
      if (around == Around::handler_before) action.sa_handler = tell;
      if (action.sa_handler) ::sigaction(sig, &action, nullptr);
      clear_port_marks_on_ending_signals();
      if (around == Around::passing_on_after) {
        action.sa_sigaction = pass_on;
        action.sa_flags = SA_SIGINFO;
        ::sigaction(sig, &action, &g_before_ours);
      }
      const int fd = ::open(pty.dev().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      remember_marked(fd);
      ::ioctl(fd, TIOCEXCL);
      (void)!::write(ready[1], "y", 1);
      char what = 0;
      if (::read(go[0], &what, 1) == 1) {
        volatile int* volatile nowhere = nullptr;  // neither trap nor dead store to the compiler
        if (what == 'f') *nowhere = 1;
        if (what == 'a') ::abort();
        if (what == 't') __builtin_trap();
      }
      for (;;) ::pause();
    }
    ::close(ready[1]);
    ::close(go[0]);
    ::close(told[1]);
    go_ = go[1];
    told_ = told[0];
    char c = 0;
    const bool up = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!up) throw std::runtime_error("the child did not mark the port");
  }
  MarkingChild(const MarkingChild&) = delete;
  MarkingChild& operator=(const MarkingChild&) = delete;
  ~MarkingChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(go_);
    ::close(told_);
  }

  pid_t pid() const { return pid_; }
  void make_it(char what) { (void)!::write(go_, &what, 1); }

  /// Its wait status once it has ended, or -1 when it still runs after `within`.
  int ended(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(5ms);
    }
  }

  /// Whether a handler of its own said it ran, within `within`.
  bool told(std::chrono::milliseconds within) {
    pollfd p{told_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(within.count())) == 1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  int told_ = -1;
};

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

TEST(PortMarks, EverySignalThatWouldEndTheProcessClearsThemAndStillEndsIt) {
  for (const int sig : ending_signals()) {
    SCOPED_TRACE(signal_name(sig));
    test::PtyPair pty;
    MarkingChild child(pty, sig, Around::nothing);
    EXPECT_TRUE(marked(pty));
    ::kill(child.pid(), sig);
    const int status = child.ended(10s);
    EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_FALSE(marked(pty));
  }
}

TEST(PortMarks, AFaultAnAbortOrATrapOfItsOwnClearsThemAndStillEndsTheProcess) {
  const struct {
    char what;
    int sig;
  } cases[] = {{'f', SIGSEGV}, {'a', SIGABRT}, {'t', SIGILL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(signal_name(c.sig));
    test::PtyPair pty;
    MarkingChild child(pty, c.sig, Around::nothing);
    child.make_it(c.what);
    const int status = child.ended(10s);
    EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
    EXPECT_FALSE(marked(pty));
  }
}

TEST(PortMarks, ASignalSomeoneElseTookFirstStaysTheirs) {
  const struct {
    const char* what;
    Around around;
  } cases[] = {{"ignored when the process started (nohup)", Around::ignored_before},
               {"a handler of a library, there before ours", Around::handler_before}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::PtyPair pty;
    MarkingChild child(pty, SIGUSR2, c.around);
    ::kill(child.pid(), SIGUSR2);
    EXPECT_EQ(child.told(5s), c.around == Around::handler_before);
    EXPECT_EQ(child.ended(200ms), -1) << "the process runs on";
    EXPECT_TRUE(marked(pty));
    ::kill(child.pid(), SIGTERM);
    EXPECT_NE(child.ended(10s), -1);
    EXPECT_FALSE(marked(pty));
  }
}

// The web engine puts its own fault handlers in after ours, and passes on to ours what
// it does not handle: the signal then ends the process once, not over and over.
TEST(PortMarks, AHandlerPutInAfterOursThatPassesTheSignalOnStillEndsTheProcess) {
  for (const int sig : {SIGSEGV, SIGBUS}) {
    SCOPED_TRACE(signal_name(sig));
    test::PtyPair pty;
    MarkingChild child(pty, sig, Around::passing_on_after);
    ::kill(child.pid(), sig);
    const int status = child.ended(10s);
    EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_FALSE(marked(pty));
  }
  test::PtyPair pty;
  MarkingChild child(pty, SIGSEGV, Around::passing_on_after);
  child.make_it('f');
  const int status = child.ended(10s);
  EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
  EXPECT_FALSE(marked(pty));
}

}  // namespace
}  // namespace valdrin::platform
