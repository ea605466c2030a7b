#include "platform/port_marks.hpp"

#include <signal.h>
#include <sys/ioctl.h>

#include <array>
#include <atomic>

namespace valdrin::platform {

namespace {

// A fixed table of lock-free slots, so that a signal handler may walk it: each holds a
// descriptor plus one, 0 when free. Far more than the program holds (the device port's
// two handles and a panel port's one).
constinit std::array<std::atomic<int>, 64> g_slots{};

// Signals whose default action ends the process (Term or Core in signal(7)) and that
// can be caught; the real-time ones, whose numbers the C library fixes at run time,
// come on top.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                                  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

void on_ending_signal(int sig, siginfo_t*, void*) {
  clear_port_marks();
  // The default action back, whoever called us: the kernel, or a handler put in after
  // ours that passes on what it does not handle (which would otherwise call us again
  // for the signal raised below, for ever). Raised again, the signal ends the process
  // once this handler returns, with the status and core dump that tell of it; a fault
  // that was not raised happens again and does the same.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

void clear_marks_on(int sig) {
  struct sigaction before{};
  if (::sigaction(sig, nullptr, &before) != 0) return;
  // Ignored from the start (nohup), or taken by a library before us: theirs.
  if (before.sa_handler != SIG_DFL) return;
  struct sigaction action{};
  action.sa_sigaction = on_ending_signal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
}

}  // namespace

void remember_marked(int fd) noexcept {
  for (auto& s : g_slots) {
    int free = 0;
    if (s.compare_exchange_strong(free, fd + 1)) return;
  }
}

void forget_marked(int fd) noexcept {
  for (auto& s : g_slots) {
    int held = fd + 1;
    if (s.compare_exchange_strong(held, 0)) return;
  }
}

void clear_port_marks() noexcept {
  for (auto& s : g_slots) {
    const int fd = s.load() - 1;
    if (fd >= 0) (void)::ioctl(fd, TIOCNXCL);
  }
}

void clear_port_marks_on_ending_signals(std::initializer_list<int> left_to_others) {
  const auto take = [&](int sig) {
    for (const int other : left_to_others)
      if (other == sig) return;
    clear_marks_on(sig);
  };
  for (const int sig : kEndingSignals) take(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) take(sig);
}

}  // namespace valdrin::platform
