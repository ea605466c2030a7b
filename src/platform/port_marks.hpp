#pragma once
// The exclusive marks (TIOCEXCL) this process has set on ports, cleared on every way
// out. The kernel drops a mark with the terminal's last close, but a pseudo-terminal
// lives on while its far end stays open (socat), and a mark left there refuses every
// later opener but root with "Device or resource busy".
#include <initializer_list>

namespace valdrin::platform {

/// An open descriptor of a port that this process marked; forgotten before it closes.
void remember_marked(int fd) noexcept;
void forget_marked(int fd) noexcept;

/// Clears the mark through every descriptor still remembered. Safe in a signal handler.
void clear_port_marks() noexcept;

/// When a signal ends the process, the marks are cleared first; the signal then ends it
/// as it would have, with its status and core dump. That is every signal whose default
/// action ends a process and that can be caught (all but SIGKILL and SIGSTOP, the
/// real-time ones included), as far as nobody has taken it before: a signal ignored from
/// the start (nohup) stays ignored, and a handler already there stays. Handlers put in
/// later (the web engine's for faults) replace ours, or pass on to it what they leave.
/// `left_to_others`: signals another part of the program takes later and wants to find
/// as the process started.
void clear_port_marks_on_ending_signals(std::initializer_list<int> left_to_others = {});

}  // namespace valdrin::platform
