#pragma once
// The exclusive marks (TIOCEXCL) this process has set on ports, cleared on every way
// out. The kernel drops a mark with the terminal's last close, but a pseudo-terminal
// lives on while its far end stays open (socat), and a mark left there refuses every
// later opener but root with "Device or resource busy".
namespace valdrin::platform {

/// An open descriptor of a port that this process marked; forgotten before it closes.
void remember_marked(int fd) noexcept;
void forget_marked(int fd) noexcept;

/// Clears the mark through every descriptor still remembered. Safe in a signal handler.
void clear_port_marks() noexcept;

/// When SIGTERM, SIGINT, SIGHUP or SIGQUIT ends the process, the marks are cleared
/// first; the signal then ends it as it would have.
void clear_port_marks_on_ending_signals();

}  // namespace valdrin::platform
