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

void on_ending_signal(int sig) {
  clear_port_marks();
  // The handler was reset on entry (SA_RESETHAND): once it returns, the signal raised
  // again ends the process as before, with the status that tells of it.
  ::raise(sig);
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

void clear_port_marks_on_ending_signals() {
  struct sigaction action{};
  action.sa_handler = on_ending_signal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    struct sigaction before{};
    // A signal ignored by the parent (nohup) stays ignored.
    if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
}

}  // namespace valdrin::platform
